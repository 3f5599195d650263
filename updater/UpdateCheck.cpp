#include "UpdateCheck.h"

namespace {
const QString pageTextScript = QStringLiteral("document.body.innerText");
const QString scriptFailureText = QStringLiteral("Error al leer el archivo");
} // namespace

UpdateCheck::UpdateCheck(FeedBrowser& browser, Probe probe, QObject* parent)
    : QObject(parent), m_browser(browser), m_probe(std::move(probe))
{
    connect(&Timer1, &FormTimer::timeout, this, &UpdateCheck::Timer1Timer);
    connect(&TimerActualizacion, &FormTimer::timeout, this, &UpdateCheck::onResultTimer);
    connect(&m_browser, &FeedBrowser::navigationStarting, this,
            &UpdateCheck::WVBrowserActualizacionNavigationStarting);
    connect(&m_browser, &FeedBrowser::navigationCompleted, this,
            &UpdateCheck::WVBrowserActualizacionNavigationCompleted);
    connect(&m_browser, &FeedBrowser::scriptCompleted, this,
            &UpdateCheck::WVBrowserActualizacionExecuteScriptCompleted);
}

bool UpdateCheck::begin()
{
    if (!m_probe()) {
        // Timer1 runs from creation; left on, it could still create the browser on the way out.
        stop();
        return false;
    }
    startBrowser();
    return true;
}

void UpdateCheck::stop()
{
    Timer1.setEnabled(false);
    TimerActualizacion.setEnabled(false);
}

void UpdateCheck::startBrowser()
{
    switch (m_browser.loaderState()) {
    case FeedBrowser::LoaderState::Failed:
        // Timer1 keeps polling a loader that will never be ready; the window waits to be closed.
        Q_EMIT failureReported(m_browser.loaderError());
        break;
    case FeedBrowser::LoaderState::Ready:
        m_browser.createBrowser();
        break;
    case FeedBrowser::LoaderState::Starting:
        Timer1.setEnabled(true);
        break;
    }
}

void UpdateCheck::Timer1Timer()
{
    Timer1.setEnabled(false);
    if (m_browser.loaderState() == FeedBrowser::LoaderState::Ready)
        m_browser.createBrowser();
    else
        Timer1.setEnabled(true);
}

void UpdateCheck::onResultTimer()
{
    TimerActualizacion.setEnabled(false);
    Q_EMIT resultDue();
}

void UpdateCheck::WVBrowserActualizacionNavigationStarting()
{
    // Without network the page may never complete; this bounds the wait.
    if (!m_probe()) {
        TimerActualizacion.setInterval(5000);
        TimerActualizacion.setEnabled(true);
    }
}

void UpdateCheck::WVBrowserActualizacionNavigationCompleted()
{
    m_browser.executeScript(pageTextScript);
    // The script's answer comes later; it has this long to arrive before the decision.
    if (m_probe()) {
        TimerActualizacion.setInterval(1000);
        TimerActualizacion.setEnabled(true);
    }
}

void UpdateCheck::WVBrowserActualizacionExecuteScriptCompleted(bool succeeded, const QString& text)
{
    Q_EMIT latestVersionRead(succeeded ? text : scriptFailureText);
}
