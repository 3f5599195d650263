// The cleaner's updaters: one check at a time however often its window is activated, none left
// running once the cleaner has closed, and all of it at idle priority. Real updaters, a loopback site
// that never answers.
#include "cleaner/MainWindow.h"
#include "cleaner/UpdaterProcesses.h"
#include "common/Desktop.h"
#include "core/base/ProcessStatus.h"
#include "core/base/VersionInfo.h"
#include "tests/support/FeedServer.h"
#include "tests/support/ChildRole.h"
#include "tests/support/DialogAnswerer.h"
#include "tests/support/RaisedPriority.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <linux/ioprio.h>
#include <memory>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// Stands in for the cleaner where a test must kill it: starts the updater given, holds it and lets
// it go when told so on its input, one line each.
const QByteArray holderRole("holder");

int runHolder(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const auto [in, out] = ChildRole::keepPipesToOneself();
    const qint64 pid = startIdleProgram(ChildRole::argumentsOf(argc, argv).value(0));
    std::fprintf(out, "%lld\n", static_cast<long long>(pid));
    std::fflush(out);
    const auto since = std::chrono::steady_clock::now();
    char line[16];
    while (std::fgets(line, sizeof line, in)) {
        if (qstrcmp(line, "hold\n") == 0)
            HeldBack::hold(pid_t(pid));
        else
            HeldBack::letGo(pid_t(pid), std::chrono::ceil<std::chrono::milliseconds>(
                                            std::chrono::steady_clock::now() - since));
        std::fprintf(out, "done\n");
        std::fflush(out);
    }
    return 0;
}

QByteArray readLine(QProcess& process)
{
    while (!process.canReadLine() && process.waitForReadyRead(20000)) {
    }
    return process.readLine().trimmed();
}

bool gone(qint64 pid)
{
    const std::optional<ProcessStatus> status = ProcessStatus::of(pid_t(pid));
    return !status || status->state == 'Z' || status->state == 'X';
}

qsizetype stoppedAmong(const QList<qint64>& processes)
{
    return std::count_if(processes.begin(), processes.end(), [](qint64 pid) {
        const std::optional<ProcessStatus> status = ProcessStatus::of(pid_t(pid));
        return status && status->isStopped();
    });
}

// The fields of /proc/PID/stat after the program's name, the first being the third field.
QStringList statFields(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return {};
    const QByteArray text = stat.readAll();
    return QString::fromLatin1(text.sliced(text.lastIndexOf(')') + 2)).split(u' ');
}

} // namespace

class TestUpdaterLaunch : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase() { setProgramStarter({}); }
    void cleanup() { m_raised.clear(); }

    void tenActivationsAndF2LeaveOneUpdaterAndClosingLeavesNone();
    void theUpdaterAndAllItStartsRunAtIdlePriority();
    void aHeldCheckStopsWithAllItStartedAndGoesOn();
    void nothingStaysStoppedWhenTheCleanerGoes_data();
    void nothingStaysStoppedWhenTheCleanerGoes();
    void aKilledUpdatersBrowserIsLetGo();

private:
    // Processes now running the updater's copy.
    QList<qint64> runningCopies() const;
    // Has the window start the updater's copy the way it starts its updater, counting the starts,
    // and waits until that updater is inside its check.
    void showUntilTheCheckRuns(TForm1& form, int& starts);
    // The same, and gives the one updater running, first, and the processes it started.
    void showUntilTheBrowserRuns(TForm1& form, QList<qint64>& family);

    // Set by the test of the updaters' priority, which raises none.
    bool m_keepIdle = false;
    std::vector<std::unique_ptr<RaisedPriority>> m_raised;
    FeedServer m_site;
    QTcpServer m_probeListener;
    QTemporaryDir m_folder;
    QString m_copy;
};

