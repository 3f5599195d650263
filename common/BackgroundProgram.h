// Programs started in the background, and the sending side of the hold that keeps them off the
// processors while the user waits for a run. The program that is held hears of it through
// updater/HoldListener.h; the two agree on the signals below.
#pragma once

#include <QString>
#include <QStringList>
#include <chrono>
#include <functional>
#include <sys/types.h>

// How a started program ended: its exit code, and whether it exited at all (rather than being killed).
using ProgramEnded = std::function<void(int exitCode, bool exited)>;

// Starts a program in a session and process group of its own, at idle processor and disk priority, which
// everything it starts inherits, so background work never takes time or disk from the window; the
// group's id is the returned process id, so the whole group can be held. Returns at once, before the
// program has run a single instruction of its own; a program that then fails to start ends like one
// that has run. `ended` runs in this thread once it has ended. Returns 0 when it could not be started.
qint64 startIdleProgram(const QString& program, const QStringList& arguments = {}, ProgramEnded ended = {});

namespace HeldBack {

// The signal that tells a held program of its holds. Its value is a hold's length in milliseconds
// once the hold is over, and below 0 when a hold has just
// stopped it: -(1 + the monotonic clock in milliseconds, modulo 2^30), so that a program whose holder
// died can tell how long it was held.
int lengthSignal();
int holdBeganValue(std::chrono::steady_clock::time_point when);

// The mark of a program that refuses to be held: it ignores the terminal's stop signal, SIGTSTP.
int refusalSignal();

// Holds the process group `group` leads: all of it stops (SIGSTOP, which reaches the browser's
// sandboxed processes too, each the first process of a namespace of its own), and the leader goes on
// at once if it refuses to be held.
void hold(pid_t group);
// Lets the group go on after `length` of hold, its leader told of it first if it is there and was
// stopped. A group whose leader has ended is let go all the same: what it started must not stay
// stopped.
void letGo(pid_t group, std::chrono::milliseconds length);

// Tells the process `pid` the value `value` of the length signal, only when that cannot end it (see
// signalIsSafeFor). True when it was told.
bool tell(pid_t pid, int value);

// While one lives in a program that listens for holds, that program refuses to be held (the rest of
// its group still stops): a box the user may be reading must stay answerable whatever runs
// elsewhere. Every box of common/Dialogs takes one. In any other program it does nothing.
class Refusal
{
public:
    Refusal();
    ~Refusal();
    Refusal(const Refusal&) = delete;
    Refusal& operator=(const Refusal&) = delete;

    // Called by the listening side once: from then on, a Refusal marks the process.
    static void enable();

private:
    bool m_marks = false;
};

} // namespace HeldBack
