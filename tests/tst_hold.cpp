// The hold between the cleaner and the programs it starts in the background, both sides: who is told
// a hold's length, what a box's refusal leaves behind, how long the held program counts it was held,
// and that nothing stays stopped once the check is over or its holder has died.
#include "common/BackgroundProgram.h"
#include "common/Dialogs.h"
#include "core/base/Clock.h"
#include "core/base/ProcessStatus.h"
#include "tests/support/ChildRole.h"
#include "tests/support/DialogAnswerer.h"
#include "tests/support/RaisedPriority.h"
#include "updater/HoldListener.h"

#include <QApplication>
#include <QDir>
#include <QProcess>
#include <QScopeGuard>
#include <QTest>
#include <atomic>
#include <csignal>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// A program that listens for holds, as the updater does, with one process of its own started, as
// the updater starts its browser's. With "refuse" it shows a box, so to speak, until SIGUSR1, and
// then its check is over.
const QByteArray listenerRole("listener");
// Starts a listener in the background, holds it when told so on its input, and waits to be ended.
const QByteArray holderRole("holder");
// Blocks the length signal on its main thread only, as a careless program might.
const QByteArray mainThreadOnlyRole("blocks-on-main-thread-only");
// Takes the length signal with a handler of its own.
const QByteArray handlerRole("handles-the-signal");

void startSleeper()
{
    if (::fork() == 0) {
        ::execl("/bin/sleep", "sleep", "600", static_cast<char*>(nullptr));
        ::_exit(127);
    }
}

int runListener(const QStringList& arguments)
{
    HeldBack::listen();
    startSleeper();
    if (arguments.value(0) == QStringLiteral("refuse")) {
        sigset_t usr1;
        sigemptyset(&usr1);
        sigaddset(&usr1, SIGUSR1);
        ::pthread_sigmask(SIG_BLOCK, &usr1, nullptr);
        {
            const HeldBack::Refusal boxOnScreen;
            int taken = 0;
            ::sigwait(&usr1, &taken);
        }
        HeldBack::letGoWhole();
    }
    for (;;)
        ::pause();
}

int runHolder(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const ChildRole::Pipes test = ChildRole::keepPipesToOneself();
    const qint64 pid = startIdleProgram(QCoreApplication::applicationFilePath(),
                                        {QStringLiteral("--child-role"), QString::fromLatin1(listenerRole)});
    std::fprintf(test.out, "%lld\n", static_cast<long long>(pid));
    std::fflush(test.out);
    char line[16];
    while (std::fgets(line, sizeof line, test.in)) {
        HeldBack::hold(pid_t(pid));
        std::fprintf(test.out, "held\n");
        std::fflush(test.out);
    }
    return 0;
}

void* pauseForever(void*)
{
    for (;;)
        ::pause();
}

std::atomic<bool> secondThreadRuns{false};

void* runSecondThread(void*)
{
    secondThreadRuns = true;
    return pauseForever(nullptr);
}

int runMainThreadOnly()
{
    // The second thread starts with nothing blocked; only then does the main thread block. A new
    // thread blocks everything until it first runs, so it is waited for.
    pthread_t thread;
    sigset_t none;
    sigemptyset(&none);
    ::pthread_sigmask(SIG_SETMASK, &none, nullptr);
    ::pthread_create(&thread, nullptr, runSecondThread, nullptr);
    while (!secondThreadRuns)
        ::sched_yield();
    sigset_t length;
    sigemptyset(&length);
    sigaddset(&length, HeldBack::lengthSignal());
    ::pthread_sigmask(SIG_BLOCK, &length, nullptr);
    std::printf("ready\n");
    std::fflush(stdout);
    pauseForever(nullptr);
    return 0;
}

void ignoreLength(int) {}

int runHandler()
{
    sigset_t none;
    sigemptyset(&none);
    ::pthread_sigmask(SIG_SETMASK, &none, nullptr);
    ::signal(HeldBack::lengthSignal(), ignoreLength);
    std::printf("ready\n");
    std::fflush(stdout);
    pauseForever(nullptr);
    return 0;
}

QList<qint64> groupOf(qint64 leader)
{
    QList<qint64> members;
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool isPid = false;
        const qint64 pid = entry.toLongLong(&isPid);
        if (!isPid)
            continue;
        const std::optional<ProcessStatus> status = ProcessStatus::of(pid_t(pid));
        if (status && status->group == leader && status->state != 'Z')
            members.append(pid);
    }
    return members;
}

qsizetype stoppedAmong(const QList<qint64>& processes)
{
    return std::count_if(processes.begin(), processes.end(), [](qint64 pid) {
        const std::optional<ProcessStatus> status = ProcessStatus::of(pid_t(pid));
        return status && status->isStopped();
    });
}

bool pendingLength(qint64 pid)
{
    const std::optional<ProcessStatus> status = ProcessStatus::of(pid_t(pid));
    return status && ProcessStatus::has(status->pendingForProcess, HeldBack::lengthSignal());
}

