#include "cleaner/UniqueInstance.h"

#include <QCoreApplication>
#include <QDataStream>
#include <QFileInfo>
#include <QLocalSocket>
#include <QLockFile>

namespace {

// A newcomer sends its message at once; a peer that is slow, silent or one of a crowd is dropped.
const PeerLimits uniqueInstanceLimits{UniqueInstance::maxMessage, std::chrono::milliseconds(2000), 8};

QByteArray encodeArguments(qint32 count, const QStringList& arguments)
{
    QByteArray message;
    QDataStream stream(&message, QIODevice::WriteOnly);
    stream << count << arguments;
    return message;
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
        socket.write(message);
        socket.waitForBytesWritten(1000);
        socket.disconnectFromServer();
        return;
    }
    connect(&m_channel, &GuardedChannel::received, this, &UniqueInstance::onReceived);
    m_channel.listen(path);
}

void UniqueInstance::onReceived(QLocalSocket* /*peer*/, const QByteArray& sent, bool ended)
{
    if (!ended)
        return;
    QDataStream stream(sent);
    qint32 count = 0;
    QStringList arguments;
    stream >> count >> arguments;
    if (stream.status() != QDataStream::Ok || !stream.atEnd())
        return;
    Q_EMIT otherInstance(count, arguments);
}
