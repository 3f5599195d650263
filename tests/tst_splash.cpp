// The splash window's title font and its place in the cleaner's start-up.
#include "Controls.h"
#include "DesktopCapture.h"
#include "DialogAnswerer.h"
#include "SplashWindow.h"
#include "Startup.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFontInfo>
#include <QLabel>
#include <QRawFont>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

namespace {

// The program looks for the font beside its executable, here the test's own.
QString fontBesideExecutable()
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/Cooper-Black.ttf");
}

// The file the build places beside the programs.
const QString shippedFont = QStringLiteral(DQ_SHIPPED_FONT);

void removeFontBesideExecutable()
{
    const QString path = fontBesideExecutable();
    if (QFileInfo(path).isDir())
        QDir(path).removeRecursively();
    else
        QFile::remove(path);
}

// Records when the splash and the main window are shown, painted and hidden.
class WindowEvents : public QObject
{
public:
    QStringList seen;
    bool mainWindowVisibleWhenSplashHid = false;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        const QString name = watched->objectName();
        if (name != QLatin1StringView("Splash") && name != QLatin1StringView("Form1"))
            return false;
        const QEvent::Type type = event->type();
        if (type == QEvent::Show || type == QEvent::Hide || type == QEvent::Paint) {
            const QString entry = name + (type == QEvent::Show   ? QStringLiteral(" shown")
                                          : type == QEvent::Hide ? QStringLiteral(" hidden")
                                                                 : QStringLiteral(" painted"));
            if (seen.isEmpty() || seen.last() != entry)
                seen.append(entry);
        }
        if (name == QLatin1StringView("Splash") && type == QEvent::Hide) {
            for (QWidget* window : QApplication::topLevelWidgets()) {
                if (window->objectName() == QLatin1StringView("Form1"))
                    mainWindowVisibleWhenSplashHid = window->isVisible();
            }
        }
        return false;
    }
};

QWidget* topLevel(const char* name)
{
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (window->objectName() == QLatin1StringView(name))
            return window;
    }
    return nullptr;
}

} // namespace

class TestSplash : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init() { removeFontBesideExecutable(); }
    void cleanup();

    void titleFont_data();
    void titleFont();
    void versionBand();
    void cornersArePlainWhereNothingComposites();
    void splashGoesOnceMainWindowIsIdle();
};

void TestSplash::initTestCase()
{
    QApplication::setApplicationName(QStringLiteral("Delete Quorlen"));
    QVERIFY2(QFileInfo(shippedFont).isFile(), qPrintable(shippedFont));
}

void TestSplash::cleanup()
{
    DialogAnswerer::closeAllBoxes();
    removeFontBesideExecutable();
    QDir::setCurrent(QCoreApplication::applicationDirPath());
}

void TestSplash::titleFont_data()
{
    QTest::addColumn<QString>("fixture");
    QTest::addColumn<QString>("message");
    QTest::newRow("no file") << QStringLiteral("none") << QStringLiteral("Archivo de fuente no encontrado.");
    QTest::newRow("a folder of that name")
        << QStringLiteral("folder") << QStringLiteral("Archivo de fuente no encontrado.");
    QTest::newRow("font only in the current folder")
        << QStringLiteral("current folder") << QStringLiteral("Archivo de fuente no encontrado.");
    QTest::newRow("a file that is not a font")
        << QStringLiteral("not a font") << QStringLiteral("Error al cargar la fuente.");
    QTest::newRow("the shipped font") << QStringLiteral("shipped") << QString();
}

void TestSplash::titleFont()
{
    QFETCH(QString, fixture);
    QFETCH(QString, message);

    QTemporaryDir elsewhere;
    if (fixture == QLatin1StringView("folder")) {
        QVERIFY(QDir().mkpath(fontBesideExecutable()));
    } else if (fixture == QLatin1StringView("current folder")) {
        QVERIFY(QFile::copy(shippedFont, elsewhere.filePath(QStringLiteral("Cooper-Black.ttf"))));
        QVERIFY(QDir::setCurrent(elsewhere.path()));
    } else if (fixture == QLatin1StringView("not a font")) {
        QFile file(fontBesideExecutable());
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("This is a text file, not a TrueType font.\n");
    } else if (fixture == QLatin1StringView("shipped")) {
        QVERIFY(QFile::copy(shippedFont, fontBesideExecutable()));
    }

    DialogAnswerer answerer;
    answerer.answerAlways(QStringLiteral("Aceptar"));
    TSplash splash;

    if (message.isEmpty()) {
        QCOMPARE(answerer.shown().size(), 0);
        // The face asked for is the title face by name; what draws it is the file that was shipped.
        const QFont font = control<QLabel>(splash, "LabelAppName")->font();
        QCOMPARE(font.family(), QStringLiteral("Cooper Black"));
        QCOMPARE(font.pointSize(), 21);
        const QString shippedFamily = QRawFont(shippedFont, 21).familyName();
        QVERIFY(!shippedFamily.isEmpty());
        QCOMPARE(QFontInfo(font).family(), shippedFamily);
        return;
    }
    QCOMPARE(answerer.shown().size(), 1);
    const ShownDialog& seen = answerer.shown().first();
    QCOMPARE(seen.caption, QStringLiteral("Delete Quorlen"));
    QCOMPARE(seen.text, message);
    QCOMPARE(seen.icon, QMessageBox::Critical);
    QCOMPARE(seen.buttons, QStringList{QStringLiteral("Aceptar")});
    // The title still asks for the face; the window system substitutes another.
    QCOMPARE(control<QLabel>(splash, "LabelAppName")->font().family(), QStringLiteral("Cooper Black"));
    QCOMPARE(control<QLabel>(splash, "LabelAppName")->font().pointSize(), 21);
}

