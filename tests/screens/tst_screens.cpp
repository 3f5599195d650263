// The cleaner's windows on a real X server, as a desktop user meets them: a light and a dark colour
// scheme, a 9 pt and a 14 pt system font, at the scale the process was started with. Each window is
// checked for a control cut short by its text, for a window that leaves the screen's available area,
// and for text and focus marks that do not stand out from what is around them, measured on the
// pixels the server shows. Each screenshot is kept in the folder DQ_SCREENSHOT_DIR names.
#include "cleaner/AboutWindow.h"
#include "cleaner/ColorSpeedButton.h"
#include "cleaner/MainWindow.h"
#include "cleaner/PreviewWindow.h"
#include "cleaner/RunProgressWindow.h"
#include "tests/support/Controls.h"
#include "tests/support/DesktopCapture.h"
#include "tests/support/ManualClock.h"
#include "tests/support/WorkingFolder.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QScreen>
#include <QSignalSpy>
#include <QStyleFactory>
#include <QTest>
#include <QTimer>
#include <cmath>
#include <functional>
#include <optional>

namespace {

// WCAG's relative luminance and contrast ratio.
double luminance(QRgb colour)
{
    const auto channel = [](int value) {
        const double c = value / 255.0;
        return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(qRed(colour)) + 0.7152 * channel(qGreen(colour)) +
           0.0722 * channel(qBlue(colour));
}

double contrast(QRgb a, QRgb b)
{
    const double la = luminance(a);
    const double lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The text's contrast in a region of the screen: its background is the colour most of it has, its
// ink the colour that stands out most from that among those that cover a few pixels at least, so a
// single stray pixel of antialiasing does not count. 1 when nothing but the background is there.
double inkContrast(const QImage& screen, const QRect& region)
{
    QHash<QRgb, int> counts;
    const QRect inside = region.intersected(screen.rect());
    for (int y = inside.top(); y <= inside.bottom(); ++y) {
        for (int x = inside.left(); x <= inside.right(); ++x)
            ++counts[screen.pixel(x, y) | 0xFF000000];
    }
    QRgb background = 0;
    int most = 0;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
        if (it.value() > most) {
            most = it.value();
            background = it.key();
        }
    }
    double best = 1.0;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
        if (it.value() >= 3)
            best = std::max(best, contrast(it.key(), background));
    }
    return best;
}

QPalette darkScheme()
{
    // What a dark desktop scheme hands a Qt program (Fusion's dark palette, as qt6ct's "darker").
    QPalette dark;
    const QColor window(0x35, 0x35, 0x35);
    const QColor base(0x2A, 0x2A, 0x2A);
    dark.setColor(QPalette::Window, window);
    dark.setColor(QPalette::WindowText, Qt::white);
    dark.setColor(QPalette::Base, base);
    dark.setColor(QPalette::AlternateBase, window);
    dark.setColor(QPalette::ToolTipBase, base);
    dark.setColor(QPalette::ToolTipText, Qt::white);
    dark.setColor(QPalette::Text, Qt::white);
    dark.setColor(QPalette::PlaceholderText, QColor(0x9E, 0x9E, 0x9E));
    dark.setColor(QPalette::Button, window);
    dark.setColor(QPalette::ButtonText, Qt::white);
    dark.setColor(QPalette::BrightText, Qt::red);
    dark.setColor(QPalette::Light, QColor(0x50, 0x50, 0x50));
    dark.setColor(QPalette::Midlight, QColor(0x45, 0x45, 0x45));
    dark.setColor(QPalette::Mid, QColor(0x25, 0x25, 0x25));
    dark.setColor(QPalette::Dark, QColor(0x19, 0x19, 0x19));
    dark.setColor(QPalette::Shadow, Qt::black);
    dark.setColor(QPalette::Link, QColor(0x2A, 0x82, 0xDA));
    dark.setColor(QPalette::Highlight, QColor(0x2A, 0x82, 0xDA));
    dark.setColor(QPalette::HighlightedText, Qt::black);
    dark.setColor(QPalette::Disabled, QPalette::WindowText, QColor(0x7F, 0x7F, 0x7F));
    dark.setColor(QPalette::Disabled, QPalette::Text, QColor(0x7F, 0x7F, 0x7F));
    dark.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(0x7F, 0x7F, 0x7F));
    return dark;
}

