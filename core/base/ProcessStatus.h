// What /proc tells of a process: its state, its parent and group, and its signal sets. The one reader
// of /proc/PID/status for both programs and their tests.
#pragma once

#include <QList>
#include <chrono>
#include <optional>
#include <sys/types.h>

struct ProcessStatus
{
    char state = 0;      // 'R', 'S', 'T' (stopped), 'Z', ...
    pid_t parent = 0;    // as this process sees it
    pid_t group = 0;     // the process group, as this process sees it
    quint64 blocked = 0; // the thread's own mask: for a process, its main thread's
    quint64 ignored = 0;
    quint64 caught = 0; // a handler is installed
    quint64 pendingForProcess = 0;

    // The status of `pid` (of its thread `thread` when given); nothing once it has gone.
    static std::optional<ProcessStatus> of(pid_t pid, pid_t thread = 0);
    // The threads of `pid` now.
    static QList<pid_t> threadsOf(pid_t pid);
    // The processor time `pid` has had so far, its own and the kernel's for it (/proc/PID/stat).
    static std::chrono::milliseconds processorTimeOf(pid_t pid);

    static bool has(quint64 set, int signal) { return signal > 0 && (set >> (signal - 1)) & 1U; }
    bool isStopped() const { return state == 'T' || state == 't'; }
};

// Whether `signal` sent to `pid` waits for it, or is taken by a handler, rather than ending it: a
// handler is installed, or every thread blocks it (a process-directed signal goes to any thread that
// does not).
bool signalIsSafeFor(pid_t pid, int signal);
