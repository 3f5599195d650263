// A run of the list started from the window: the engine works on a thread of its own so the window
// stays alive, what the run has to say comes back to the window one step at a time, in order, and a
// run that lasts shows its progress and can be stopped.
#pragma once

#include "Clock.h"
#include "DeletionEngine.h"

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <atomic>
#include <functional>
#include <memory>

class QThread;
class QWidget;
class RunProgressWindow;

class WindowRun final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(WindowRun)
public:
    struct Progress
    {
        QString title;                                           // the progress window's caption
        std::function<QString(const DeletionEngine&)> countText; // "so many elements so far"
    };

    // Runs before the progress window shows, and between its refreshes.
    static constexpr std::chrono::milliseconds progressDelay{500};
    static constexpr std::chrono::milliseconds refreshInterval{50};

    WindowRun(QWidget* window, QStringList lines, Progress progress);
    ~WindowRun() override;

    // Starts `work` on the worker thread with the run's engine; finished() follows its end.
    void start(std::function<void(DeletionEngine&)> work);

    // From the worker: runs `step` on the window's thread and waits until it has run (a box has been
    // answered). Once the run is abandoned, steps are dropped.
    void onWindowThread(const std::function<void()>& step);

    // Asks the engine to stop after the entry in hand.
    void stop();
    // Stops, drops what the run would still show, and keeps the window's thread going until the
    // worker has ended. For leaving the program in the middle of a run.
    void abandon();

    bool isRunning() const;
    bool wasAbandoned() const { return m_abandoned; }

Q_SIGNALS:
    void finished();

private:
    void showProgress();
    void refreshProgress();

    QWidget* m_window;
    QStringList m_lines;
    Progress m_progress;
    DeletionEngine m_engine;
    QThread* m_thread = nullptr;
    QPointer<RunProgressWindow> m_progressWindow;
    Clock::TimerId m_progressTimer = 0;
    std::atomic<bool> m_abandoned{false};
};
