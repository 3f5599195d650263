// A run of the list started from the window: the engine works on a thread of its own so the window
// stays alive, what the run has to say comes back to the window one step at a time, in order, and a
// run that lasts shows its progress and can be stopped.
//
// At every moment one thing takes the user's input. A box that is open (the run's own, the close
// question, the About window) keeps it: the progress window waits to appear, the run's next box waits
// to open and its end waits to be announced until no box is open. While the progress window shows,
// it is the modal window, and the boxes of the run open over it and belong to it.
#pragma once

#include "core/base/Clock.h"
#include "core/deletion/DeletionEngine.h"

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>

class QSemaphore;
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
        std::function<QString(const DeletionEngine&)> countText; // "so many files and folders so far"
    };

    // A run this short shows no progress window.
    static constexpr std::chrono::milliseconds progressDelay{500};
    // The run's beat: the progress window is refreshed at most this often, and only when a number
    // changed; a waiting box or the end is looked at again.
    static constexpr std::chrono::milliseconds refreshInterval{100};

    WindowRun(QWidget* window, QStringList lines, Progress progress);
    ~WindowRun() override;

    // Starts `work` on the worker thread with the run's engine; finished() follows its end.
    void start(std::function<void(DeletionEngine&)> work);

    // From the worker: runs `step` (which shows a box) on the window's thread once no other box is
    // open, and waits until it has run. A stop answers the step's box with its default button, or
    // drops a step that has not run yet; once the run is abandoned, the worker waits no longer.
    void onWindowThread(const std::function<void()>& step);

    // Asks the engine to stop after the entry in hand.
    void stop();
    // Stops, drops what the run would still show, and keeps the window's thread going until the
    // worker has ended. For leaving the program in the middle of a run.
    void abandon();

    bool isRunning() const;
    bool wasAbandoned() const { return m_abandoned; }

Q_SIGNALS:
    // The worker has ended and no box is open: what the run has to say last can be shown. At once
    // when the run was abandoned.
    void finished();

private:
    struct WaitingStep
    {
        std::function<void()> step;
        std::shared_ptr<QSemaphore> taken;
    };

    void beat();
    void takeWaitingStep();
    void dropWaitingStep();
    void announceEnd();
    // Another window than the progress window takes the input: a box, a question, the About window.
    bool anotherWindowTakesInput() const;
    void showProgress();
    void refreshProgress();

    QWidget* m_window;
    QStringList m_lines;
    Progress m_progress;
    DeletionEngine m_engine;
    QThread* m_thread = nullptr;
    QPointer<RunProgressWindow> m_progressWindow;
    Clock::TimerId m_beat = 0;
    Clock::TimerId m_progressTimer = 0;
    bool m_progressDue = false;
    bool m_workerEnded = false;
    bool m_announced = false;
    std::optional<WaitingStep> m_waiting;
    // While a step's box is open, its depth among the open boxes.
    int m_stepBoxDepth = -1;
    QString m_shownCount;
    QString m_shownPath;
    DeletionEngine::Planned m_shownPlanned;
    std::atomic<bool> m_abandoned{false};
};
