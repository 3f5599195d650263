#include "WindowRun.h"

#include "RunProgressWindow.h"
#include "TextUtils.h"

#include <QEventLoop>
#include <QSemaphore>
#include <QThread>
#include <QWidget>

WindowRun::WindowRun(QWidget* window, QStringList lines, Progress progress)
    : QObject(window), m_window(window), m_lines(std::move(lines)), m_progress(std::move(progress))
{
}

WindowRun::~WindowRun()
{
    Clock::current().cancel(m_progressTimer);
    m_abandoned = true;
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
        Clock::current().cancel(m_progressTimer);
        m_thread->deleteLater();
        m_thread = nullptr;
        // Gone before the summary shows, which would otherwise keep it on screen under its box.
        if (m_progressWindow) {
            m_progressWindow->hide();
            m_progressWindow->deleteLater();
        }
        Q_EMIT finished();
    });
    m_progressTimer = Clock::current().callAfter(progressDelay, this, [this] { showProgress(); });
    m_thread->start();
}

void WindowRun::onWindowThread(const std::function<void()>& step)
{
    // Not a blocking queued call: an abandoned run must be able to end while a step waits.
    const auto taken = std::make_shared<QSemaphore>();
    QMetaObject::invokeMethod(
        this,
        [this, step, taken] {
            if (!m_abandoned)
                step();
            taken->release();
        },
        Qt::QueuedConnection);
    while (!taken->tryAcquire(1, 50)) {
        if (m_abandoned)
            return;
    }
}

void WindowRun::stop()
{
    m_engine.requestStop();
}

void WindowRun::abandon()
{
    m_abandoned = true;
    stop();
    if (!isRunning())
        return;
    // The worker may be waiting for this thread to take a step: the loop takes it (and drops it).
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
    m_progressWindow->showProgress(m_progress.countText(m_engine), path);
    m_progressTimer = Clock::current().callAfter(refreshInterval, this, [this] { refreshProgress(); });
}
