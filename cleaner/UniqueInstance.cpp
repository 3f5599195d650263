#include "UniqueInstance.h"

#include "LocalChannel.h"

#include <QCoreApplication>
#include <QDataStream>
#include <QFileInfo>
#include <QLocalSocket>
#include <QLockFile>

QString UniqueInstance::channelName()
{
    return QStringLiteral("tuniqueinstance_") + QFileInfo(QCoreApplication::applicationFilePath()).fileName();
}

UniqueInstance::UniqueInstance(const QStringList& arguments, QObject* parent) : QObject(parent)
{
    const QString path = localChannelPath(channelName());
    // Two cleaners started at the same moment must not both decide they are the first.
    QLockFile lock(path + QStringLiteral(".lock"));
    lock.lock();

    QLocalSocket socket;
    socket.connectToServer(path);
    if (socket.waitForConnected(1000)) {
        m_isFirst = false;
        QByteArray message;
        QDataStream stream(&message, QIODevice::WriteOnly);
        stream << qint32(arguments.size()) << arguments;
        socket.write(message);
        socket.waitForBytesWritten(1000);
        socket.disconnectFromServer();
        return;
    }
    connect(&m_server, &QLocalServer::newConnection, this, &UniqueInstance::onNewConnection);
    listenOnLocalChannel(m_server, path);
}

void UniqueInstance::onNewConnection()
{
    while (QLocalSocket* socket = m_server.nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, this, [this, socket] {
            socket->deleteLater();
            QDataStream stream(socket->readAll());
            qint32 count = 0;
            QStringList arguments;
            stream >> count >> arguments;
            Q_EMIT otherInstance(count, arguments);
        });
    }
}
