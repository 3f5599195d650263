/*
 * Keeps time as a plain count of milliseconds from zero, with the pending calls in a multimap
 * sorted by due time. callAfter() files a call under now plus its delay, and advance() takes calls
 * from the front, setting the time to each one's due moment before running it.
 */
#include "tests/support/ManualClock.h"

#include <algorithm>

ManualClock::ManualClock()
{
    Clock::install(this);
}

ManualClock::~ManualClock()
{
    Clock::install(nullptr);
}

void ManualClock::pause(std::chrono::milliseconds duration)
{
    m_paused += duration;
}

Clock::TimerId ManualClock::callAfter(std::chrono::milliseconds delay, QObject* context,
                                      std::function<void()> action)
{
    const TimerId id = ++m_lastId;
    // A negative delay counts as zero; the call still waits for the next advance().
    m_calls.emplace(m_now + std::max(delay, std::chrono::milliseconds(0)),
                    Call{id, context, std::move(action)});
    return id;
}

void ManualClock::cancel(TimerId id)
{
    std::erase_if(m_calls, [id](const auto& entry) { return entry.second.id == id; });
}

void ManualClock::advance(std::chrono::milliseconds step)
{
    const std::chrono::milliseconds target = m_now + step;
    // The front is looked up afresh on each turn: in advance(10) from 0, a call due at 5 that arms
    // another for 3 later sees it run at 8.
    while (!m_calls.empty() && m_calls.begin()->first <= target) {
        auto next = m_calls.begin();
        m_now = std::max(m_now, next->first);
        Call call = std::move(next->second);
        // Taken out before it runs, because the action may itself arm, cancel or advance and so
        // change the map.
        m_calls.erase(next);
        // A call whose context has been destroyed is dropped without running.
        if (call.context)
            call.action();
    }
    // A call may have moved the clock further itself (a box answered later, inside the call).
    m_now = std::max(m_now, target);
}
