#include "cleaner/WindowRun.h"

#include "cleaner/RunProgressWindow.h"
#include "common/Dialogs.h"
#include "core/base/SharedNames.h"
#include "core/base/TextUtils.h"
#include "core/listfile/ListLock.h"

#include <QApplication>
#include <QEventLoop>
#include <QFile>
#include <QSemaphore>
#include <QThread>
#include <QWidget>
#include <utility>

WindowRun::WindowRun(QWidget* window, QStringList lines, Progress progress)
    : QObject(window), m_window(window), m_lines(std::move(lines)), m_progress(std::move(progress))
{
    // The window always runs the list it saves, where it saves it.
    m_engine.setRunFiles(QFile::encodeName(SharedNames::listFileName()).toStdString(),
                         QFile::encodeName(ListLock::folder()).toStdString());
}

WindowRun::~WindowRun()
{
    Clock::current().cancel(m_beat);
    Clock::current().cancel(m_progressTimer);
    m_abandoned = true;
    dropWaitingStep();
    if (m_thread) {
        m_engine.requestStop();
        m_thread->wait();
    }
    delete m_progressWindow;
}

void WindowRun::start(std::function<void(DeletionEngine&)> work)
{
    m_thread = QThread::create([this, work = std::move(work)] { work(m_engine); });
    connect(m_thread, &QThread::finished, this, [this] {
        m_thread->deleteLater();
        m_thread = nullptr;
        m_workerEnded = true;
        Clock::current().cancel(m_progressTimer);
        // Gone before the summary shows, which would otherwise keep it on screen under its box.
        if (m_progressWindow) {
            m_progressWindow->hide();
            m_progressWindow->deleteLater();
        }
        announceEnd();
    });
    m_progressTimer = Clock::current().callAfter(progressDelay, this, [this] {
        m_progressDue = true;
        beat();
    });
    m_beat = Clock::current().callAfter(refreshInterval, this, [this] { beat(); });
    m_thread->start();
}

void WindowRun::beat()
{
    Clock::current().cancel(m_beat);
    m_beat = 0;
    if (m_announced)
        return;
    if (m_workerEnded) {
        announceEnd();
    } else {
        if (m_progressDue && !m_progressWindow && !anotherWindowTakesInput())
            showProgress();
        refreshProgress();
        takeWaitingStep();
    }
    if (!m_announced && !m_beat)
        m_beat = Clock::current().callAfter(refreshInterval, this, [this] { beat(); });
}

void WindowRun::onWindowThread(const std::function<void()>& step)
{
    // Not a blocking queued call: an abandoned run must be able to end while a step waits.
    const auto taken = std::make_shared<QSemaphore>();
    QMetaObject::invokeMethod(
        this,
        [this, step, taken] {
            m_waiting = WaitingStep{step, taken};
            takeWaitingStep();
        },
        Qt::QueuedConnection);
    while (!taken->tryAcquire(1, 50)) {
        if (m_abandoned)
            return;
    }
}

void WindowRun::takeWaitingStep()
{
    if (!m_waiting)
        return;
    if (m_abandoned || m_engine.stopRequested()) {
        dropWaitingStep();
        return;
    }
    // The beat comes back to it once the box in the way is answered.
    if (anotherWindowTakesInput())
        return;
    const WaitingStep waiting = std::move(*m_waiting);
    m_waiting.reset();
    m_stepBoxDepth = openBoxCount();
    waiting.step();
    m_stepBoxDepth = -1;
    waiting.taken->release();
}

void WindowRun::dropWaitingStep()
{
    if (m_waiting) {
        m_waiting->taken->release();
        m_waiting.reset();
    }
}

void WindowRun::announceEnd()
{
    if (m_announced)
        return;
    // The summary must not open beside a question the user has not answered yet.
    if (!m_abandoned && anotherWindowTakesInput())
        return;
    m_announced = true;
    Clock::current().cancel(m_beat);
    m_beat = 0;
    Q_EMIT finished();
}

bool WindowRun::anotherWindowTakesInput() const
{
    const QWidget* modal = QApplication::activeModalWidget();
    return (modal && modal != m_progressWindow && modal->isVisible()) || openBoxCount() > 0;
}

void WindowRun::stop()
{
    m_engine.requestStop();
    dropWaitingStep();
    // A worker waiting for its box goes on as if the box had been answered.
    if (m_stepBoxDepth >= 0)
        answerBoxWithDefault(m_stepBoxDepth);
}

void WindowRun::abandon()
{
    m_abandoned = true;
    stop();
    if (!isRunning()) {
        // Ended already, its end held back by the box that has just been answered.
        announceEnd();
        return;
    }
    QEventLoop waiting;
    connect(this, &WindowRun::finished, &waiting, &QEventLoop::quit);
    waiting.exec();
}

bool WindowRun::isRunning() const
{
    return m_thread != nullptr;
}

void WindowRun::showProgress()
{
    m_progressWindow = new RunProgressWindow(m_progress.title, m_window);
    connect(m_progressWindow, &RunProgressWindow::stopRequested, this, &WindowRun::stop);
    m_shownCount.clear();
    m_shownPath.clear();
    m_shownPlanned = {};
    refreshProgress();
    m_progressWindow->show();
}

void WindowRun::refreshProgress()
{
    if (!m_progressWindow)
        return;
    const std::size_t line = m_engine.lineInHand();
    const QString path =
        line < std::size_t(m_lines.size()) ? trimControl(m_lines[qsizetype(line)]) : QString();
    const QString count = m_progress.countText(m_engine);
    const DeletionEngine::Planned planned = m_engine.plannedSoFar();
    // A label set to the text it has still repaints; the run is not slowed by showing nothing new.
    if (count == m_shownCount && path == m_shownPath && planned.done == m_shownPlanned.done &&
        planned.total == m_shownPlanned.total)
        return;
    m_shownCount = count;
    m_shownPath = path;
    m_shownPlanned = planned;
    m_progressWindow->showProgress(count, path, planned);
}