void TestUpdaterLaunch::initTestCase()
{
    const LoopbackStart started = startLoopbackNetwork(m_site, m_probeListener);
    if (started.skip)
        QSKIP(qPrintable(started.problem));
    QVERIFY2(started.problem.isEmpty(), qPrintable(started.problem));
    m_site.hold(); // every check waits on the feed until it is closed or its deadline comes
    QVERIFY(m_folder.isValid());
    m_copy = m_folder.filePath(QStringLiteral("DeleteQuorlenUpdate"));
    QVERIFY(QFile::copy(QStringLiteral(DQ_UPDATER_PATH), m_copy));
    // The list file is written in the working folder when the cleaner closes.
    QVERIFY(QDir::setCurrent(m_folder.path()));
}

QList<qint64> TestUpdaterLaunch::runningCopies() const
{
    QList<qint64> running;
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        if (QFile::symLinkTarget(QStringLiteral("/proc/") + entry + QStringLiteral("/exe")) == m_copy)
            running.append(entry.toLongLong());
    }
    return running;
}

void TestUpdaterLaunch::showUntilTheCheckRuns(TForm1& form, int& starts)
{
    // The cleaner starts the updater beside it; here, the copy beside the test's site settings.
    setProgramStarter([this, &starts](const QString&, const QStringList& arguments, ProgramEnded ended) {
        ++starts;
        const qint64 pid = startIdleProgram(m_copy, arguments, std::move(ended));
        if (!m_keepIdle)
            m_raised.emplace_back(std::make_unique<RaisedPriority>(pid));
        return pid;
    });
    const qsizetype requestsBefore = m_site.requests.size();
    form.show();
    QVERIFY(QTest::qWaitForWindowActive(&form));
    QTRY_COMPARE(starts, 1);
    // Bounded by the processor time the updater and its browser have had, not by the clock: at idle
    // priority on a busy machine they may get none for a long while.
    const auto hadTime = [this] {
        std::chrono::milliseconds used{};
        for (const qint64 copy : runningCopies())
            for (const qint64 pid : familyOf(copy))
                used += ProcessStatus::processorTimeOf(pid_t(pid));
        return used;
    };
    while (m_site.requests.size() == requestsBefore && hadTime() < std::chrono::seconds(30) &&
           !runningCopies().isEmpty())
        QTest::qWait(50);
    QCOMPARE(m_site.requests.size(), requestsBefore + 1);
}

void TestUpdaterLaunch::showUntilTheBrowserRuns(TForm1& form, QList<qint64>& family)
{
    int starts = 0;
    // Once the page is asked for, the browser's own processes are running.
    showUntilTheCheckRuns(form, starts);
    if (QTest::currentTestFailed())
        return;
    const QList<qint64> updaters = runningCopies();
    QCOMPARE(updaters.size(), 1);
    family = familyOf(updaters.first());
    qInfo("the updater and the processes it started: %lld", qlonglong(family.size()));
    QVERIFY2(family.size() > 1, "the updater's browser started no process of its own");
}

void TestUpdaterLaunch::tenActivationsAndF2LeaveOneUpdaterAndClosingLeavesNone()
{
    int starts = 0;
    DialogAnswerer answerer;
    TForm1 form;
    QWidget other;
    other.show();
    showUntilTheCheckRuns(form, starts);
    if (QTest::currentTestFailed())
        return;

    for (int activation = 0; activation < 10; ++activation) {
        other.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&other));
        form.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&form));
    }
    const qsizetype afterActivations = runningCopies().size();
    qInfo("updaters running after ten activations: %lld (started %d)", qlonglong(afterActivations), starts);
    QCOMPARE(starts, 1);
    QCOMPARE(afterActivations, 1);

    // Asked for by name while the automatic check runs, no second check asks the same question.
    QTest::keyClick(&form, Qt::Key_F2);
    QCOMPARE(starts, 1);
    QCOMPARE(runningCopies().size(), 1);

    answerer.answer(QStringLiteral("Si"));
    QVERIFY(form.close());
    const qsizetype afterClose = runningCopies().size();
    qInfo("updaters running once the cleaner has closed: %lld", qlonglong(afterClose));
    QCOMPARE(afterClose, 0);
}