void TestSplash::versionBand()
{
    QVERIFY(QFile::copy(shippedFont, fontBesideExecutable()));
    TSplash splash;
    QCOMPARE(control<QLabel>(splash, "LabelAppName")->text(), QStringLiteral("Delete Quorlen"));
    QCOMPARE(control<QLabel>(splash, "LabelVersion")->text(),
             QStringLiteral("Versión ") + QStringLiteral(DQ_FILE_VERSION) + QStringLiteral("\r\nx64-bit"));
}

void TestSplash::cornersArePlainWhereNothingComposites()
{
    QVERIFY(QFile::copy(shippedFont, fontBesideExecutable()));
    TSplash splash;
    // Nothing composites the offscreen platform, as on a bare X server: a see-through corner would
    // be black there.
    QVERIFY(!splash.testAttribute(Qt::WA_TranslucentBackground));
    const QImage picture = splash.grab().toImage();
    const QColor background(0x39, 0x97, 0xD3);
    QCOMPARE(picture.pixelColor(0, 0), background);
    QCOMPARE(picture.pixelColor(picture.width() - 1, picture.height() - 1), background);
}

// Runs the cleaner's start-up as the program does and watches the two windows until the main window
// has been shown again after the splash went away.
void TestSplash::splashGoesOnceMainWindowIsIdle()
{
    QVERIFY(QFile::copy(shippedFont, fontBesideExecutable()));
    QTemporaryDir workingFolder;
    QVERIFY(QDir::setCurrent(workingFolder.path()));
    DesktopCapture capture;
    DialogAnswerer answerer;
    answerer.answerAlways(QString());
    WindowEvents events;
    qApp->installEventFilter(&events);

    bool splashVisibleAtEnd = true;
    bool shownAgain = false;
    QTimer driver;
    driver.setInterval(100);
    connect(&driver, &QTimer::timeout, this, [&] {
        QWidget* splash = topLevel("Splash");
        QWidget* mainWindow = topLevel("Form1");
        if (!splash || !mainWindow || !events.seen.contains(QStringLiteral("Splash hidden")))
            return;
        if (!shownAgain) {
            // The main window going away and coming back must not bring the splash with it.
            mainWindow->hide();
            mainWindow->show();
            mainWindow->activateWindow();
            shownAgain = true;
            return;
        }
        splashVisibleAtEnd = splash->isVisible();
        QCoreApplication::exit(0);
    });
    driver.start();
    QTimer::singleShot(20000, this, [] { QCoreApplication::exit(1); });

    QCOMPARE(runCleaner(), 0);
    qApp->removeEventFilter(&events);

    QCOMPARE(answerer.shown().size(), 0);
    QVERIFY2(shownAgain, qPrintable(events.seen.join(u", ")));
    QVERIFY(events.mainWindowVisibleWhenSplashHid);
    QCOMPARE(splashVisibleAtEnd, false);
    const qsizetype splashShown = events.seen.indexOf(QStringLiteral("Splash shown"));
    const qsizetype splashPainted = events.seen.indexOf(QStringLiteral("Splash painted"));
    const qsizetype mainShown = events.seen.indexOf(QStringLiteral("Form1 shown"));
    const qsizetype mainPainted = events.seen.indexOf(QStringLiteral("Form1 painted"));
    const qsizetype splashHidden = events.seen.indexOf(QStringLiteral("Splash hidden"));
    const QByteArray order = events.seen.join(u", ").toUtf8();
    QVERIFY2(splashShown >= 0 && splashShown < splashPainted && splashPainted < mainShown, order.constData());
    QVERIFY2(mainShown < mainPainted && mainPainted < splashHidden, order.constData());
    QCOMPARE(events.seen.count(QStringLiteral("Splash shown")), 1);
}

QTEST_MAIN(TestSplash)
#include "tst_splash.moc"
