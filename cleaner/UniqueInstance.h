// Keeps one running cleaner per executable file name.
#pragma once

#include "common/LocalChannel.h"

#include <QObject>
#include <QStringList>
#include <chrono>

class UniqueInstance : public QObject
{
    Q_OBJECT
public:
    // Serves the channel, or, when another instance already serves it, hands it our arguments and
    // waits, at most deliveryLimit, for its acknowledgement. Without a private folder for the
    // channel, this instance runs as the first.
    explicit UniqueInstance(const QStringList& arguments, QObject* parent = nullptr);

    bool isFirstInstance() const { return m_isFirst; }
    // For a newcomer: the running instance acknowledged our message.
    bool isDelivered() const { return m_delivered; }
    static QString channelName();
    // The largest message the channel takes; a newcomer whose arguments do not fit sends none.
    static constexpr qsizetype maxMessage = 4 * 1024;
    // How long a newcomer keeps trying to be heard, through a crowd of other peers included.
    static constexpr std::chrono::milliseconds deliveryLimit{3000};

Q_SIGNALS:
    // A newcomer's whole message arrived and was acknowledged. Connections that bring anything else
    // raise nothing.
    void otherInstance(int argumentCount, const QStringList& arguments);

private:
    void onReceived(QLocalSocket* peer, const QByteArray& sent, bool ended);

    GuardedChannel m_channel;
    bool m_isFirst = true;
    bool m_delivered = false;
};
