// The check for a newer version: when the browser is created, when the page is read, when to decide.
#pragma once

#include "core/base/FormTimer.h"
#include "core/update/ConnectionProbe.h"
#include "core/update/FeedBrowser.h"

#include <QObject>
#include <QString>
#include <chrono>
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
    using Probe = std::function<bool()>;

    // The deadline runs from here.
    UpdateCheck(FeedBrowser& browser, const QString& ownVersion, Probe probe = ComprobarConexion,
                QObject* parent = nullptr);

    // Probes the network and, when it answers, starts the browser. False when the check ends here.
    bool begin();
    // Nothing of the check runs after this; the window calls it when it closes.
    void stop();

    QString ownVersion() const { return m_ownVersion; }
    // The page's text once read, or the script failure text; until then the own version, so a feed
    // never read offers nothing.
    QString latestVersion() const { return m_latestVersion; }
    // True when the latest version names a later release than the own one.
    bool offersUpdate() const;

    bool browserRetryOn() const { return Timer1.isEnabled(); }
    // The result timer's interval while it runs; nothing while it is off.
    std::optional<std::chrono::milliseconds> resultTimer() const;

Q_SIGNALS:
    // The loader failed; the message is for the user.
    void failureReported(const QString& message);
    // Time to compare; emitted once, every timer of the check being off by then.
    void resultDue();
    // The deadline passed before the decision: the check ends without a word.
    void expired();

private:
    void startBrowser();
    void Timer1Timer();
    void TimerActualizacionTimer();
    void onDeadline();
    void WVBrowserActualizacionNavigationStarting();
    void WVBrowserActualizacionNavigationCompleted();
    void WVBrowserActualizacionExecuteScriptCompleted(bool succeeded, const QString& text);

    FeedBrowser& m_browser;
    Probe m_probe;
    const QString m_ownVersion;
    QString m_latestVersion;
    // Timer1 retries the creation of the browser until the loader is ready; TimerActualizacion
    // bounds the wait for the page's text and then calls for the decision.
    FormTimer Timer1{std::chrono::milliseconds(100), true};
    FormTimer TimerActualizacion{std::chrono::milliseconds(5000), false};
    FormTimer m_deadline{checkDeadline, true};
};
