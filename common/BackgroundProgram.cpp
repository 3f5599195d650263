#include "common/BackgroundProgram.h"

#include "core/base/ProcessStatus.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QProcess>
#include <algorithm>
#include <csignal>
#include <linux/ioprio.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// Runs in the new process between fork and exec, so only system calls. Failures are ignored: a
// program at normal priority, or one that cannot be held back, still does its work.
void becomeBackground()
{
    // A session, and so a process group, of its own: a stop sent to the group holds back the program
    // and all it starts. Not the starter's session: should the starter die while they are stopped, the
    // kernel would send the orphaned group SIGHUP, which ends the browser's processes (they take the
    // signal's default again). Instead, the starter's death continues the program, whoever adopts it
    // (init, or a reaper in the starter's session, where the kernel sends nothing), and the program's
    // own listener lets the rest of its group go.
    ::setsid();
    ::prctl(PR_SET_PDEATHSIG, SIGCONT);
    // Outside the terminal's foreground group, reading or writing the terminal would stop the program.
    ::signal(SIGTTIN, SIG_IGN);
    ::signal(SIGTTOU, SIG_IGN);
    // A hold's length told before the program listens waits for it instead of ending it.
    sigset_t lengths;
    sigemptyset(&lengths);
    sigaddset(&lengths, HeldBack::lengthSignal());
    ::sigprocmask(SIG_BLOCK, &lengths, nullptr);
    ::setpriority(PRIO_PROCESS, 0, 19);
    const sched_param parameters{};
    ::sched_setscheduler(0, SCHED_IDLE, &parameters);
    ::syscall(SYS_ioprio_set, IOPRIO_WHO_PROCESS, 0, IOPRIO_PRIO_VALUE(IOPRIO_CLASS_IDLE, 0));
}

bool refuses(pid_t pid)
{
    const std::optional<ProcessStatus> status = ProcessStatus::of(pid);
    return status && ProcessStatus::has(status->ignored, HeldBack::refusalSignal());
}

} // namespace

qint64 startIdleProgram(const QString& program, const QStringList& arguments, ProgramEnded ended)
{
    // QProcess::startDetached never runs a child modifier, so the process is a child of ours, reaped
    // by its QProcess once it ends. Waiting for its start would make the window wait on a process
    // that runs only when the processors have nothing else to do.
    if (!QFileInfo(program).isExecutable())
        return 0;
    auto* process = new QProcess(QCoreApplication::instance());
    process->setProgram(program);
    process->setArguments(arguments);
    process->setProcessChannelMode(QProcess::ForwardedChannels);
    process->setInputChannelMode(QProcess::ForwardedInputChannel);
    process->setChildProcessModifier(becomeBackground);
    QObject::connect(process, &QProcess::finished, process,
                     [process, ended](int exitCode, QProcess::ExitStatus status) {
                         process->deleteLater();
                         if (ended)
                             ended(exitCode, status == QProcess::NormalExit);
                     });
    QObject::connect(process, &QProcess::errorOccurred, process, [process](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart)
            process->deleteLater();
    });
    process->start();
    const qint64 pid = process->processId();
    if (pid <= 0) {
        process->deleteLater();
        return 0;
    }
    // The new process may not have made its session yet: a hold that comes at once stops it alone
    // (see hold), as making its group from here would keep it from making its session.
    return pid;
}

namespace HeldBack {

int lengthSignal()
{
    // Far from the low real-time signals that the C library and the browser's own code take.
    return SIGRTMAX - 3;
}

int holdBeganValue(std::chrono::steady_clock::time_point when)
{
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count();
    return -1 - int(ms & ((1LL << 30) - 1));
}

int refusalSignal()
{
    return SIGTSTP;
}

void hold(pid_t group)
{
    // Not SIGTSTP alone: the first process of a PID namespace ignores every signal it has no handler
    // for, SIGSTOP from outside excepted. Stopped, the leader reads the same whatever it does next.
    if (::kill(-group, SIGSTOP) != 0 && ::kill(group, SIGSTOP) != 0)
        return;
    if (refuses(group))
        ::kill(group, SIGCONT);
    else
        tell(group, holdBeganValue(std::chrono::steady_clock::now()));
}

void letGo(pid_t group, std::chrono::milliseconds length)
{
    const std::optional<ProcessStatus> leader = ProcessStatus::of(group);
    if (leader && leader->isStopped())
        tell(group, int(std::clamp<long long>(length.count(), 1, 0x7fffffff)));
    ::kill(-group, SIGCONT);
    // Held before it made its group, the process itself.
    if (leader && leader->group != group)
        ::kill(group, SIGCONT);
}

bool tell(pid_t pid, int value)
{
    if (!signalIsSafeFor(pid, lengthSignal()))
        return false;
    sigval told{};
    told.sival_int = value;
    return ::sigqueue(pid, lengthSignal(), told) == 0;
}

namespace {
bool refusalsEnabled = false;
int refusals = 0;
struct sigaction found
{
};
} // namespace

Refusal::Refusal() : m_marks(refusalsEnabled)
{
    if (!m_marks || refusals++ > 0)
        return;
    struct sigaction ignore
    {
    };
    ignore.sa_handler = SIG_IGN;
    ::sigaction(refusalSignal(), &ignore, &found);
}

Refusal::~Refusal()
{
    if (m_marks && --refusals == 0)
        ::sigaction(refusalSignal(), &found, nullptr);
}

void Refusal::enable()
{
    refusalsEnabled = true;
}

} // namespace HeldBack
