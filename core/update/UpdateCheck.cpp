#include "core/update/UpdateCheck.h"

#include "core/update/VersionCompare.h"

#include <algorithm>

namespace {

const QString pageTextScript = QStringLiteral("document.body.innerText");

} // namespace

UpdateCheck::UpdateCheck(FeedBrowser& browser, const QString& ownVersion, Probe probe, QObject* parent)
    : QObject(parent), m_browser(browser), m_probe(std::move(probe)), m_ownVersion(ownVersion),
      m_probing(new QObject(this))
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
    connect(&m_browser, &FeedBrowser::documentTitleChanged, this, &UpdateCheck::pageTitleChanged);
}

void UpdateCheck::begin()
{
    if (m_state != State::Idle)
        return;
    m_state = State::Probing;
    ask(ProbeFor::Start);
}

void UpdateCheck::stop()
{
    end();
}

bool UpdateCheck::offersUpdate() const
{
    if (!m_latestVersion)
        return false;
    const std::optional<int> order = compareVersions(*m_latestVersion, m_ownVersion);
    return order && *order > 0;
}

std::optional<std::chrono::milliseconds> UpdateCheck::resultTimer() const
{
    if (!TimerActualizacion.isEnabled())
        return std::nullopt;
    return TimerActualizacion.interval();
}

void UpdateCheck::ask(ProbeFor purpose)
{
    const std::uint64_t id = ++m_lastProbe;
    m_asked.push_back({id, purpose, std::nullopt});
    m_probe(m_probing, [this, id](bool reachable) { onProbeAnswer(id, reachable); });
}

void UpdateCheck::onProbeAnswer(std::uint64_t id, bool reachable)
{
    const auto asked = std::find_if(m_asked.begin(), m_asked.end(),
                                    [id](const AskedProbe& probe) { return probe.id == id; });
    if (asked == m_asked.end())
        return;
    asked->answer = reachable;
    // Answers are taken in the order the probes were asked, as if each had been waited for: a
    // navigation's start is never judged after its completion.
    while (m_state != State::Ended && !m_asked.empty() && m_asked.front().answer) {
        const AskedProbe taken = m_asked.front();
        m_asked.pop_front();
        takeAnswer(taken.purpose, *taken.answer);
    }
}

void UpdateCheck::takeAnswer(ProbeFor purpose, bool reachable)
{
    switch (purpose) {
    case ProbeFor::Start:
        if (reachable) {
            startBrowser();
        } else {
            end();
            Q_EMIT unreachable();
        }
        break;
    case ProbeFor::NavigationStarting:
        // Without network the page may never complete; this bounds the wait.
        if (!reachable) {
            TimerActualizacion.setInterval(std::chrono::milliseconds(5000));
            TimerActualizacion.setEnabled(true);
        }
        break;
    case ProbeFor::NavigationCompleted:
        // The script's answer comes later; it has this long to arrive before the decision.
        if (reachable) {
            TimerActualizacion.setInterval(std::chrono::milliseconds(1000));
            TimerActualizacion.setEnabled(true);
        }
        break;
    }
}

void UpdateCheck::startBrowser()
{
    switch (m_browser.loaderState()) {
    case FeedBrowser::LoaderState::Failed:
        reportLoaderFailure();
        break;
    case FeedBrowser::LoaderState::Ready:
        createBrowser();
        break;
    case FeedBrowser::LoaderState::Starting:
        // Enabling the running timer leaves its countdown alone.
        m_state = State::WaitingForLoader;
        Timer1.setEnabled(true);
        break;
    }
}

void UpdateCheck::createBrowser()
{
    m_state = State::Loading;
    Timer1.setEnabled(false);
    m_browser.createBrowser();
}

void UpdateCheck::reportLoaderFailure()
{
    // Polling a loader that has failed can never succeed; the deadline ends the check.
    m_state = State::LoaderFailed;
    Timer1.setEnabled(false);
    Q_EMIT failureReported(m_browser.loaderError());
}

void UpdateCheck::end()
{
    m_state = State::Ended;
    Timer1.setEnabled(false);
    TimerActualizacion.setEnabled(false);
    m_deadline.setEnabled(false);
    m_asked.clear();
    // Later, since an attempt may be the one answering now.
    if (m_probing) {
        m_probing->deleteLater();
        m_probing = nullptr;
    }
}

// Runs only while the loader is starting: every way out of that state turns Timer1 off.
void UpdateCheck::Timer1Timer()
{
    startBrowser();
}

void UpdateCheck::TimerActualizacionTimer()
{
    // The decision is the user's from here: a question on screen is never taken away by the deadline.
    end();
    Q_EMIT resultDue();
}

void UpdateCheck::onDeadline()
{
    end();
    Q_EMIT expired();
}

void UpdateCheck::WVBrowserActualizacionNavigationStarting()
{
    if (m_state == State::Loading)
        ask(ProbeFor::NavigationStarting);
}

void UpdateCheck::WVBrowserActualizacionNavigationCompleted()
{
    if (m_state != State::Loading)
        return;
    m_browser.executeScript(pageTextScript);
    ask(ProbeFor::NavigationCompleted);
}

void UpdateCheck::WVBrowserActualizacionExecuteScriptCompleted(bool succeeded, const QString& text)
{
    if (m_state != State::Loading)
        return;
    m_latestVersion = succeeded ? versionIn(text) : std::nullopt;
}
