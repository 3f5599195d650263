#include "core/base/HeldBack.h"

#include <QByteArray>
#include <QFile>
#include <algorithm>
#include <atomic>
#include <csignal>
#include <fcntl.h>
#include <sys/signalfd.h>
#include <unistd.h>

namespace {

// Read by total() in whatever thread asks; -1 until listen().
std::atomic<int> lengths{-1};
std::atomic<long long> heldMs{0};

// A thread that does not block the signal (one that unblocked it on its own) takes the length here
// instead of ending the process.
void takeLength(int, siginfo_t* info, void*)
{
    heldMs.fetch_add(info->si_value.sival_int, std::memory_order_relaxed);
}

// Whether /proc says `signal` is in `pid`'s signal set `field` ("SigBlk", "SigIgn").
bool inSignalSet(pid_t pid, const char* field, int signal)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return false;
    const QByteArray name = QByteArray(field) + ':';
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (!line.startsWith(name))
            continue;
        bool ok = false;
        const qulonglong mask = line.sliced(name.size()).trimmed().toULongLong(&ok, 16);
        return ok && (mask >> (signal - 1)) & 1U;
    }
    return false;
}

// Whether /proc says `pid` is stopped now.
bool isStopped(pid_t pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray text = stat.read(512);
    const qsizetype nameEnd = text.lastIndexOf(')');
    return nameEnd >= 0 && text.size() > nameEnd + 2 && text[nameEnd + 2] == 'T';
}

} // namespace

namespace HeldBack {

int lengthSignal()
{
    // Far from the low real-time signals that the C library and the browser's own code take.
    return SIGRTMAX - 3;
}

void hold(pid_t group)
{
    // Not SIGTSTP alone: the first process of a PID namespace ignores every signal it has no handler
    // for, SIGSTOP from outside excepted. Stopped, the leader reads the same whatever it does next.
    if (::kill(-group, SIGSTOP) == 0 && inSignalSet(group, "SigIgn", refusalSignal()))
        ::kill(group, SIGCONT);
}

void letGo(pid_t group, std::chrono::milliseconds length)
{
    if (isStopped(group))
        tell(group, length);
    ::kill(-group, SIGCONT);
}

int refusalSignal()
{
    return SIGTSTP;
}

namespace {
int refusals = 0;
}

Refusal::Refusal()
{
    if (refusals++ == 0)
        ::signal(refusalSignal(), SIG_IGN);
}

Refusal::~Refusal()
{
    if (--refusals == 0)
        ::signal(refusalSignal(), SIG_DFL);
}

void listen()
{
    if (lengths.load() >= 0)
        return;
    struct sigaction action
    {
    };
    action.sa_sigaction = takeLength;
    action.sa_flags = SA_SIGINFO | SA_RESTART;
    ::sigaction(lengthSignal(), &action, nullptr);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, lengthSignal());
    ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
    lengths.store(::signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC));
}

std::chrono::milliseconds total()
{
    const int fd = lengths.load();
    if (fd >= 0) {
        signalfd_siginfo told{};
        while (::read(fd, &told, sizeof told) == ssize_t(sizeof told))
            heldMs.fetch_add(told.ssi_int, std::memory_order_relaxed);
    }
    return std::chrono::milliseconds(heldMs.load(std::memory_order_relaxed));
}

bool tell(pid_t pid, std::chrono::milliseconds length)
{
    if (length.count() <= 0 || !inSignalSet(pid, "SigBlk", lengthSignal()))
        return false;
    sigval value{};
    value.sival_int = int(std::min<long long>(length.count(), 0x7fffffff));
    return ::sigqueue(pid, lengthSignal(), value) == 0;
}

} // namespace HeldBack
