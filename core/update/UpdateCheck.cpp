#include "core/update/UpdateCheck.h"

#include "core/base/TextUtils.h"
#include "core/update/VersionCompare.h"

namespace {
const QString pageTextScript = QStringLiteral("document.body.innerText");
const QString scriptFailureText = QStringLiteral("Error al leer el archivo");
} // namespace

UpdateCheck::UpdateCheck(FeedBrowser& browser, const QString& ownVersion, Probe probe, QObject* parent)
    : QObject(parent), m_browser(browser), m_probe(std::move(probe)), m_ownVersion(ownVersion),
      m_latestVersion(ownVersion)
{
    connect(&Timer1, &FormTimer::timeout, this, &UpdateCheck::Timer1Timer);
    connect(&TimerActualizacion, &FormTimer::timeout, this, &UpdateCheck::TimerActualizacionTimer);
    connect(&m_deadline, &FormTimer::timeout, this, &UpdateCheck::onDeadline);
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
    m_deadline.setEnabled(false);
}

bool UpdateCheck::offersUpdate() const
{
    if (m_latestVersion == m_ownVersion)
        return false;
    // Text that is no version (a failed script, an error page) is no news either.
    const std::optional<int> order = compareVersions(m_latestVersion, m_ownVersion);
    return order && *order > 0;
}

std::optional<std::chrono::milliseconds> UpdateCheck::resultTimer() const
{
    if (!TimerActualizacion.isEnabled())
        return std::nullopt;
    return TimerActualizacion.interval();
}

void UpdateCheck::startBrowser()
{
    switch (m_browser.loaderState()) {
    case FeedBrowser::LoaderState::Failed:
        // Timer1 keeps polling a loader that will never be ready, until the deadline.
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

void UpdateCheck::TimerActualizacionTimer()
{
    // The decision is the user's from here: a question on screen is never taken away by the deadline.
    stop();
    Q_EMIT resultDue();
}

void UpdateCheck::onDeadline()
{
    stop();
    Q_EMIT expired();
}

void UpdateCheck::WVBrowserActualizacionNavigationStarting()
{
    // Without network the page may never complete; this bounds the wait.
    if (!m_probe()) {
        TimerActualizacion.setInterval(std::chrono::milliseconds(5000));
        TimerActualizacion.setEnabled(true);
    }
}

void UpdateCheck::WVBrowserActualizacionNavigationCompleted()
{
    m_browser.executeScript(pageTextScript);
    // The script's answer comes later; it has this long to arrive before the decision.
    if (m_probe()) {
        TimerActualizacion.setInterval(std::chrono::milliseconds(1000));
        TimerActualizacion.setEnabled(true);
    }
}

void UpdateCheck::WVBrowserActualizacionExecuteScriptCompleted(bool succeeded, const QString& text)
{
    m_latestVersion = succeeded ? text : scriptFailureText;
}
