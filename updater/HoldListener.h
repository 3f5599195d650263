// The receiving side of the hold (common/BackgroundProgram.h sends it): the updater learns how long
// it was held, so that the bounds of its own work count only the time it could run, goes on by
// itself when the program that held it dies, and lets its whole group go once its check is over.
#pragma once

#include "core/base/Clock.h"

#include <QHash>
#include <chrono>

namespace HeldBack {

// Makes this process take the lengths it is told and installs the hold-aware clock. Called first in
// main, before any thread starts: every thread then blocks the length signal, and a length waits for
// total() to read it. A process started by startIdleProgram blocks it from its first instruction, so a
// length told before it got here waits too. A stop signal ignored by whoever started this process is
// its default again, or every hold would read as refused.
void listen();

// Every hold told so far, added up, and the one in force when the holder died; zero in a process
// that does not listen.
std::chrono::milliseconds total();

// From now on this process refuses every hold, and its whole group goes on: an updater whose check
// is over must be able to end, and its browser's processes end with it.
void letGoWhole();

// Time as the updater counts it: a delay runs on by as long as the process was held meanwhile.
class HoldAwareClock final : public Clock
{
public:
    void pause(std::chrono::milliseconds duration) override;
    TimerId callAfter(std::chrono::milliseconds delay, QObject* context,
                      std::function<void()> action) override;
    void cancel(TimerId id) override;

private:
    void arm(TimerId id, std::chrono::milliseconds wait, QObject* context, std::chrono::milliseconds held,
             std::chrono::steady_clock::time_point due, std::function<void()> action);

    TimerId m_lastId = 0;
    QHash<TimerId, TimerId> m_system; // each call's pending call on the system clock
};

} // namespace HeldBack
