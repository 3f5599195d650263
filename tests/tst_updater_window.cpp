// The updater's window end to end with the real QtWebEngine page, a loopback site and a loopback
// probe listener: from the first display to the question and the end of the check.
#include "common/BackgroundProgram.h"
#include "common/CacheFolder.h"
#include "common/Dialogs.h"
#include "common/LocalChannel.h"
#include "core/base/BuildSettings.h"
#include "core/base/SharedNames.h"
#include "core/base/VersionInfo.h"
#include "tests/support/FeedServer.h"
#include "tests/support/Controls.h"
#include "tests/support/DesktopCapture.h"
#include "tests/support/DialogAnswerer.h"
#include "tests/support/ManualClock.h"
#include "updater/BrowserRuntime.h"
#include "updater/FeedSchemeHandler.h"
#include "updater/HoldListener.h"
#include "updater/UpdaterWindow.h"
#include "updater/WebEngineFeedBrowser.h"

#include <QApplication>
#include <QFile>
#include <QLocalSocket>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <csignal>
#include <memory>
#include <optional>

namespace {

const QString feedPath = SharedNames::versionFeedPath();

// The own version with its last number one higher.
QString nextVersion(const QString& own)
{
    QStringList numbers = own.split(u'.');
    numbers.last() = QString::number(numbers.last().toULongLong() + 1);
    return numbers.join(u'.');
}

// Whether the hold's signal is ignored now, as a process that refuses to be held ignores it.
bool holdRefused()
{
    struct sigaction now
    {
    };
    ::sigaction(HeldBack::refusalSignal(), nullptr, &now);
    return now.sa_handler == SIG_IGN;
}

} // namespace

Q_DECLARE_METATYPE(FeedAnswer)
Q_DECLARE_METATYPE(std::chrono::seconds)

class TestUpdaterWindow : public QObject
{
    Q_OBJECT
public:
    explicit TestUpdaterWindow(const BrowserDataFolder& browserFolder) : m_browserFolder(browserFolder) {}

private Q_SLOTS:
    void initTestCase();
    void cleanup() { DialogAnswerer::closeAllBoxes(); }

    void checkEndsAsTheFeedSays_data();
    void checkEndsAsTheFeedSays();
    void silentProbeHostNeverHoldsTheWindow();
    void loaderFailsOnUnusableFolder_data();
    void loaderFailsOnUnusableFolder();
    void loaderFailureBoxNeverKeepsTheUpdater_data();
    void loaderFailureBoxNeverKeepsTheUpdater();

private:
    const BrowserDataFolder& m_browserFolder;
    FeedServer m_site;
    QTcpServer m_probeListener;
    std::unique_ptr<BrowserLoader> m_loader;
};

void TestUpdaterWindow::initTestCase()
{
    // As the program's main does first: the boxes then refuse a hold.
    HeldBack::listen();
    const LoopbackStart started = startLoopbackNetwork(m_site, m_probeListener);
    if (started.skip)
        QSKIP(qPrintable(started.problem));
    QVERIFY2(started.problem.isEmpty(), qPrintable(started.problem));
    m_loader = std::make_unique<BrowserLoader>(m_browserFolder.path());
    QCOMPARE(m_loader->state(), FeedBrowser::LoaderState::Ready);
}