QByteArray readLine(QProcess& process)
{
    while (!process.canReadLine() && process.waitForReadyRead(10000)) {
    }
    return process.readLine().trimmed();
}

struct sigaction disposition()
{
    struct sigaction now
    {
    };
    ::sigaction(HeldBack::refusalSignal(), nullptr, &now);
    return now;
}

void takeStop(int) {}

} // namespace

class TestHold : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();

    void anInheritedIgnoredStopIsResetByListening();
    void timeHeldBackIsNoWaitOfTheProcess();
    void onlyAProgramThatCannotBeEndedIsTold_data();
    void onlyAProgramThatCannotBeEndedIsTold();
    void aRefusalLeavesWhatItFound_data();
    void aRefusalLeavesWhatItFound();
    void aBoxRefusesTheHoldWhileItIsOpen();
    void aProgramWhoseCheckIsOverLetsItsWholeGroupGo();
    void aHolderThatDiesLeavesNothingStopped();

private:
    bool m_stopIgnoredBeforeListening = false;
};

void TestHold::initTestCase()
{
    // As a launcher that ignores the terminal's stop signal leaves it to what it starts.
    ::signal(HeldBack::refusalSignal(), SIG_IGN);
    m_stopIgnoredBeforeListening = disposition().sa_handler == SIG_IGN;
    HeldBack::listen();
}

void TestHold::anInheritedIgnoredStopIsResetByListening()
{
    QVERIFY(m_stopIgnoredBeforeListening);
    QVERIFY(disposition().sa_handler == SIG_DFL);
}

// A hold told while a call waits pushes the call back by as much; one told before it was asked for
// does not. The length is sent to this thread itself, which blocks it, as a started updater's
// threads all do; the clock is the one listening installed.
void TestHold::timeHeldBackIsNoWaitOfTheProcess()
{
    QObject context;
    bool waitingRan = false;
    bool laterRan = false;
    const auto before = HeldBack::total();
    const Clock::TimerId waiting =
        Clock::current().callAfter(std::chrono::milliseconds(0), &context, [&] { waitingRan = true; });
    sigval value{};
    value.sival_int = 600000;
    QCOMPARE(::pthread_sigqueue(::pthread_self(), HeldBack::lengthSignal(), value), 0);
    QCOMPARE(HeldBack::total() - before, std::chrono::milliseconds(600000));
    Clock::current().callAfter(std::chrono::milliseconds(0), &context, [&] { laterRan = true; });
    QTRY_VERIFY(laterRan);
    // Both were due at once; only the one that waited through the hold waits on.
    QVERIFY(!waitingRan);
    Clock::current().cancel(waiting);
}

void TestHold::onlyAProgramThatCannotBeEndedIsTold_data()
{
    QTest::addColumn<QByteArray>("how"); // "idle", "plain", or a child role
    QTest::addColumn<bool>("told");
    QTest::newRow("a program started for the background: every thread blocks it")
        << QByteArray("idle") << true;
    // The signal's default action would end it.
    QTest::newRow("a program started otherwise") << QByteArray("plain") << false;
    QTest::newRow("a program that blocks it on its main thread only") << mainThreadOnlyRole << false;
    QTest::newRow("a program with a handler for it") << handlerRole << true;
}

void TestHold::onlyAProgramThatCannotBeEndedIsTold()
{
    QFETCH(QByteArray, how);
    QFETCH(bool, told);
    QProcess plain;
    qint64 pid = 0;
    if (how == "idle") {
        pid = startIdleProgram(QStringLiteral("/bin/sleep"), {QStringLiteral("60")});
    } else {
        // As any other program would start it: with no signal blocked.
        plain.setChildProcessModifier([] {
            sigset_t none;
            sigemptyset(&none);
            ::sigprocmask(SIG_SETMASK, &none, nullptr);
        });
        if (how == "plain") {
            plain.setProgram(QStringLiteral("/bin/sleep"));
            plain.setArguments({QStringLiteral("60")});
        } else {
            ChildRole::prepare(plain, how);
        }
        plain.start();
        QVERIFY(plain.waitForStarted());
        pid = plain.processId();
        if (how != "plain")
            QCOMPARE(readLine(plain), QByteArray("ready"));
    }
    QVERIFY(pid > 0);
    const auto end = qScopeGuard([pid] { ::kill(pid_t(pid), SIGKILL); });
    if (how == "idle" || how == "plain") {
        // Until exec, the process is still this test's own copy, which blocks the signal too.
        QTRY_COMPARE(QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(pid)),
                     QStringLiteral("/usr/bin/sleep"));
    }

    QCOMPARE(HeldBack::tell(pid_t(pid), 1500), told);
    const std::optional<ProcessStatus> status = ProcessStatus::of(pid_t(pid));
    QVERIFY(status);
    QVERIFY2(status->state != 'Z' && status->state != 'X', "the length ended the program");
    if (how == "idle")
        QVERIFY(pendingLength(pid));
}

void TestHold::aRefusalLeavesWhatItFound_data()
{
    QTest::addColumn<int>("found"); // 0 the default, 1 ignored, 2 a handler
    QTest::newRow("the default") << 0;
    QTest::newRow("ignored already") << 1;
    QTest::newRow("a handler") << 2;
}