// Where a control's text is cut: its size hint, the room its text asks for, does not fit the
// room it has. A word-wrapped label needs the height its width gives it; a label set to give up
// its width (an elided path) and the cells of a table are shortened on purpose, with the whole text
// in a tip.
QString clipped(const QWidget* control)
{
    if (const auto* label = qobject_cast<const QLabel*>(control)) {
        if (label->text().isEmpty() || label->sizePolicy().horizontalPolicy() == QSizePolicy::Ignored)
            return {};
        if (label->wordWrap()) {
            const int needed = label->heightForWidth(label->width());
            return needed > label->height()
                       ? QStringLiteral("needs %1 px of height, has %2").arg(needed).arg(label->height())
                       : QString();
        }
    } else if (!qobject_cast<const QAbstractButton*>(control)) {
        return {};
    }
    const QSize hint = control->sizeHint();
    if (hint.width() <= control->width() && hint.height() <= control->height())
        return {};
    return QStringLiteral("needs %1x%2, has %3x%4")
        .arg(hint.width())
        .arg(hint.height())
        .arg(control->width())
        .arg(control->height());
}

struct Measured
{
    double text = 100.0;  // the least contrast of any text
    QString leastText;    // which
    double focus = 100.0; // of the focus mark, against the face inside it and what is outside
    bool focusSeen = false;
};

} // namespace

class TestScreens : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void windows_data();
    void windows();

private:
    // Opens the window the row names, then runs `check` on it while it is open.
    void withWindow(const QString& window, const std::function<void(QWidget*)>& check);
    void checkWindow(QWidget* window, const QString& name, const QList<QRect>& extraTexts = {});

    ManualClock m_clock;
    std::optional<WorkingFolder> m_workDir;
    QString m_shots;
    QString m_scheme;
    int m_points = 0;
};

void TestScreens::initTestCase()
{
    QVERIFY2(QGuiApplication::platformName() == u"xcb", "runs on a real X server");
    m_shots = qEnvironmentVariable("DQ_SCREENSHOT_DIR");
    QVERIFY2(!m_shots.isEmpty() && QDir().mkpath(m_shots), "DQ_SCREENSHOT_DIR names the screenshots' folder");
    QVERIFY(m_workDir.emplace().isValid());
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    qInfo("screen %dx%d, available %dx%d logical pixels, device pixel ratio %g",
          QGuiApplication::primaryScreen()->size().width(), QGuiApplication::primaryScreen()->size().height(),
          QGuiApplication::primaryScreen()->availableSize().width(),
          QGuiApplication::primaryScreen()->availableSize().height(),
          QGuiApplication::primaryScreen()->devicePixelRatio());
}

void TestScreens::windows_data()
{
    QTest::addColumn<QString>("scheme");
    QTest::addColumn<int>("points");
    QTest::addColumn<QString>("window");
    for (const char* scheme : {"light", "dark"}) {
        for (const int points : {9, 14}) {
            for (const char* window :
                 {"main", "editing", "menu", "failure-box", "preview", "progress", "about"}) {
                QTest::addRow("%s %d pt %s", scheme, points, window)
                    << QString::fromLatin1(scheme) << points << QString::fromLatin1(window);
            }
        }
    }
}

void TestScreens::windows()
{
    QFETCH(QString, scheme);
    QFETCH(int, points);
    QFETCH(QString, window);
    m_scheme = scheme;
    m_points = points;
    QApplication::setPalette(scheme == u"dark" ? darkScheme() : QApplication::style()->standardPalette());
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPointSize(points);
    QApplication::setFont(font);
    withWindow(window, [&](QWidget* shown) { checkWindow(shown, window); });
}