void TestUpdaterWindow::checkEndsAsTheFeedSays_data()
{
    const QString own = versionText(u"FileVersion");
    const QString next = nextVersion(own);
    const QString question = QStringLiteral("Su versión de la aplicación es la v") + own +
                             QStringLiteral(".\r\nLa última versión de la aplicación es la v") + next +
                             QStringLiteral(".\r\n¿Quieres ir a Brantavel para actualizar la aplicación?");

    QTest::addColumn<FeedAnswer>("answer");
    QTest::addColumn<bool>("probeAnswers");
    QTest::addColumn<QString>("press");    // the button pressed on the question; empty when none is expected
    QTest::addColumn<QString>("question"); // the question's text; empty when none is expected
    QTest::addColumn<QStringList>("opened"); // addresses handed to the desktop
    QTest::addColumn<QStringList>("requests");

    const QStringList feedOnly{feedPath};
    const QByteArray newer = next.toUtf8() + "\n";
    // The newer version padded with line breaks to the largest feed that is still read.
    const QByteArray newerAtLimit = newer + QByteArray(FeedSchemeHandler::maxFeedSize - newer.size(), '\n');
    const QByteArray html = QByteArrayLiteral("text/html");
    QTest::newRow("newer feed: the question, and Si opens the site")
        << FeedAnswer{200, newer} << true << QStringLiteral("Si") << question
        << QStringList{BuildSettings::makerSite() + u'/'} << feedOnly;
    QTest::newRow("newer feed: the question, and No opens nothing")
        << FeedAnswer{200, newer} << true << QStringLiteral("No") << question << QStringList{} << feedOnly;
    // The page would drop the marks; the feed's bytes are no version with them.
    QTest::newRow("newer version behind two byte-order marks: silent end")
        << FeedAnswer{200, "\xEF\xBB\xBF\xEF\xBB\xBF" + newer} << true << QString() << QString()
        << QStringList{} << feedOnly;
    QTest::newRow("same version with a final line break: silent end")
        << FeedAnswer{200, own.toUtf8() + "\n"} << true << QString() << QString() << QStringList{}
        << feedOnly;
    QTest::newRow("server's not-found page: silent end")
        << FeedAnswer{404, QByteArrayLiteral("<html><body><h1>404 Not Found</h1></body></html>"), html}
        << true << QString() << QString() << QStringList{} << feedOnly;
    QTest::newRow("probe refused: silent end, no page loaded")
        << FeedAnswer{200, newer} << false << QString() << QString() << QStringList{} << QStringList{};
    QTest::newRow("newer feed exactly at the size limit: still read")
        << FeedAnswer{200, newerAtLimit} << true << QStringLiteral("No") << question << QStringList{}
        << feedOnly;
    QTest::newRow("newer feed one byte over the size limit: never read, silent end")
        << FeedAnswer{200, newerAtLimit + "\n"} << true << QString() << QString() << QStringList{}
        << feedOnly;
    QTest::newRow("over the size limit without a length: never read, silent end")
        << FeedAnswer{200, newerAtLimit + "\n", "text/plain", false} << true << QString() << QString()
        << QStringList{} << feedOnly;
    QTest::newRow("page whose script would write a newer version: the script never runs")
        << FeedAnswer{200,
                      own.toUtf8() + "<script>document.body.innerText = '" + next.toUtf8() + "';</script>",
                      html}
        << true << QString() << QString() << QStringList{} << feedOnly;
    QTest::newRow("site that never answers: silent end at the deadline")
        << FeedAnswer{200, newer, "text/plain", true, true} << true << QString() << QString() << QStringList{}
        << feedOnly;
}

