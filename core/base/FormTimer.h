// A timer with the behaviour the updater's check relies on: re-arming never moves a running deadline.
#pragma once

#include "core/base/Clock.h"

#include <QObject>
#include <chrono>

// Unlike QTimer, enabling an enabled timer or setting the interval it already has leaves the running
// countdown alone; a different interval restarts it, and enabling a disabled timer starts a full one.
// Ticks repeat while the timer is enabled. Time comes from Clock::current(), so tests drive it.
class FormTimer final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(FormTimer)
public:
    FormTimer(std::chrono::milliseconds interval, bool enabled, QObject* parent = nullptr);
    ~FormTimer() override;

    std::chrono::milliseconds interval() const { return m_interval; }
    bool isEnabled() const { return m_pending != 0; }

    void setInterval(std::chrono::milliseconds interval);
    void setEnabled(bool enabled);

Q_SIGNALS:
    void timeout();

private:
    void arm();
    void disarm();

    std::chrono::milliseconds m_interval;
    Clock::TimerId m_pending = 0;
};
