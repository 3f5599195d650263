/*
 * Forwards a repeating QTimer's ticks, its setters skipping calls that would needlessly restart
 * the countdown.
 */
#include "FormTimer.h"

FormTimer::FormTimer(int intervalMs, bool enabled, QObject* parent) : QObject(parent)
{
    m_timer.setTimerType(Qt::PreciseTimer);
    m_timer.setInterval(intervalMs);
    connect(&m_timer, &QTimer::timeout, this, &FormTimer::timeout);
    if (enabled)
        m_timer.start();
}

void FormTimer::setInterval(int intervalMs)
{
    // With 5000 ms set and 2000 left, setting 5000 again still ticks in 2000.
    if (intervalMs == m_timer.interval())
        return;
    m_timer.setInterval(intervalMs); // QTimer restarts a running countdown with the new interval
}

void FormTimer::setEnabled(bool enabled)
{
    // QTimer's start() would restart an active countdown.
    if (enabled == m_timer.isActive())
        return;
    if (enabled)
        m_timer.start();
    else
        m_timer.stop();
}
