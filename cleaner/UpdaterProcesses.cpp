#include "cleaner/UpdaterProcesses.h"

#include "common/CacheFolder.h"
#include "common/CloseChannel.h"
#include "common/Desktop.h"
#include "core/base/HeldBack.h"
#include "core/base/SharedNames.h"

#include <QCoreApplication>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <optional>
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

namespace {

// How long the close path waits for all updaters, however many, to answer and to end; the close
// path asks twice, so a cleaner whose updaters keep silent closes within twice this.
constexpr int closeWaitMs = 2000;
// How long an updater that has been ended may take to be gone.
constexpr int endWaitMs = 1000;

// A started process, held by a process descriptor so that a recycled process id is never mistaken
// for it.
struct Started
{
    qint64 pid = 0;
    int fd = -1;
};

std::vector<Started>& started()
{
    static std::vector<Started> processes;
    return processes;
}

// The hold in force, if any: when it began, and whether a check was asked for during it.
struct Hold
{
    std::chrono::steady_clock::time_point since;
    bool checkDue = false;
};
std::optional<Hold>& hold()
{
    static std::optional<Hold> current;
    return current;
}

// True while the process runs; waits at most `timeoutMs` for it to end.
bool stillRunning(const Started& process, int timeoutMs = 0)
{
    pollfd ended{process.fd, POLLIN, 0};
    int ready;
    do
        ready = ::poll(&ended, 1, timeoutMs);
    while (ready < 0 && errno == EINTR);
    return ready == 0;
}

// Forgets the processes that have ended.
void reap()
{
    std::erase_if(started(), [](const Started& process) {
        if (stillRunning(process))
            return false;
        ::close(process.fd);
        return true;
    });
}

// Lets every held updater go on; each one that was really stopped is first told for how long.
void letGo()
{
    if (!hold())
        return;
    const auto length =
        std::chrono::ceil<std::chrono::milliseconds>(std::chrono::steady_clock::now() - hold()->since);
    // While the descriptor says the updater is still there, its id cannot have gone to another
    // process, nor its group's.
    for (const Started& process : started()) {
        if (stillRunning(process))
            HeldBack::letGo(pid_t(process.pid), length);
    }
}

} // namespace

QString updaterExecutablePath()
{
    return QCoreApplication::applicationDirPath() + u'/' + SharedNames::updaterExecutable();
}

void EjecutarActualizador()
{
    if (hold()) {
        hold()->checkDue = true;
        return;
    }
    reap();
    if (!started().empty())
        return;
    const qint64 pid = startProgram(updaterExecutablePath());
    if (pid <= 0)
        return;
    const int fd = int(::syscall(SYS_pidfd_open, pid_t(pid), 0));
    if (fd >= 0)
        started().push_back({pid, fd});
}

void holdUpdateChecks(bool holding)
{
    if (holding == hold().has_value())
        return;
    if (holding) {
        reap();
        hold() = Hold{std::chrono::steady_clock::now()};
        for (const Started& process : started()) {
            if (stillRunning(process))
                HeldBack::hold(pid_t(process.pid));
        }
        return;
    }
    letGo();
    const bool checkDue = hold()->checkDue;
    hold().reset();
    if (checkDue)
        EjecutarActualizador();
}

void CerrarVentanaPorTitulo(const QString& title)
{
    // A held updater could not answer; and no check asked for before the close is started after it.
    letGo();
    if (hold())
        hold() = Hold{std::chrono::steady_clock::now()};
    reap();
    QList<StartedUpdater> own;
    for (const Started& process : started())
        own.append({process.pid, process.fd});
    requestCloseByTitle(title, closeWaitMs, own);
    // One of ours still running has not answered, or not ended, in time: it is ended here, so that
    // nothing of it still uses its browser data folder when that is removed.
    for (const Started& process : started()) {
        if (stillRunning(process)) {
            ::syscall(SYS_pidfd_send_signal, process.fd, SIGKILL, nullptr, 0);
            stillRunning(process, endWaitMs);
        }
    }
    reap();
}

void endUpdateChecks()
{
    CerrarVentanaPorTitulo(SharedNames::updaterTitle());
    BorrarCacheActualizador();
}
