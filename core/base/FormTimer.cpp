#include "core/base/FormTimer.h"

#include <utility>

FormTimer::FormTimer(std::chrono::milliseconds interval, bool enabled, QObject* parent)
    : QObject(parent), m_interval(interval)
{
    if (enabled)
        arm();
}

FormTimer::~FormTimer()
{
    disarm();
}

void FormTimer::setInterval(std::chrono::milliseconds interval)
{
    if (interval == m_interval)
        return;
    m_interval = interval;
    if (isEnabled()) {
        disarm();
        arm();
    }
}

void FormTimer::setEnabled(bool enabled)
{
    if (enabled == isEnabled())
        return;
    if (enabled)
        arm();
    else
        disarm();
}

void FormTimer::arm()
{
    m_pending = Clock::current().callAfter(m_interval, this, [this] {
        // The next tick is armed before the handlers run, so a handler that disables the timer
        // cancels it, as with a repeating timer.
        arm();
        Q_EMIT timeout();
    });
}

void FormTimer::disarm()
{
    if (m_pending != 0)
        Clock::current().cancel(std::exchange(m_pending, 0));
}