void TestScreens::withWindow(const QString& window, const std::function<void(QWidget*)>& check)
{
    DesktopCapture capture; // the updater an activation starts is only recorded
    QTemporaryDir scratch;
    QStringList list;
    for (int i = 0; i < 60; ++i)
        list.append(QStringLiteral("/home/usuario/.cache/programa-%1/registros").arg(i));

    if (window == u"about") {
        TForm2 about;
        about.show();
        QVERIFY(QTest::qWaitForWindowExposed(&about));
        check(&about);
        return;
    }
    TForm1 form;
    auto* box = control<QPlainTextEdit>(form, "ACParaBorrar");
    if (window == u"failure-box" || window == u"preview")
        box->setPlainText(scratch.filePath(QStringLiteral("bloqueado/registro de hoy.log")) + u'\n' +
                          scratch.path());
    else
        box->setPlainText(list.join(u'\n'));
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    if (window == u"main") {
        check(&form);
    } else if (window == u"editing") {
        form.ConfiguracionClick();
        check(&form);
    } else if (window == u"menu") {
        auto* menu = control<QMenu>(form, "MenuPrincipal");
        menu->popup(form.mapToGlobal(form.menuBar()->actionGeometry(menu->menuAction()).bottomLeft()));
        QVERIFY(QTest::qWaitForWindowExposed(menu));
        check(menu);
        menu->hide();
    } else if (window == u"progress") {
        RunProgressWindow progress(QStringLiteral("Eliminando"), &form);
        progress.show();
        QVERIFY(QTest::qWaitForWindowExposed(&progress));
        progress.showProgress(QStringLiteral("Archivos y carpetas borrados: 177.114"),
                              QStringLiteral("/home/usuario/.cache/navegador/Default/Cache/Cache_Data/") +
                                  QStringLiteral("a").repeated(200),
                              {177114, 299000});
        check(&progress);
    } else if (window == u"preview") {
        QSignalSpy ready(&form, &TForm1::previewReady);
        control<QAction>(form, "VistaPrevia")->trigger();
        QVERIFY(ready.wait(10000));
        auto* preview = form.findChild<PreviewWindow*>();
        QVERIFY(preview);
        QVERIFY(QTest::qWaitForWindowExposed(preview));
        check(preview);
        preview->close();
    } else if (window == u"failure-box") {
        // The run's own box, for a line that names nothing; looked at while it is open.
        bool seen = false;
        QTimer poll;
        connect(&poll, &QTimer::timeout, this, [&] {
            auto* shown = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!shown || !shown->isVisible())
                return;
            if (!seen && shown->text().startsWith(QStringLiteral("Ruta no válida"))) {
                seen = true;
                if (QTest::qWaitForWindowExposed(shown))
                    check(shown);
            }
            shown->defaultButton()->click();
        });
        poll.start(20);
        QSignalSpy ended(&form, &TForm1::deletionRunEnded);
        control<ColorSpeedButton>(form, "Borrar")->click();
        QVERIFY(ended.wait(10000));
        QVERIFY(seen);
    }
}

