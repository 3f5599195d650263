#include "core/base/Clock.h"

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
        // Ids start at 1; FormTimer takes 0 as no pending call.
        const TimerId id = ++m_lastId;
        m_timers.insert(id, timer);
        // The entry goes first, so cancelling this id inside the action does nothing.
        QObject::connect(timer, &QTimer::timeout, timer, [this, id, timer, action = std::move(action)] {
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
    // A timer deleted with its context reads as null here, so cancel skips it.
    QHash<TimerId, QPointer<QTimer>> m_timers;
};

Clock* installed = nullptr;

} // namespace

Clock& Clock::system()
{
    static SystemClock clock;
    return clock;
}

Clock& Clock::current()
{
    return installed ? *installed : system();
}

void Clock::install(Clock* clock)
{
    // Not owned: the clock must stay alive while installed.
    installed = clock;
}
