#include "CloseChannel.h"

#include "LocalChannel.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLocalSocket>
#include <QPointer>

namespace {

const QByteArray closeRequest = QByteArrayLiteral("close\n");
const QByteArray closeDone = QByteArrayLiteral("closed\n");

QString channelPrefix(const QString& title)
{
    return title + u'.';
}

} // namespace

CloseChannelServer::CloseChannelServer(const QString& title, QObject* parent) : QObject(parent)
{
    const QString name = channelPrefix(title) + QString::number(QCoreApplication::applicationPid());
    connect(&m_server, &QLocalServer::newConnection, this, &CloseChannelServer::onNewConnection);
    listenOnLocalChannel(m_server, localChannelPath(name));
}

CloseChannelServer::~CloseChannelServer() = default;

void CloseChannelServer::onNewConnection()
{
    while (QLocalSocket* socket = m_server.nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
            if (socket->bytesAvailable() < closeRequest.size())
                return;
            if (socket->read(closeRequest.size()) != closeRequest) {
                socket->abort(); // anything but the close request is refused
                return;
            }
            QPointer<QLocalSocket> guard(socket);
            Q_EMIT closeRequested();
            if (guard) {
                guard->write(closeDone);
                guard->flush();
                guard->disconnectFromServer();
            }
        });
    }
}

namespace {

bool askToClose(const QString& path, int timeoutMs)
{
    QLocalSocket socket;
    socket.connectToServer(path);
    if (!socket.waitForConnected(500))
        return false;
    socket.write(closeRequest);
    socket.waitForBytesWritten(timeoutMs);
    // The updater answers once its close path has run, or simply ends; either releases us.
    return socket.waitForReadyRead(timeoutMs) || socket.state() == QLocalSocket::UnconnectedState;
}

} // namespace

int requestCloseByTitle(const QString& title, int timeoutMs)
{
    const QString prefix = channelPrefix(title);
    const QFileInfo anyChannel(localChannelPath(prefix));
    const QDir runtimeDir = anyChannel.dir();
    const QStringList names = runtimeDir.entryList({prefix + u'*'}, QDir::System | QDir::Files, QDir::Name);
    int closed = 0;
    for (const QString& name : names) {
        bool isPid = false;
        name.mid(prefix.size()).toLongLong(&isPid);
        if (isPid && askToClose(runtimeDir.filePath(name), timeoutMs))
            ++closed;
    }
    return closed;
}

bool requestCloseOf(const QString& title, qint64 pid, int timeoutMs)
{
    return askToClose(localChannelPath(channelPrefix(title) + QString::number(pid)), timeoutMs);
}
