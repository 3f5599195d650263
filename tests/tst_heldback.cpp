// Time held back: a started updater told how long it was stopped, and its calls waiting that
// much longer.
#include "common/Desktop.h"
#include "core/base/Clock.h"
#include "core/base/HeldBack.h"

#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QTest>
#include <csignal>
#include <pthread.h>
#include <unistd.h>

class TestHeldBack : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void timeHeldBackIsNoWaitOfTheProcess();
    void onlyAProgramThatListensIsToldItsHold_data();
    void onlyAProgramThatListensIsToldItsHold();
};

// A hold told while a call waits pushes the call back by as much; one told before it was asked for
// does not. The length is sent to this thread itself, which blocks it, as a started updater's
// threads all do.
void TestHeldBack::timeHeldBackIsNoWaitOfTheProcess()
{
    HeldBack::listen();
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

void TestHeldBack::onlyAProgramThatListensIsToldItsHold_data()
{
    QTest::addColumn<bool>("startedIdle");
    QTest::newRow("a program started for the background") << true;
    // The signal's default action would end it.
    QTest::newRow("a program started otherwise") << false;
}

void TestHeldBack::onlyAProgramThatListensIsToldItsHold()
{
    QFETCH(bool, startedIdle);
    QProcess plain;
    qint64 pid = 0;
    if (startedIdle) {
        pid = startIdleProgram(QStringLiteral("/bin/sleep"), {QStringLiteral("60")});
    } else {
        // As any other program would start it: with no signal blocked.
        plain.setChildProcessModifier([] {
            sigset_t none;
            sigemptyset(&none);
            ::sigprocmask(SIG_SETMASK, &none, nullptr);
        });
        plain.start(QStringLiteral("/bin/sleep"), {QStringLiteral("60")});
        QVERIFY(plain.waitForStarted());
        pid = plain.processId();
    }
    QVERIFY(pid > 0);
    const auto end = qScopeGuard([pid] { ::kill(pid_t(pid), SIGKILL); });
    // Until exec, the process is still this test's own copy, which blocks the signal too.
    QTRY_COMPARE(QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(pid)),
                 QStringLiteral("/usr/bin/sleep"));

    QCOMPARE(HeldBack::tell(pid_t(pid), std::chrono::milliseconds(1500)), startedIdle);
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    QVERIFY(status.open(QIODevice::ReadOnly));
    const QByteArray text = status.readAll();
    QVERIFY2(!text.contains("State:\tZ") && !text.contains("State:\tX"), text.constData());
    const qsizetype pendingAt = text.indexOf("ShdPnd:\t");
    QVERIFY(pendingAt >= 0);
    const qulonglong pending = text.sliced(pendingAt + 8, 16).toULongLong(nullptr, 16);
    QCOMPARE(bool((pending >> (HeldBack::lengthSignal() - 1)) & 1U), startedIdle);
}

QTEST_GUILESS_MAIN(TestHeldBack)

#include "tst_heldback.moc"
