// A timer with the behaviour the updater's check relies on: re-arming never moves a running deadline.
#pragma once

#include <QObject>
#include <QTimer>

// Unlike QTimer, enabling an enabled timer or setting the interval it already has leaves the running
// countdown alone; a different interval restarts it, and enabling a disabled timer starts a full one.
// Ticks repeat while the timer is enabled.
class FormTimer : public QObject
{
    Q_OBJECT
public:
    FormTimer(int intervalMs, bool enabled, QObject* parent = nullptr);

    int interval() const { return m_timer.interval(); }
    bool isEnabled() const { return m_timer.isActive(); }
    // Milliseconds until the next tick, or -1 when disabled.
    int remainingTime() const { return m_timer.remainingTime(); }

    void setInterval(int intervalMs);
    void setEnabled(bool enabled);

Q_SIGNALS:
    void timeout();

private:
    QTimer m_timer;
};
