#include "common/Desktop.h"

#include "core/base/HeldBack.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QFileInfo>
#include <QProcess>
#include <QUrl>
#include <csignal>
#include <linux/ioprio.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {
ProgramStarter& programStarter()
{
    static ProgramStarter starter;
    return starter;
}

// Runs in the new process between fork and exec, so only system calls. Failures are ignored: a
// program at normal priority, or one that cannot be held back, still does its work.
void becomeBackground()
{
    // A process group of its own, in the starter's session: a stop sent to the group holds back the
    // program and all it starts, and should the starter end while they are stopped, the kernel lets
    // them go on (a group left without its parent's session gets SIGHUP and SIGCONT).
    ::setpgid(0, 0);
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
} // namespace

bool openAddress(const QString& address)
{
    return QDesktopServices::openUrl(QUrl(address));
}

qint64 startProgram(const QString& program, const QStringList& arguments)
{
    if (programStarter())
        return programStarter()(program, arguments);
    return startIdleProgram(program, arguments);
}

qint64 startIdleProgram(const QString& program, const QStringList& arguments)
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
    QObject::connect(process, &QProcess::finished, process, &QObject::deleteLater);
    QObject::connect(process, &QProcess::errorOccurred, process, [process](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart)
            process->deleteLater();
    });
    process->start();
    const qint64 pid = process->processId();
    if (pid <= 0) {
        process->deleteLater();
        return pid;
    }
    // The new process may not have made its group yet; made here as well, the group is there for a
    // hold that comes at once. Once the program runs, this fails harmlessly.
    ::setpgid(pid_t(pid), pid_t(pid));
    return pid;
}

void setProgramStarter(ProgramStarter starter)
{
    programStarter() = std::move(starter);
}