// The updater and its browser's processes take the processors and the disk only when nothing else
// wants them: a person who comes back to the window and starts a run never shares them with a check.
void TestUpdaterLaunch::theUpdaterAndAllItStartsRunAtIdlePriority()
{
    m_keepIdle = true;
    const auto raiseAgain = qScopeGuard([this] { m_keepIdle = false; });
    DialogAnswerer answerer;
    TForm1 form;
    QList<qint64> family;
    showUntilTheBrowserRuns(form, family);
    if (QTest::currentTestFailed())
        return;
    const QList<qint64> updaters{family.first()};
    for (const qint64 pid : family) {
        const QStringList fields = statFields(pid);
        if (fields.isEmpty())
            continue; // ended meanwhile
        const QString name = QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(pid));
        const long ioPriority = ::syscall(SYS_ioprio_get, IOPRIO_WHO_PROCESS, pid_t(pid));
        const QString shown = QStringLiteral("%1 (%2): nice %3, policy %4, disk priority %5")
                                  .arg(name)
                                  .arg(pid)
                                  .arg(fields.value(16), fields.value(38))
                                  .arg(ioPriority);
        qInfo("%s", qPrintable(shown));
        QVERIFY2(fields.size() > 38, qPrintable(shown));
        // The browser sets its pages' nice value itself where it may (as root it may raise it); under
        // the idle policy that value counts for nothing.
        if (pid == updaters.first())
            QVERIFY2(fields[16].toInt() == 19, qPrintable(shown));
        QVERIFY2(fields[38].toInt() == SCHED_IDLE, qPrintable(shown));
        QVERIFY2(ioPriority >= 0 && IOPRIO_PRIO_CLASS(ioPriority) == IOPRIO_CLASS_IDLE, qPrintable(shown));
    }

    answerer.answer(QStringLiteral("Si"));
    QVERIFY(form.close());
    QCOMPARE(runningCopies().size(), 0);
}

// While a run holds the check, the updater and every process of its browser stop; let go, they all
// go on, and the updater, told how long it was held, is still there to close as usual.
void TestUpdaterLaunch::aHeldCheckStopsWithAllItStartedAndGoesOn()
{
    DialogAnswerer answerer;
    TForm1 form;
    QList<qint64> family;
    showUntilTheBrowserRuns(form, family);
    if (QTest::currentTestFailed())
        return;
    const QList<qint64> updaters{family.first()};
    // Those that have ended count as neither.
    const auto running = [&family] {
        return std::count_if(family.begin(), family.end(), [](qint64 pid) { return !gone(pid); });
    };
    holdUpdateChecks(UpdateHold::Run, true);
    QTRY_COMPARE(stoppedAmong(family), running());
    QVERIFY(stoppedAmong(family) > 1);
    holdUpdateChecks(UpdateHold::Run, false);
    QTRY_COMPARE(stoppedAmong(family), 0);
    QCOMPARE(runningCopies(), updaters);

    answerer.answer(QStringLiteral("Si"));
    QVERIFY(form.close());
    QCOMPARE(runningCopies().size(), 0);
}

void TestUpdaterLaunch::nothingStaysStoppedWhenTheCleanerGoes_data()
{
    QTest::addColumn<bool>("killed");      // the cleaner is killed during the hold, else it lets go
    QTest::addColumn<bool>("reaper");      // this test adopts the orphans, in the cleaner's session
    QTest::addColumn<bool>("stopIgnored"); // the cleaner was started with SIGTSTP ignored
    QTest::newRow("the cleaner killed, its updater adopted by init") << true << false << false;
    QTest::newRow("the cleaner killed, its updater adopted by a reaper in its session")
        << true << true << false;
    QTest::newRow("a cleaner started with the stop signal ignored holds and lets go")
        << false << false << true;
}