void TestUpdaterWindow::checkEndsAsTheFeedSays()
{
    QFETCH(FeedAnswer, answer);
    QFETCH(bool, probeAnswers);
    QFETCH(QString, press);
    QFETCH(QString, question);
    QFETCH(QStringList, opened);
    QFETCH(QStringList, requests);

    m_site.respond(answer);
    m_site.requests.clear();
    if (!probeAnswers)
        m_probeListener.close();
    const auto relisten = qScopeGuard([this] {
        if (!m_probeListener.isListening())
            m_probeListener.listen(QHostAddress::LocalHost, 53);
    });

    DialogAnswerer answerer;
    // A box the user may be reading refuses the cleaner's hold on the updater.
    bool holdRefusedWhileOpen = false;
    if (!press.isEmpty())
        answerer.answerAfter(press, [&] { holdRefusedWhileOpen = holdRefused(); });
    answerer.answerAlways(QStringLiteral("No")); // an unexpected box must not hang the test
    DesktopCapture desktop;
    CheckOutcome outcome = CheckOutcome::Closed;

    {
        ManualClock clock;
        WebEngineFeedBrowser browser(*m_loader, WebEngineFeedBrowser::versionFeedUrl());
        QSignalSpy scripted(&browser, &FeedBrowser::scriptCompleted);
        TFormActualizacion form(browser, m_browserFolder);
        const auto keep = qScopeGuard([&] { outcome = form.outcome(); });
        const UpdateCheck* check = control<UpdateCheck>(form, "UpdateCheck");
        QSignalSpy closed(&form, &TFormActualizacion::closed);
        form.show();
        if (probeAnswers && !answer.hold) {
            // The page is real: its text arrives when the browser has it, and the probe after the
            // page's completion answers when the network does. The one second the check then gives
            // the script is the clock's.
            QTRY_VERIFY_WITH_TIMEOUT(!scripted.isEmpty() && check->resultTimer(), 20000);
            // The page's title names the window anew, the version run on to the name.
            QTRY_COMPARE(form.windowTitle(), QApplication::applicationName() + versionText(u"FileVersion"));
            QVERIFY(closed.isEmpty());
            clock.advance(std::chrono::milliseconds(999));
            QVERIFY(closed.isEmpty());
            clock.advance(std::chrono::milliseconds(1));
        } else if (answer.hold) {
            QTRY_COMPARE_WITH_TIMEOUT(m_site.requests, requests, 20000);
            clock.advance(checkDeadline - std::chrono::milliseconds(1));
            QVERIFY(closed.isEmpty());
            clock.advance(std::chrono::milliseconds(1));
        } else {
            QTRY_VERIFY_WITH_TIMEOUT(!closed.isEmpty(), 5000);
            QCOMPARE(form.windowTitle(), QStringLiteral("Actualización"));
        }
        QCOMPARE(closed.size(), 1);
        // Whatever was still pending (Timer1, the result timer, the deadline) acts now, if at all.
        clock.advance(std::chrono::minutes(1));
        QCoreApplication::processEvents();
        QCOMPARE(closed.size(), 1);
    }

    if (question.isEmpty()) {
        QVERIFY2(answerer.shown().isEmpty(), qPrintable(answerer.shown().value(0).text));
        QVERIFY(outcome == CheckOutcome::UpToDate || outcome == CheckOutcome::NotChecked);
    } else {
        QCOMPARE(answerer.shown().size(), 1);
        const ShownDialog& box = answerer.shown().first();
        QCOMPARE(box.caption, QStringLiteral("Delete Quorlen"));
        QCOMPARE(box.text, question);
        QCOMPARE(box.icon, QMessageBox::Information);
        QCOMPARE(box.buttons, (QStringList{QStringLiteral("Si"), QStringLiteral("No")}));
        QCOMPARE(box.defaultButton, QStringLiteral("Si"));
        QVERIFY(holdRefusedWhileOpen);
        // Either answer: the cleaner asks no more in this session.
        QCOMPARE(outcome, CheckOutcome::Asked);
    }
    // The check is over: from now on a hold lets the updater and its browser go at once.
    QVERIFY(holdRefused());
    QStringList openedSeen;
    for (const QUrl& url : std::as_const(desktop.openedUrls))
        openedSeen.append(url.toString());
    QCOMPARE(openedSeen, opened);
    QCOMPARE(m_site.requests, requests);
}

// The probe waits on a host that never answers. The window is shown with the probe still out and
// its event loop keeps running; the check ends silently at the probe's time-out, having loaded
// nothing.
void TestUpdaterWindow::silentProbeHostNeverHoldsTheWindow()
{
    m_site.requests.clear();
    m_probeListener.close();
    const auto relisten = qScopeGuard([this] { m_probeListener.listen(QHostAddress::LocalHost, 53); });
    const SilentListener silent(53);
    QCOMPARE(silent.port(), quint16(53));
    DialogAnswerer answerer;
    answerer.answerAlways(QStringLiteral("No")); // an unexpected box must not hang the test

    ManualClock clock;
    WebEngineFeedBrowser browser(*m_loader, WebEngineFeedBrowser::versionFeedUrl());
    TFormActualizacion form(browser, m_browserFolder);
    const UpdateCheck* check = control<UpdateCheck>(form, "UpdateCheck");
    QSignalSpy closed(&form, &TFormActualizacion::closed);
    form.show();
    QCOMPARE(check->state(), UpdateCheck::State::Probing);
    clock.advance(probeTimeout - std::chrono::milliseconds(1));
    QCoreApplication::processEvents();
    QCOMPARE(check->state(), UpdateCheck::State::Probing);
    QVERIFY(closed.isEmpty());
    clock.advance(std::chrono::milliseconds(1));
    QCOMPARE(closed.size(), 1);
    QCOMPARE(check->state(), UpdateCheck::State::Ended);
    QVERIFY2(answerer.shown().isEmpty(), qPrintable(answerer.shown().value(0).text));
    QCOMPARE(m_site.requests, QStringList{});
}

void TestUpdaterWindow::loaderFailsOnUnusableFolder_data()
{
    QTest::addColumn<QString>("folder"); // relative to a fresh temporary folder holding the file "file"
    QTest::newRow("a file where the folder should be") << QStringLiteral("file");
    QTest::newRow("the folder's parent is a file") << QStringLiteral("file/CustomCacheUpdate");
}

