// The splash window's title font and its place in the cleaner's start-up, and the start-up's
// single-instance guard.
#include "cleaner/SplashWindow.h"
#include "cleaner/Startup.h"
#include "cleaner/UniqueInstance.h"
#include "core/base/Clock.h"
#include "tests/support/Controls.h"
#include "tests/support/DesktopCapture.h"
#include "tests/support/DialogAnswerer.h"
#include "tests/support/ManualClock.h"

#include <QAbstractEventDispatcher>
#include <QAccessible>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFontInfo>
#include <QLabel>
#include <QRawFont>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QWindow>
#include <atomic>
#include <memory>
#include <thread>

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

QWidget* topLevel(const char* name)
{
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (window->objectName() == QLatin1StringView(name))
            return window;
    }
    return nullptr;
}

// Records when the splash and the main window are shown, painted and hidden, when the window
// system exposes the splash and asks for its next frame, and every window shown at all.
class WindowEvents : public QObject
{
public:
    QStringList seen;
    QStringList windowsShown;
    bool mainWindowVisibleWhenSplashHid = false;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (auto* window = qobject_cast<QWindow*>(watched)) {
            const QWidget* splash = topLevel("Splash");
            if (splash && window == splash->windowHandle()) {
                if (event->type() == QEvent::Expose && window->isExposed())
                    note(QStringLiteral("Splash exposed"));
                else if (event->type() == QEvent::UpdateRequest)
                    note(QStringLiteral("Splash frame asked"));
            }
            return false;
        }
        if (event->type() == QEvent::Show) {
            if (const auto* widget = qobject_cast<QWidget*>(watched); widget && widget->isWindow())
                windowsShown.append(widget->objectName());
        }
        const QString name = watched->objectName();
        if (name != QLatin1StringView("Splash") && name != QLatin1StringView("Form1"))
            return false;
        const QEvent::Type type = event->type();
        if (type == QEvent::Show || type == QEvent::Hide || type == QEvent::Paint) {
            const QString entry = name + (type == QEvent::Show   ? QStringLiteral(" shown")
                                          : type == QEvent::Hide ? QStringLiteral(" hidden")
                                                                 : QStringLiteral(" painted"));
            note(entry);
        }
        if (name == QLatin1StringView("Splash") && type == QEvent::Hide) {
            for (QWidget* window : QApplication::topLevelWidgets()) {
                if (window->objectName() == QLatin1StringView("Form1"))
                    mainWindowVisibleWhenSplashHid = window->isVisible();
            }
        }
        return false;
    }

private:
    void note(const QString& entry)
    {
        if (seen.isEmpty() || seen.last() != entry)
            seen.append(entry);
    }
};

// The system's timers, and a pause that takes no time but notes what had happened when it began.
class PauseRecordingClock final : public Clock
{
public:
    explicit PauseRecordingClock(const WindowEvents& events) : m_system(Clock::current()), m_events(events)
    {
        Clock::install(this);
    }
    ~PauseRecordingClock() override { Clock::install(nullptr); }
    Q_DISABLE_COPY(PauseRecordingClock)

    QList<QStringList> seenAtPauses;