// Whatever becomes of the cleaner during a hold, within seconds no process of the updater or its
// browser is stopped, and the updater finishes its check and removes its browser folder as it
// would have without the hold. The feed comes slowly, so the hold lands while the page loads.
void TestUpdaterLaunch::nothingStaysStoppedWhenTheCleanerGoes()
{
    QFETCH(bool, killed);
    QFETCH(bool, reaper);
    QFETCH(bool, stopIgnored);
    FeedAnswer slow{200, versionText(u"FileVersion").toUtf8() + "\n"};
    slow.dripMs = 250;
    m_site.respond(slow);
    const auto holdAgain = qScopeGuard([this] { m_site.hold(); });
    const qsizetype requestsBefore = m_site.requests.size();
    if (reaper)
        QCOMPARE(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    const auto notReaper = qScopeGuard([] { ::prctl(PR_SET_CHILD_SUBREAPER, 0); });

    QProcess holder;
    ChildRole::prepare(holder, holderRole, {m_copy});
    if (stopIgnored)
        holder.setChildProcessModifier([] { ::signal(SIGTSTP, SIG_IGN); });
    holder.start();
    QVERIFY(holder.waitForStarted());
    const qint64 updater = readLine(holder).toLongLong();
    QVERIFY(updater > 0);
    const RaisedPriority raised(updater);
    const auto end = qScopeGuard([updater] { ::kill(-pid_t(updater), SIGKILL); });
    QTRY_COMPARE_WITH_TIMEOUT(m_site.requests.size(), requestsBefore + 1, 60000);
    const QList<qint64> family = familyOf(updater);
    QVERIFY2(family.size() > 1, "the updater's browser started no process of its own");

    holder.write("hold\n");
    QCOMPARE(readLine(holder), QByteArray("done"));
    // All of it stops, the updater too: an ignored stop signal it inherited is no refusal.
    QTRY_COMPARE(stoppedAmong(family), family.size());
    if (killed) {
        holder.kill();
        QVERIFY(holder.waitForFinished());
    } else {
        holder.write("letgo\n");
        QCOMPARE(readLine(holder), QByteArray("done"));
    }
    QTRY_COMPARE_WITH_TIMEOUT(stoppedAmong(family), 0, 5000);
    // Nothing of the browser was ended on the way (the kernel's SIGHUP to an orphaned stopped group
    // reaches every process of it): the check can still finish.
    QVERIFY(std::none_of(family.begin(), family.end(), gone));

    const QString browserFolder = QFileInfo(m_copy).absolutePath() + QStringLiteral("/CustomCacheUpdate");
    QTRY_VERIFY_WITH_TIMEOUT(gone(updater), 60000);
    QVERIFY2(!QFileInfo::exists(browserFolder), "the browser folder outlived the updater");
    if (reaper) {
        // Adopted here, the updater tells this test how its check ended.
        int status = 0;
        QCOMPARE(::waitpid(pid_t(updater), &status, 0), pid_t(updater));
        QVERIFY(WIFEXITED(status));
        QCOMPARE(CheckOutcome(WEXITSTATUS(status)), CheckOutcome::UpToDate);
        while (::waitpid(-1, nullptr, WNOHANG) > 0) {
        }
    }
    holder.closeWriteChannel();
    holder.waitForFinished();
}

// The updater killed during a hold (kill -9, the memory killer): the cleaner lets the rest of its
// group go, and the browser's processes, their parent gone, end.
void TestUpdaterLaunch::aKilledUpdatersBrowserIsLetGo()
{
    DialogAnswerer answerer;
    TForm1 form;
    QList<qint64> family;
    showUntilTheBrowserRuns(form, family);
    if (QTest::currentTestFailed())
        return;
    holdUpdateChecks(UpdateHold::Run, true);
    const auto letGo = qScopeGuard([] { holdUpdateChecks(UpdateHold::Run, false); });
    QTRY_COMPARE(stoppedAmong(family), family.size());
    ::kill(pid_t(family.first()), SIGKILL);
    QTRY_COMPARE_WITH_TIMEOUT(stoppedAmong(family), 0, 5000);
    QTRY_VERIFY_WITH_TIMEOUT(std::all_of(family.begin(), family.end(), gone), 20000);
}

int main(int argc, char** argv)
{
    if (ChildRole::of(argc, argv) == holderRole)
        return runHolder(argc, argv);
    QApplication app(argc, argv);
    TestUpdaterLaunch test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_updater_launch.moc"
