// The check for a newer version: when the browser is created, when the page is read, when to decide.
#pragma once

#include "ConnectionProbe.h"
#include "FeedBrowser.h"
#include "FormTimer.h"

#include <QObject>
#include <QString>
#include <functional>

class UpdateCheck : public QObject
{
    Q_OBJECT
public:
    using Probe = std::function<bool()>;

    explicit UpdateCheck(FeedBrowser& browser, Probe probe = ComprobarConexion, QObject* parent = nullptr);

    // Probes the network and, when it answers, starts the browser. False when the check ends here.
    bool begin();
    // Nothing of the check runs after this; the window calls it when it closes.
    void stop();

    // The window's two timers: Timer1 retries the creation of the browser until the loader is ready,
    // TimerActualizacion bounds the wait for the page's text and then calls for the decision.
    FormTimer Timer1{100, true};
    FormTimer TimerActualizacion{5000, false};

Q_SIGNALS:
    // The page's text, or the script failure text; it replaces the latest version held so far.
    void latestVersionRead(const QString& text);
    // The loader failed; the message is for the user.
    void failureReported(const QString& message);
    // Time to compare; emitted once, the result timer being off by then.
    void resultDue();

private:
    void startBrowser();
    void Timer1Timer();
    void onResultTimer();
    void WVBrowserActualizacionNavigationStarting();
    void WVBrowserActualizacionNavigationCompleted();
    void WVBrowserActualizacionExecuteScriptCompleted(bool succeeded, const QString& text);

    FeedBrowser& m_browser;
    Probe m_probe;
};
