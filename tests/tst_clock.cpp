// The system clock behind the time seam.
#include "core/base/Clock.h"

#include <QEventLoop>
#include <QTest>
#include <QTimer>

class TestClock : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void cancelledCallNeverRunsInAnInnerLoop();
};

// The system clock itself: a modal box's inner event loop must not run a call cancelled before it.
void TestClock::cancelledCallNeverRunsInAnInnerLoop()
{
    QObject context;
    bool ran = false;
    const Clock::TimerId id =
        Clock::current().callAfter(std::chrono::milliseconds(1), &context, [&ran] { ran = true; });
    Clock::current().cancel(id);
    QEventLoop inner;
    QTimer::singleShot(30, &inner, &QEventLoop::quit);
    inner.exec();
    QVERIFY(!ran);
}

QTEST_GUILESS_MAIN(TestClock)

#include "tst_clock.moc"
