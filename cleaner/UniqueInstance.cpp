#include "cleaner/UniqueInstance.h"

#include "core/base/Clock.h"

#include <QCoreApplication>
#include <QDataStream>
#include <QDeadlineTimer>
#include <QFileInfo>
#include <QLocalSocket>
#include <QLockFile>

namespace {

// A newcomer sends its message at once; a peer that is slow, silent or one of a crowd is dropped.
const PeerLimits uniqueInstanceLimits{UniqueInstance::maxMessage, std::chrono::milliseconds(2000), 8};

// What the running instance answers once a newcomer's whole message has been taken.
const QByteArray acknowledgement = QByteArrayLiteral("ok\n");

// Between two tries of a newcomer that was dropped.
constexpr std::chrono::milliseconds retryPause(50);

QByteArray encodeArguments(qint32 count, const QStringList& arguments)
{
    QByteArray message;
    QDataStream stream(&message, QIODevice::WriteOnly);
    stream << count << arguments;
    return message;
}

enum class Reading
{
    Incomplete,
    Malformed,
    Whole
};

// Reads a newcomer's message field by field, every size it declares checked against the message's
// limit and the bytes received before anything is made of that size.
Reading readArguments(const QByteArray& sent, qint32& count, QStringList& arguments)
{
    QDataStream stream(sent);
    quint32 listSize = 0;
    stream >> count >> listSize;
    if (stream.status() != QDataStream::Ok)
        return Reading::Incomplete;
    // Every argument takes at least the four bytes of its size.
    constexpr qsizetype sizeBytes = 4;
    if (count < 0 || listSize > quint32((UniqueInstance::maxMessage - 2 * sizeBytes) / sizeBytes))
        return Reading::Malformed;
    arguments.clear();
    for (quint32 i = 0; i < listSize; ++i) {
        const qint64 at = stream.device()->pos();
        quint32 bytes = 0;
        stream >> bytes;
        if (stream.status() != QDataStream::Ok)
            return Reading::Incomplete;
        constexpr quint32 nullString = 0xFFFFFFFF;
        if (bytes != nullString) {
            if (bytes % 2 != 0 || bytes > quint32(UniqueInstance::maxMessage))
                return Reading::Malformed;
            if (qint64(bytes) > sent.size() - stream.device()->pos())
                return Reading::Incomplete;
        }
        // Its size is known to be there now: the string itself is read as it was written.
        stream.device()->seek(at);
        QString argument;
        stream >> argument;
        if (stream.status() != QDataStream::Ok)
            return Reading::Malformed;
        arguments.append(argument);
    }
    return stream.atEnd() ? Reading::Whole : Reading::Malformed;
}

int remainingMs(const QDeadlineTimer& deadline)
{
    return int(qMax<qint64>(0, deadline.remainingTime()));
}

// Sends `message` over `socket`, connected already, and again on a new connection each time the
// running instance drops it unanswered, until it is acknowledged or `deadline` passes.
bool deliver(QLocalSocket& socket, const QString& path, const QByteArray& message,
             const QDeadlineTimer& deadline)
{
    for (;;) {
        if (socket.state() == QLocalSocket::ConnectedState) {
            socket.write(message);
            QByteArray answer;
            while (answer.size() < acknowledgement.size() &&
                   (socket.bytesAvailable() > 0 || socket.waitForReadyRead(remainingMs(deadline))))
                answer += socket.read(acknowledgement.size() - answer.size());
            if (answer == acknowledgement)
                return true;
        }
        socket.abort();
        if (deadline.remainingTime() <= retryPause.count())
            return false;
        Clock::current().pause(retryPause);
        socket.connectToServer(path);
        socket.waitForConnected(remainingMs(deadline));
    }
}

} // namespace

QString UniqueInstance::channelName()
{
    return QStringLiteral("tuniqueinstance_") + QFileInfo(QCoreApplication::applicationFilePath()).fileName();
}

UniqueInstance::UniqueInstance(const QStringList& arguments, QObject* parent)
    : QObject(parent), m_channel(uniqueInstanceLimits, this)
{
    const QString path = localChannelPath(channelName());
    if (path.isEmpty())
        return;
    // Two cleaners started at the same moment must not both decide they are the first.
    QLockFile lock(path + QStringLiteral(".lock"));
    lock.lock();

    QLocalSocket socket;
    socket.connectToServer(path);
    if (socket.waitForConnected(1000)) {
        m_isFirst = false;
        const qint32 count = qint32(arguments.size());
        QByteArray message = encodeArguments(count, arguments);
        // The running instance only needs to know that we came.
        if (message.size() > maxMessage)
            message = encodeArguments(count, {});
        m_delivered = deliver(socket, path, message, QDeadlineTimer(deliveryLimit));
        socket.abort();
        return;
    }
    connect(&m_channel, &GuardedChannel::received, this, &UniqueInstance::onReceived);
    m_channel.listen(path);
}

void UniqueInstance::onReceived(QLocalSocket* peer, const QByteArray& sent, bool ended)
{
    qint32 count = 0;
    QStringList arguments;
    switch (readArguments(sent, count, arguments)) {
    case Reading::Incomplete:
        if (ended)
            peer->abort();
        return;
    case Reading::Malformed:
        peer->abort();
        return;
    case Reading::Whole:
        break;
    }
    const char* const handled = "newcomerHandled";
    if (peer->property(handled).toBool())
        return;
    peer->setProperty(handled, true);
    // Answered before the warning is shown: the box waits for the user, the newcomer does not.
    GuardedChannel::keep(peer);
    peer->write(acknowledgement);
    peer->flush();
    peer->disconnectFromServer();
    Q_EMIT otherInstance(count, arguments);
}
