// The check for a newer version as a small state machine: each step (the probe's answer, the
// loader, the page, a timer) is an event, and nothing in it waits on the thread that runs it.
#pragma once

#include "core/base/FormTimer.h"
#include "core/update/ConnectionProbe.h"
#include "core/update/FeedBrowser.h"

#include <QObject>
#include <QString>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>

// However the page behaves (a feed that drips, a page that never finishes loading, a browser that
// never starts), a check that has not come to its decision by then ends silently.
inline constexpr std::chrono::seconds checkDeadline{30};

class UpdateCheck final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(UpdateCheck)
public:
    // Asks whether the network is there; the answer comes later, and never once `context` is gone.
    using Probe = std::function<void(QObject* context, ProbeAnswer answer)>;

    enum class State
    {
        Idle,             // not begun
        Probing,          // the first probe is out
        WaitingForLoader, // Timer1 polls a loader that is still starting
        LoaderFailed,     // the failure has been reported; the deadline or a stop ends the check
        Loading,          // the browser exists and reads the feed; the result timer may run
        Ended             // decided, expired, offline at the start, or stopped: nothing more happens
    };
    Q_ENUM(State)

    // The deadline runs from here.
    UpdateCheck(FeedBrowser& browser, const QString& ownVersion, Probe probe = ComprobarConexion,
                QObject* parent = nullptr);

    // Probes the network; the check goes on when it answers.
    void begin();
    // Nothing of the check runs after this, a probe's late answer included; the window calls it when
    // it closes.
    void stop();

    State state() const { return m_state; }
    QString ownVersion() const { return m_ownVersion; }
    // The version the feed names once its text has been read; nothing until then, when the read
    // failed, or when the page held anything but a version.
    std::optional<QString> latestVersion() const { return m_latestVersion; }
    // True when a version was read and it names a later release than the own one.
    bool offersUpdate() const;

    bool browserRetryOn() const { return Timer1.isEnabled(); }
    // The result timer's interval while it runs; nothing while it is off.
    std::optional<std::chrono::milliseconds> resultTimer() const;

Q_SIGNALS:
    // The probe at the start found no network: the check ends without a word.
    void unreachable();
    // The loader failed; the message is for the user.
    void failureReported(const QString& message);
    // Time to compare; emitted once, every timer of the check being off by then.
    void resultDue();
    // The deadline passed before the decision: the check ends without a word.
    void expired();
    // The page's title changed; the window names itself anew.
    void pageTitleChanged();

private:
    enum class ProbeFor
    {
        Start,
        NavigationStarting,
        NavigationCompleted
    };
    struct AskedProbe
    {
        std::uint64_t id;
        ProbeFor purpose;
        std::optional<bool> answer;
    };

    void ask(ProbeFor purpose);
    void onProbeAnswer(std::uint64_t id, bool reachable);
    void takeAnswer(ProbeFor purpose, bool reachable);
    void startBrowser();
    void createBrowser();
    void reportLoaderFailure();
    void end();

    void Timer1Timer();
    void TimerActualizacionTimer();
    void onDeadline();
    void WVBrowserActualizacionNavigationStarting();
    void WVBrowserActualizacionNavigationCompleted();
    void WVBrowserActualizacionExecuteScriptCompleted(bool succeeded, const QString& text);

    FeedBrowser& m_browser;
    Probe m_probe;
    const QString m_ownVersion;
    std::optional<QString> m_latestVersion;
    State m_state = State::Idle;
    // The probes asked and not yet taken, oldest first, and what their attempts hang on: dropped at
    // the end, so a late answer finds nobody and its sockets close.
    std::deque<AskedProbe> m_asked;
    std::uint64_t m_lastProbe = 0;
    QObject* m_probing;
    // Timer1 polls a loader that is still starting, and only then; TimerActualizacion bounds the wait
    // for the page's text and then calls for the decision.
    FormTimer Timer1{std::chrono::milliseconds(100), false};
    FormTimer TimerActualizacion{std::chrono::milliseconds(5000), false};
    FormTimer m_deadline{checkDeadline, true};
};
