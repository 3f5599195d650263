// Time this process spent held back: stopped by the program that started it, so that a run the user
// waits for has the processors to itself. Waits that bound this process's own work count only the
// time it could run.
//
// The holder tells each hold's length, in milliseconds, as the value of a queued signal it sends
// while the process is still stopped; so the length is known before anything here runs again.
#pragma once

#include <chrono>
#include <sys/types.h>

namespace HeldBack {

// The signal that tells a hold's length.
int lengthSignal();

// Makes this process take the lengths it is told. Called first in main, before any thread starts:
// every thread then blocks the signal, and a length waits for total() to read it. A process started
// by startIdleProgram blocks it from its first instruction, so a length told before it got here waits
// too.
void listen();

// Every hold told so far, added up; zero in a process that does not listen.
std::chrono::milliseconds total();

// Holds the process group `group` leads: all of it stops (SIGSTOP, which reaches the browser's
// sandboxed processes too, each the first process of a namespace of its own), and the leader goes on
// at once if it refuses to be held.
void hold(pid_t group);
// Lets the group go on after `length` of hold, its leader told of it first if it was stopped.
void letGo(pid_t group, std::chrono::milliseconds length);

// The mark of a process that refuses to be held: it ignores the terminal's stop signal, SIGTSTP.
int refusalSignal();

// While one lives, this process refuses to be held (the rest of its group still stops): a box the
// user may be reading must stay answerable whatever runs elsewhere.
class Refusal
{
public:
    Refusal();
    ~Refusal();
    Refusal(const Refusal&) = delete;
    Refusal& operator=(const Refusal&) = delete;
};

// Tells the process `pid` that it was held for `length`. Only a process that blocks the signal is
// told, so that a program that does not listen is never ended by it. True when it was told.
bool tell(pid_t pid, std::chrono::milliseconds length);

} // namespace HeldBack