void TestUpdaterWindow::loaderFailsOnUnusableFolder()
{
    QFETCH(QString, folder);
    QTemporaryDir base;
    QFile file(base.filePath(QStringLiteral("file")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    const BrowserLoader loader(base.filePath(folder));
    QCOMPARE(loader.state(), FeedBrowser::LoaderState::Failed);
    QVERIFY2(loader.errorMessage().contains(base.filePath(folder)), qPrintable(loader.errorMessage()));
}

void TestUpdaterWindow::loaderFailureBoxNeverKeepsTheUpdater_data()
{
    QTest::addColumn<std::chrono::seconds>("readFor"); // how long the box stays open before its answer
    QTest::addColumn<bool>("closeRequested");          // the cleaner asks the updater to close meanwhile
    QTest::addColumn<bool>("endsWithTheBox");          // the window has closed once the box is gone

    QTest::newRow("answered at once: the check ends at the deadline")
        << std::chrono::seconds(1) << false << false;
    QTest::newRow("answered after the deadline: ends at once")
        << checkDeadline + std::chrono::seconds(5) << false << true;
    QTest::newRow("close request while it is open: the box goes, the updater ends")
        << std::chrono::seconds(1) << true << true;
}

// The loader's failure box opens as soon as the probe has answered: neither the deadline nor the
// cleaner's close request may be lost while it is open.
void TestUpdaterWindow::loaderFailureBoxNeverKeepsTheUpdater()
{
    QFETCH(std::chrono::seconds, readFor);
    QFETCH(bool, closeRequested);
    QFETCH(bool, endsWithTheBox);

    QTemporaryDir base;
    QFile file(base.filePath(QStringLiteral("file")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    BrowserLoader failed(base.filePath(QStringLiteral("file/CustomCacheUpdate")));
    QCOMPARE(failed.state(), FeedBrowser::LoaderState::Failed);

    ManualClock clock;
    WebEngineFeedBrowser browser(failed, WebEngineFeedBrowser::versionFeedUrl());
    TFormActualizacion form(browser, m_browserFolder);
    QSignalSpy closed(&form, &TFormActualizacion::closed);
    DialogAnswerer answerer;
    bool closedWhileOpen = false;
    bool holdRefusedWhileOpen = false;
    answerer.answerAfter(QStringLiteral("Aceptar"), [&] {
        clock.advance(readFor);
        if (closeRequested) {
            QLocalSocket cleaner;
            cleaner.connectToServer(localChannelPath(SharedNames::updaterTitle() + u'.' +
                                                     QString::number(QCoreApplication::applicationPid())));
            QVERIFY(cleaner.waitForConnected(1000));
            cleaner.write("close\n");
            QTRY_VERIFY_WITH_TIMEOUT(form.hasClosed(), 5000);
        }
        closedWhileOpen = form.hasClosed();
        holdRefusedWhileOpen = holdRefused();
    });
    // Answered in time, the check waits for its deadline in the event loop, as any other check does;
    // the box comes once the probe has answered.
    QTimer deadlineLater;
    deadlineLater.setInterval(10);
    connect(&deadlineLater, &QTimer::timeout, &form, [&] {
        if (!answerer.shown().isEmpty() && openBoxCount() == 0) {
            deadlineLater.stop();
            clock.advance(checkDeadline);
        }
    });
    if (!endsWithTheBox)
        deadlineLater.start();
    // Whichever way the window closes, the event loop ends with it, the failure told already.
    QCOMPARE(CheckOutcome(form.runUntilClosed()), CheckOutcome::FailureShown);
    QCOMPARE(closed.size(), 1);
    QCOMPARE(answerer.shown().size(), 1);
    QVERIFY2(answerer.shown().first().text.startsWith(
                 QStringLiteral("No se puede usar la carpeta de datos del navegador: ")),
             qPrintable(answerer.shown().first().text));
    QCOMPARE(answerer.shown().first().buttons, QStringList{QStringLiteral("Aceptar")});
    // The deadline never takes a box away from its reader; a close request does.
    QCOMPARE(closedWhileOpen, closeRequested);
    QVERIFY(holdRefusedWhileOpen);
    QVERIFY(holdRefused());
}

int main(int argc, char* argv[])
{
    prepareBrowserRuntime();
    // Released after the application object, as in the program: Chromium leaves its last state
    // behind as it shuts down, and the next test must not find it.
    std::optional<BrowserDataFolder> browserFolder;
    QApplication app(argc, argv);
    // As in the program: the window's close path ends the run, not a box that closes.
    QApplication::setQuitOnLastWindowClosed(false);
    browserFolder.emplace(cacheFolderPath());
    TestUpdaterWindow test(*browserFolder);
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_updater_window.moc"