void TestScreens::checkWindow(QWidget* window, const QString& name, const QList<QRect>& extraTexts)
{
    // Laid out and painted, and the paint on the server, before anything is measured.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    window->repaint();
    QCoreApplication::processEvents();
    QScreen* screen = window->screen();
    const qreal ratio = screen->devicePixelRatio();
    const QRect frame = window->frameGeometry();
    const QRect area = screen->availableGeometry();
    const QString shot =
        QStringLiteral("%1/%2-%3-%4pt-x%5.png").arg(m_shots, name, m_scheme).arg(m_points).arg(ratio);
    // Straight from the server: what a user sees, not what the window believes it painted.
    const QImage pixels = screen->grabWindow(0).toImage();
    QVERIFY(pixels.copy(QRect(frame.topLeft() * ratio, frame.size() * ratio)).save(shot));

    QVERIFY2(area.contains(frame), qPrintable(QStringLiteral("%1 at %2,%3 %4x%5 leaves the available %6x%7")
                                                  .arg(shot)
                                                  .arg(frame.x())
                                                  .arg(frame.y())
                                                  .arg(frame.width())
                                                  .arg(frame.height())
                                                  .arg(area.width())
                                                  .arg(area.height())));

    QStringList cut;
    Measured measured;
    const auto onScreen = [&](const QWidget* control, QRect local) {
        return QRect(control->mapToGlobal(local.topLeft()) * ratio, local.size() * ratio);
    };
    const auto text = [&](const QString& what, const QRect& region) {
        const double ratioFound = inkContrast(pixels, region);
        if (ratioFound < measured.text) {
            measured.text = ratioFound;
            measured.leastText = what;
        }
    };
    for (QWidget* control : window->findChildren<QWidget*>()) {
        if (!control->isVisible() || control->window() != window)
            continue;
        if (const QString why = clipped(control); !why.isEmpty())
            cut.append(control->objectName() + u' ' + QLatin1StringView(control->metaObject()->className()) +
                       QStringLiteral(": ") + why);
        const auto* label = qobject_cast<const QLabel*>(control);
        const auto* button = qobject_cast<const QAbstractButton*>(control);
        if ((label && !label->text().isEmpty()) || (button && !button->text().isEmpty())) {
            // Only what shows: a control scrolled out of a small screen's window is not on it.
            const QRect shown = control->visibleRegion().boundingRect();
            if (shown.width() > 4 && shown.height() > 4)
                text(control->objectName().isEmpty() ? QString::fromLatin1(control->metaObject()->className())
                                                     : control->objectName(),
                     onScreen(control, shown.adjusted(2, 2, -2, -2)));
        }
    }
    if (auto* main = qobject_cast<QMainWindow*>(window)) {
        QMenuBar* bar = main->menuBar();
        for (QAction* item : bar->actions())
            text(QStringLiteral("menu bar: ") + item->text(), onScreen(bar, bar->actionGeometry(item)));
        auto* list = main->findChild<QPlainTextEdit*>(QStringLiteral("ACParaBorrar"));
        if (const QRect shown = list->viewport()->visibleRegion().boundingRect(); shown.height() > 4)
            text(QStringLiteral("the list"), onScreen(list->viewport(), shown));
    }
    if (auto* menu = qobject_cast<QMenu*>(window)) {
        for (QAction* item : menu->actions()) {
            if (item->isVisible() && !item->isSeparator())
                text(QStringLiteral("menu item: ") + item->text(),
                     onScreen(menu, menu->actionGeometry(item)));
        }
    }
    for (const QRect& region : extraTexts)
        text(QStringLiteral("region"), region);

    // The focus mark: the border of the button that has the keyboard, against its face and against
    // what lies just outside it.
    if (auto* focused = qobject_cast<QAbstractButton*>(QApplication::focusWidget());
        focused && focused->window() == window) {
        const QRect button = onScreen(focused, focused->rect());
        const int y = button.center().y();
        const QRgb border = pixels.pixel(button.left() + 1, y);
        const QRgb face = pixels.pixel(button.left() + int(4 * ratio), y);
        const QRgb outside = pixels.pixel(button.left() - 1, y);
        measured.focus = std::min(contrast(border, face), contrast(border, outside));
        measured.focusSeen = true;
    }

    qInfo("%s: least text contrast %.2f:1 (%s)%s", qPrintable(QFileInfo(shot).fileName()), measured.text,
          qPrintable(measured.leastText),
          measured.focusSeen ? qPrintable(QStringLiteral(", focus mark %1:1").arg(measured.focus, 0, 'f', 2))
                             : "");
    QVERIFY2(cut.isEmpty(), qPrintable(shot + QStringLiteral(" cuts: ") + cut.join(QStringLiteral("; "))));
    QVERIFY2(measured.text >= 4.5, qPrintable(QStringLiteral("%1: %2 stands out only %3:1")
                                                  .arg(shot, measured.leastText)
                                                  .arg(measured.text, 0, 'f', 2)));
    if (measured.focusSeen)
        QVERIFY2(
            measured.focus >= 3.0,
            qPrintable(
                QStringLiteral("%1: the focus mark stands out only %2:1").arg(shot).arg(measured.focus)));
}

int main(int argc, char** argv)
{
    QApplication::setApplicationName(QStringLiteral("Delete Quorlen"));
    QApplication app(argc, argv);
    TestScreens test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_screens.moc"
