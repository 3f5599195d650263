#include "cleaner/UpdaterProcesses.h"

#include "common/CacheFolder.h"
#include "common/CloseChannel.h"
#include "common/Desktop.h"
#include "core/base/SharedNames.h"

#include <QCoreApplication>
#include <cerrno>
#include <csignal>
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

} // namespace

QString updaterExecutablePath()
{
    return QCoreApplication::applicationDirPath() + u'/' + SharedNames::updaterExecutable();
}

void EjecutarActualizador()
{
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

void CerrarVentanaPorTitulo(const QString& title)
{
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
