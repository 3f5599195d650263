#include "SplashWindow.h"

#include "BuildSettings.h"
#include "Dialogs.h"
#include "IconPicture.h"
#include "VersionInfo.h"

#include <QApplication>
#include <QFileInfo>
#include <QFontDatabase>
#include <QLabel>
#include <QPainter>
#include <QScreen>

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

} // namespace

TSplash::TSplash(QWidget* parent) : QWidget(parent, Qt::SplashScreen | Qt::FramelessWindowHint)
{
    setObjectName(QStringLiteral("Splash"));
    setWindowTitle(QStringLiteral("Splash"));
    setFixedSize(clientSize);
    // The corners outside the rounded panel stay see-through.
    setAttribute(Qt::WA_TranslucentBackground);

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

void TSplash::showEvent(QShowEvent* event)
{
    FormShow();
    QWidget::showEvent(event);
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
    painter.drawRoundedRect(QRectF(rect()), cornerRadius, cornerRadius);
}
