// The close request from the cleaner to running updaters, addressed by the updater's title.
#pragma once

#include "common/LocalChannel.h"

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

// Asking end: sends the close request to every live updater serving `title`, one after the other,
// and waits until each has handled it, at most `timeoutMs` each. Returns how many answered.
int requestCloseByTitle(const QString& title, int timeoutMs = 3000);

// The same for the one updater whose process id is `pid`. False when it does not serve (yet).
bool requestCloseOf(const QString& title, qint64 pid, int timeoutMs = 3000);
