#include "cleaner/SplashWindow.h"

#include "cleaner/IconPicture.h"
#include "common/Dialogs.h"
#include "core/base/BuildSettings.h"
#include "core/base/Clock.h"
#include "core/base/SharedNames.h"
#include "core/base/VersionInfo.h"

#include <QApplication>
#include <QEventLoop>
#include <QFileInfo>
#include <QFontDatabase>
#include <QLabel>
#include <QPainter>
#include <QScreen>
#include <QWindow>

#if DQ_HAVE_XCB
#include <QGuiApplication>
#include <cstdlib>
#include <xcb/xcb.h>
#endif

namespace {

const QColor background(0x39, 0x97, 0xD3);
constexpr QSize clientSize(480, 256);
constexpr qreal cornerRadius = 8;
const QString titleFace = QStringLiteral("Cooper Black");

// Beside the executable, wherever the program is started from.
QString fontFilePath()
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/Cooper-Black.ttf");
}

// Wayland always composites; an X11 screen does while its compositing manager holds the
// _NET_WM_CM_S<n> selection. Anything else (offscreen, a bare X server) is taken not to.
bool desktopComposites()
{
    const QString platform = QGuiApplication::platformName();
    if (platform.startsWith(QLatin1StringView("wayland")))
        return true;
#if DQ_HAVE_XCB
    if (platform != QLatin1StringView("xcb"))
        return false;
    const auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t* connection = x11 ? x11->connection() : nullptr;
    if (!connection)
        return false;
    const int screens = xcb_setup_roots_length(xcb_get_setup(connection));
    for (int screen = 0; screen < screens; ++screen) {
        const QByteArray name = "_NET_WM_CM_S" + QByteArray::number(screen);
        xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(
            connection, xcb_intern_atom(connection, 1, quint16(name.size()), name.constData()), nullptr);
        if (!atom)
            continue;
        xcb_get_selection_owner_reply_t* owner =
            atom->atom ? xcb_get_selection_owner_reply(
                             connection, xcb_get_selection_owner(connection, atom->atom), nullptr)
                       : nullptr;
        const bool owned = owner && owner->owner != XCB_NONE;
        std::free(owner);
        std::free(atom);
        if (owned)
            return true;
    }
#endif
    return false;
}

// Ends a wait once the window has been exposed and the window system has then asked for its next
// frame. A compositor asks for that only once the frame before it is on screen, so the first
// picture, painted while the exposure is handled, is known to be seen.
class FirstFrameWatch final : public QObject
{
public:
    FirstFrameWatch(QWindow* window, QEventLoop* wait) : m_window(window), m_wait(wait)
    {
        m_window->installEventFilter(this);
    }

    bool isDone() const { return m_done; }

protected:
    bool eventFilter(QObject* /*watched*/, QEvent* event) override
    {
        if (event->type() == QEvent::Expose && !m_exposed && m_window->isExposed()) {
            m_exposed = true;
            // Queued, so that it is asked after this exposure has painted and handed over the picture.
            // Through a lambda: queued as a member-function pointer, the request never led to an
            // update request with Qt 6.4.
            QMetaObject::invokeMethod(
                m_window, [window = m_window] { window->requestUpdate(); }, Qt::QueuedConnection);
        } else if (event->type() == QEvent::UpdateRequest && m_exposed && !m_done) {
            m_done = true;
            m_wait->quit();
        }
        return false;
    }

private:
    QWindow* m_window;
    QEventLoop* m_wait;
    bool m_exposed = false;
    bool m_done = false;
};

} // namespace

