// A clock the test moves forward by hand: pending calls run in due order, and pauses take no time.
#pragma once

#include "core/base/Clock.h"

#include <QPointer>
#include <map>

class ManualClock final : public Clock
{
public:
    // Installs itself for its lifetime.
    ManualClock();
    ~ManualClock() override;
    Q_DISABLE_COPY(ManualClock)

    void pause(std::chrono::milliseconds duration) override;
    TimerId callAfter(std::chrono::milliseconds delay, QObject* context,
                      std::function<void()> action) override;
    void cancel(TimerId id) override;

    // Moves time forward, running every call that falls due on the way, calls armed meanwhile included.
    void advance(std::chrono::milliseconds step);
    std::chrono::milliseconds now() const { return m_now; }
    // All that pause() was asked to wait, in total.
    std::chrono::milliseconds paused() const { return m_paused; }
    int pendingCalls() const { return int(m_calls.size()); }

private:
    struct Call
    {
        TimerId id;
        QPointer<QObject> context;
        std::function<void()> action;
    };

    std::chrono::milliseconds m_now{0};
    std::chrono::milliseconds m_paused{0};
    TimerId m_lastId = 0;
    std::multimap<std::chrono::milliseconds, Call> m_calls;
};
