// The close request from the cleaner to running updaters, addressed by the updater's title.
#pragma once

#include "common/LocalChannel.h"

#include <QList>
#include <QObject>
#include <QString>

// Serving end: one per running updater. It accepts the single request "close" and nothing else;
// closeRequested() is emitted for it, and the asker is released once the handler has returned. A
// peer that sends anything else, or nothing for a while, is disconnected.
class CloseChannelServer : public QObject
{
    Q_OBJECT
public:
    explicit CloseChannelServer(const QString& title, QObject* parent = nullptr);
    ~CloseChannelServer() override;

    bool isListening() const { return m_channel.isListening(); }
    QString path() const { return m_channel.fullServerName(); }

Q_SIGNALS:
    void closeRequested();

private:
    void onReceived(QLocalSocket* peer, const QByteArray& sent, bool ended);

    GuardedChannel m_channel;
};

// An updater this process started: its channel is asked again until it serves, and the round
// also waits for the process to end, which the descriptor `ended` (a pidfd) tells by being readable.
struct StartedUpdater
{
    qint64 pid = 0;
    int ended = -1;
};

// Asking end: asks every updater serving `title`, and each of `started`, to close, all at once, and
// waits, handling events but no user input so that the window still paints, until each has answered
// that its close path ran and each of `started` has ended, or until `deadlineMs` have passed in all,
// whatever the number of channels found. Only that answer counts: a peer that hangs up or keeps
// silent has not closed. Returns how many answered.
int requestCloseByTitle(const QString& title, int deadlineMs = 2000,
                        const QList<StartedUpdater>& started = {});