TSplash::TSplash(QWidget* parent) : QWidget(parent, Qt::SplashScreen | Qt::FramelessWindowHint)
{
    setObjectName(QStringLiteral("Splash"));
    // The design's caption "Splash" is never shown on its own platform, but a Wayland compositor
    // and a dock show what a window calls itself: the splash is the program's, under its name.
    setWindowTitle(SharedNames::cleanerTitle());
    setFixedSize(clientSize);
    // Corners outside a rounded panel are see-through only where something composites the
    // desktop; elsewhere they would come out black, so the panel stays a plain rectangle.
    m_roundedCorners = desktopComposites();
    setAttribute(Qt::WA_TranslucentBackground, m_roundedCorners);

    ImageIcono = new IconPicture(Qt::IgnoreAspectRatio, this);
    ImageIcono->setObjectName(QStringLiteral("ImageIcono"));
    ImageIcono->setGeometry(30, 30, 40, 40);

    LabelAppName = addLabel("LabelAppName", QRect(18, 64, 444, 80), Qt::AlignHCenter, 31);
    LabelAppName->setWordWrap(true);
    LabelAppName->setText(QStringLiteral("Application.Title"));

    LabelCopyright = addLabel("LabelCopyright", QRect(27, 136, 426, 32), Qt::AlignHCenter, 13);
    LabelCopyright->setText(QStringLiteral("Copyright"));

    LabelInfo = addLabel("LabelInfo", QRect(27, 192, 426, 32), Qt::AlignLeft, 13);
    LabelInfo->setWordWrap(true);
    LabelInfo->setText(BuildSettings::makerContact() + QStringLiteral("\r\n") + BuildSettings::makerSite());

    LabelVersion = addLabel("LabelVersion", QRect(27, 192, 426, 32), Qt::AlignRight, 13);
    LabelVersion->setWordWrap(true);

    FormCreate();
}

QLabel* TSplash::addLabel(const char* name, const QRect& place, Qt::Alignment alignment, int pixelHeight)
{
    auto* label = new QLabel(this);
    label->setObjectName(QLatin1StringView(name));
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(alignment | Qt::AlignVCenter);
    label->setGeometry(place);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, Qt::white);
    label->setPalette(palette);
    QFont font = label->font();
    font.setPixelSize(pixelHeight);
    label->setFont(font);
    return label;
}

void TSplash::FormCreate()
{
    LabelCopyright->setText(versionText(u"LegalCopyright"));
    LabelVersion->setText(QStringLiteral("Versión ") + versionText(u"FileVersion") +
                          QStringLiteral("\r\nx64-bit"));
    LabelAppName->setText(QApplication::applicationName());
    CargarFuente();
    // Applied whatever CargarFuente found: without the file the title falls back to a substitute face.
    AplicarFuente();
}

void TSplash::CargarFuente()
{
    const QString path = fontFilePath();
    if (!QFileInfo(path).isFile()) {
        showErrorBox(QStringLiteral("Archivo de fuente no encontrado."));
        return;
    }
    const int id = QFontDatabase::addApplicationFont(path);
    if (id < 0) {
        showErrorBox(QStringLiteral("Error al cargar la fuente."));
        return;
    }
    // The shipped file keeps its own family name; asking for the title face must still reach it.
    const QStringList families = QFontDatabase::applicationFontFamilies(id);
    if (!families.isEmpty() && !families.contains(titleFace))
        QFont::insertSubstitution(titleFace, families.first());
}

void TSplash::AplicarFuente()
{
    QFont font = LabelAppName->font();
    font.setFamily(titleFace);
    font.setPointSize(21);
    LabelAppName->setFont(font);
}

void TSplash::showOnScreen(std::chrono::milliseconds limit)
{
    // show() only asks for the window. A Wayland compositor first configures the surface and takes
    // a picture only after that, and nothing else runs the event loop until the main window has
    // ended its blocking pause, by when the splash would be due to go.
    create();
    QEventLoop wait;
    const FirstFrameWatch watch(windowHandle(), &wait);
    show();
    const Clock::TimerId deadline = Clock::current().callAfter(limit, &wait, [&wait] { wait.quit(); });
    if (!watch.isDone())
        wait.exec();
    Clock::current().cancel(deadline);
}

void TSplash::showEvent(QShowEvent* event)
{
    FormShow();
    QWidget::showEvent(event);
}

void TSplash::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    // It is never shown again: its window on the display goes, so a screen reader no longer lists
    // it among the program's windows. The widget itself lives on.
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (!isVisible())
                destroy();
        },
        Qt::QueuedConnection);
}

void TSplash::FormShow()
{
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
}

void TSplash::paintEvent(QPaintEvent* /*event*/)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(background);
    if (m_roundedCorners)
        painter.drawRoundedRect(QRectF(rect()), cornerRadius, cornerRadius);
    else
        painter.drawRect(rect());
}
