// Time as both programs see it: the system's by default, driven by hand in tests so they never sleep.
#pragma once

#include <QObject>
#include <chrono>
#include <functional>

class Clock
{
public:
    using TimerId = quint64;

    virtual ~Clock() = default;

    // Blocks the calling thread.
    virtual void pause(std::chrono::milliseconds duration) = 0;
    // Runs `action` once, after `delay`, in `context`'s thread, unless cancelled first or `context`
    // is gone by then.
    virtual TimerId callAfter(std::chrono::milliseconds delay, QObject* context,
                              std::function<void()> action) = 0;
    // Forgets a pending call; an unknown or spent id is ignored.
    virtual void cancel(TimerId id) = 0;

    // The clock in use; a test installs its own and removes it with nullptr.
    static Clock& current();
    // The system's own time, whatever is installed.
    static Clock& system();
    static void install(Clock* clock);
};
