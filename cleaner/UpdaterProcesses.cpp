#include "cleaner/UpdaterProcesses.h"

#include "common/CacheFolder.h"
#include "common/CloseChannel.h"
#include "common/Desktop.h"
#include "core/base/SharedNames.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>
#include <cerrno>
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

namespace {

// How long the close path waits for one updater to take the request and then to end.
constexpr int closeWaitMs = 3000;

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
    requestCloseByTitle(title, closeWaitMs);
    // One just started may not serve its channel yet: it is asked until it does or its time is up.
    reap();
    for (const Started& process : started()) {
        const QDeadlineTimer deadline(closeWaitMs);
        while (stillRunning(process) && !requestCloseOf(title, process.pid, closeWaitMs) &&
               !deadline.hasExpired())
            QThread::msleep(50);
        stillRunning(process, int(deadline.remainingTime()));
    }
    reap();
}

void endUpdateChecks()
{
    CerrarVentanaPorTitulo(SharedNames::updaterTitle());
    BorrarCacheActualizador();
}