void TestHold::aRefusalLeavesWhatItFound()
{
    QFETCH(int, found);
    const auto restore = qScopeGuard([] { ::signal(HeldBack::refusalSignal(), SIG_DFL); });
    ::signal(HeldBack::refusalSignal(), found == 0 ? SIG_DFL : found == 1 ? SIG_IGN : takeStop);
    const auto before = disposition().sa_handler;
    {
        const HeldBack::Refusal box;
        QVERIFY(disposition().sa_handler == SIG_IGN);
        {
            const HeldBack::Refusal nested;
            QVERIFY(disposition().sa_handler == SIG_IGN);
        }
        QVERIFY(disposition().sa_handler == SIG_IGN);
    }
    QVERIFY(disposition().sa_handler == before);
}

// Every box refuses the hold by itself, in a program that listens: no caller can forget it.
void TestHold::aBoxRefusesTheHoldWhileItIsOpen()
{
    DialogAnswerer answerer;
    bool refusedWhileOpen = false;
    answerer.answerAfter(QStringLiteral("Aceptar"),
                         [&refusedWhileOpen] { refusedWhileOpen = disposition().sa_handler == SIG_IGN; });
    showPlainMessage(QStringLiteral("Un aviso"));
    QCOMPARE(answerer.shown().size(), 1);
    QVERIFY(refusedWhileOpen);
    QVERIFY(disposition().sa_handler == SIG_DFL);
}

// A program with a box on screen refuses the hold while the rest of its group stops; once its check
// is over its whole group goes on, and any later hold lets the whole group go at once.
void TestHold::aProgramWhoseCheckIsOverLetsItsWholeGroupGo()
{
    const qint64 pid = startIdleProgram(
        QCoreApplication::applicationFilePath(),
        {QStringLiteral("--child-role"), QString::fromLatin1(listenerRole), QStringLiteral("refuse")});
    QVERIFY(pid > 0);
    const auto end = qScopeGuard([pid] { ::kill(-pid_t(pid), SIGKILL); });
    const RaisedPriority raised(pid);
    QTRY_COMPARE_WITH_TIMEOUT(groupOf(pid).size(), 2, 30000);
    QTRY_VERIFY(ProcessStatus::has(ProcessStatus::of(pid_t(pid)).value_or(ProcessStatus{}).ignored,
                                   HeldBack::refusalSignal()));
    const QList<qint64> family = groupOf(pid);

    HeldBack::hold(pid_t(pid));
    QTRY_COMPARE(stoppedAmong(family), 1); // the sleeper; the one with the box goes on
    QVERIFY(!ProcessStatus::of(pid_t(pid))->isStopped());
    ::kill(pid_t(pid), SIGUSR1); // the box is answered
    QTRY_COMPARE(stoppedAmong(family), 0);

    HeldBack::hold(pid_t(pid));
    QTRY_COMPARE(stoppedAmong(family), 0);
    QCOMPARE(groupOf(pid).size(), 2);
}

// The program that held a group dies, here under a reaper in its own session, where the kernel sends
// no SIGHUP and SIGCONT: the held program goes on by itself and lets its group go.
void TestHold::aHolderThatDiesLeavesNothingStopped()
{
    QCOMPARE(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    QList<qint64> family;
    // Adopted here, they are reaped here; only they, so that no child of a QProcess is taken from it.
    const auto notReaper = qScopeGuard([&family] {
        ::prctl(PR_SET_CHILD_SUBREAPER, 0);
        for (const qint64 pid : std::as_const(family))
            ::waitpid(pid_t(pid), nullptr, 0);
    });
    QProcess holder;
    ChildRole::prepare(holder, holderRole);
    holder.start();
    QVERIFY(holder.waitForStarted());
    const qint64 pid = readLine(holder).toLongLong();
    QVERIFY(pid > 0);
    const auto end = qScopeGuard([pid] { ::kill(-pid_t(pid), SIGKILL); });
    const RaisedPriority raised(pid);
    QTRY_COMPARE_WITH_TIMEOUT(groupOf(pid).size(), 2, 30000);
    family = groupOf(pid);

    holder.write("hold\n");
    QCOMPARE(readLine(holder), QByteArray("held"));
    QTRY_COMPARE(stoppedAmong(family), family.size());
    holder.kill();
    QVERIFY(holder.waitForFinished());
    QTRY_COMPARE(stoppedAmong(family), 0);
    QCOMPARE(groupOf(pid).size(), 2);
}

int main(int argc, char** argv)
{
    const QByteArray role = ChildRole::of(argc, argv);
    if (role == listenerRole)
        return runListener(ChildRole::argumentsOf(argc, argv));
    if (role == holderRole)
        return runHolder(argc, argv);
    if (role == mainThreadOnlyRole)
        return runMainThreadOnly();
    if (role == handlerRole)
        return runHandler();
    QApplication app(argc, argv);
    TestHold test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_hold.moc"