    void pause(std::chrono::milliseconds /*duration*/) override { seenAtPauses.append(m_events.seen); }
    TimerId callAfter(std::chrono::milliseconds delay, QObject* context,
                      std::function<void()> action) override
    {
        return m_system.callAfter(delay, context, std::move(action));
    }
    void cancel(TimerId id) override { m_system.cancel(id); }

private:
    Clock& m_system;
    const WindowEvents& m_events;
};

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
    void waitForTheScreenIsBounded();
    void secondStartShowsNothing();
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
    PauseRecordingClock clock(events);
    bool aboutBelongsToMainWindow = false;

    bool splashVisibleAtEnd = true;
    bool splashInAccessibleTree = false;
    bool shownAgain = false;
    QTimer driver;
    driver.setInterval(100);
    connect(&driver, &QTimer::timeout, this, [&] {
        QWidget* splash = topLevel("Splash");
        QWidget* mainWindow = topLevel("Form1");
        if (!splash || !mainWindow || !events.seen.contains(QStringLiteral("Splash hidden")))
            return;
        if (!shownAgain) {
            if (const QWidget* about = topLevel("Form2"))
                aboutBelongsToMainWindow = about->parentWidget() == mainWindow;
            // The main window going away and coming back must not bring the splash with it.
            mainWindow->hide();
            mainWindow->show();
            mainWindow->activateWindow();
            shownAgain = true;
            return;
        }
        splashVisibleAtEnd = splash->isVisible();
        const QAccessibleInterface* application = QAccessible::queryAccessibleInterface(qApp);
        for (int i = 0; i < application->childCount(); ++i)
            splashInAccessibleTree = splashInAccessibleTree || application->child(i)->object() == splash;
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
    // Gone from what a screen reader lists, though the window object lives on.
    QVERIFY(!splashInAccessibleTree);
    const qsizetype splashShown = events.seen.indexOf(QStringLiteral("Splash shown"));
    const qsizetype splashPainted = events.seen.indexOf(QStringLiteral("Splash painted"));
    const qsizetype mainShown = events.seen.indexOf(QStringLiteral("Form1 shown"));
    const qsizetype mainPainted = events.seen.indexOf(QStringLiteral("Form1 painted"));
    const qsizetype splashHidden = events.seen.indexOf(QStringLiteral("Splash hidden"));
    const QByteArray order = events.seen.join(u", ").toUtf8();
    QVERIFY2(splashShown >= 0 && splashShown < splashPainted && splashPainted < mainShown, order.constData());
    QVERIFY2(mainShown < mainPainted && mainPainted < splashHidden, order.constData());
    QCOMPARE(events.seen.count(QStringLiteral("Splash shown")), 1);

    // The main window's pause begins with the splash's first picture on screen: exposed, painted,
    // and the window system ready for the next frame.
    QVERIFY(!clock.seenAtPauses.isEmpty());
    const QStringList atPause = clock.seenAtPauses.first();
    const QByteArray before = atPause.join(u", ").toUtf8();
    const qsizetype exposed = atPause.indexOf(QStringLiteral("Splash exposed"));
    QVERIFY2(exposed >= 0, before.constData());
    const qsizetype painted = atPause.indexOf(QStringLiteral("Splash painted"), exposed);
    QVERIFY2(painted > exposed, before.constData());
    QVERIFY2(atPause.indexOf(QStringLiteral("Splash frame asked"), painted) > painted, before.constData());
    // The About window belongs to the main window, so every desktop keeps it above the window it blocks.
    QVERIFY(aboutBelongsToMainWindow);
}

// A window system that never shows the splash holds the start-up for half a second, no longer.
void TestSplash::waitForTheScreenIsBounded()
{
    QVERIFY(QFile::copy(shippedFont, fontBesideExecutable()));
    ManualClock clock;
    TSplash splash;
    // Shown as far as the widget knows, but never given to the window system, so never exposed.
    splash.setAttribute(Qt::WA_DontShowOnScreen);
    int pendingJustBefore = -1;
    // Once the start-up has nothing left to do but wait for the screen.
    connect(
        QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::aboutToBlock, this,
        [&] {
            clock.advance(std::chrono::milliseconds(499));
            pendingJustBefore = clock.pendingCalls();
            clock.advance(std::chrono::milliseconds(1));
        },
        Qt::SingleShotConnection);
    splash.showOnScreen(std::chrono::milliseconds(500));
    QCOMPARE(pendingJustBefore, 1);
    QCOMPARE(clock.now(), std::chrono::milliseconds(500));
    QCOMPARE(clock.pendingCalls(), 0);
    QVERIFY(splash.isVisible());
}

// A second start tells the running instance and ends without showing any window, not even the splash;
// the running cleaner answers with its warning.
void TestSplash::secondStartShowsNothing()
{
    QVERIFY(QFile::copy(shippedFont, fontBesideExecutable()));
    QTemporaryDir workingFolder;
    QVERIFY(QDir::setCurrent(workingFolder.path()));
    DesktopCapture capture;
    DialogAnswerer answerer;
    answerer.answerAlways(QStringLiteral("De acuerdo"));
    WindowEvents events;
    qApp->installEventFilter(&events);
    PauseRecordingClock clock(events);

    QTimer safety;
    safety.setSingleShot(true);
    connect(&safety, &QTimer::timeout, this, [] { QCoreApplication::exit(1); });
    safety.start(20000);
    QStringList runningWasTold;
    {
        // The running instance answers from a thread of its own: the newcomer waits for its
        // acknowledgement, as a second process would.
        QThread host;
        host.start();
        QObject hostContext;
        hostContext.moveToThread(&host);
        std::unique_ptr<UniqueInstance> running;
        QMetaObject::invokeMethod(
            &hostContext,
            [&running] {
                running = std::make_unique<UniqueInstance>(QStringList{QStringLiteral("running")});
            },
            Qt::BlockingQueuedConnection);
        const auto endHost = qScopeGuard([&] {
            QMetaObject::invokeMethod(
                &hostContext, [&running] { running.reset(); }, Qt::BlockingQueuedConnection);
            host.quit();
            host.wait();
        });
        QVERIFY(running->isFirstInstance());
        connect(running.get(), &UniqueInstance::otherInstance, this,
                [&](int /*count*/, const QStringList& arguments) { runningWasTold = arguments; });
        QCOMPARE(runCleaner(), 0);
        QVERIFY(events.windowsShown.isEmpty());
        QTRY_COMPARE_WITH_TIMEOUT(runningWasTold, QCoreApplication::arguments(), 5000);
    }

    // Now the cleaner is the running one, and another start reaches its main window's warning.
    bool secondStarted = false;
    std::atomic<bool> secondWasFirst = true;
    // From another thread, as a second process: it waits for the running cleaner's acknowledgement.
    std::thread second;
    QTimer driver;
    driver.setInterval(50);
    connect(&driver, &QTimer::timeout, this, [&] {
        const QWidget* mainWindow = topLevel("Form1");
        if (!mainWindow || !mainWindow->isVisible())
            return;
        if (!secondStarted) {
            secondStarted = true;
            second = std::thread([&secondWasFirst] {
                secondWasFirst = UniqueInstance(QStringList{QStringLiteral("second")}).isFirstInstance();
            });
        }
        if (!answerer.shown().isEmpty())
            QCoreApplication::exit(0);
    });
    driver.start();
    QCOMPARE(runCleaner(), 0);
    if (second.joinable())
        second.join();
    qApp->removeEventFilter(&events);
    QVERIFY(secondStarted);
    QVERIFY(!secondWasFirst);
    QCOMPARE(answerer.shown().size(), 1);
    QCOMPARE(answerer.shown().first().text,
             QStringLiteral("Solo se permite una instancia de la aplicación."));
}

QTEST_MAIN(TestSplash)
#include "tst_splash.moc"
