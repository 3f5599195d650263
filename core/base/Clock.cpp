#include "core/base/Clock.h"

#include "core/base/HeldBack.h"

#include <QDeadlineTimer>
#include <QHash>
#include <QPointer>
#include <QThread>
#include <QTimer>

namespace {

class SystemClock final : public Clock
{
public:
    void pause(std::chrono::milliseconds duration) override
    {
        QThread::msleep(static_cast<unsigned long>(duration.count()));
    }

    TimerId callAfter(std::chrono::milliseconds delay, QObject* context,
                      std::function<void()> action) override
    {
        auto* timer = new QTimer(context);
        timer->setSingleShot(true);
        const TimerId id = ++m_lastId;
        m_timers.insert(id, timer);
        // Time the process spent held back is none of its own waiting: the delay runs on by as much.
        QObject::connect(timer, &QTimer::timeout, timer,
                         [this, id, timer, held = HeldBack::total(), due = QDeadlineTimer(delay),
                          action = std::move(action)]() mutable {
                             if (const auto heldNow = HeldBack::total(); heldNow > held) {
                                 due += (heldNow - held).count();
                                 held = heldNow;
                                 if (!due.hasExpired()) {
                                     timer->start(std::chrono::milliseconds(due.remainingTime()));
                                     return;
                                 }
                             }
                             m_timers.remove(id);
                             timer->deleteLater();
                             action();
                         });
        timer->start(delay);
        return id;
    }

    void cancel(TimerId id) override
    {
        // Stopped at once: a deferred delete waits for the outer event loop, and a modal box's
        // inner loop would still let the timer fire.
        if (QTimer* timer = m_timers.take(id)) {
            timer->stop();
            timer->deleteLater();
        }
    }

private:
    TimerId m_lastId = 0;
    QHash<TimerId, QPointer<QTimer>> m_timers;
};

Clock* installed = nullptr;

} // namespace

Clock& Clock::current()
{
    static SystemClock system;
    return installed ? *installed : system;
}

void Clock::install(Clock* clock)
{
    installed = clock;
}
