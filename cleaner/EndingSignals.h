// The signals that end a program from outside (SIGTERM from a session's logout, SIGINT from a
// terminal, SIGHUP from a closed terminal), heard in the event loop instead of ending the window
// on the spot, which would leave its held updaters stopped.
#pragma once

#include <QObject>

class QSocketNotifier;

class EndingSignals final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(EndingSignals)
public:
    // While it lives, these signals are heard; one at most is alive.
    explicit EndingSignals(QObject* parent = nullptr);
    ~EndingSignals() override;

Q_SIGNALS:
    // One of the signals came; `signal` is its number.
    void received(int signal);

private:
    void take();

    QSocketNotifier* m_notifier = nullptr;
};
