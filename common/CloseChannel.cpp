#include "common/CloseChannel.h"

#include "common/LocalChannel.h"

#include <QCoreApplication>
#include <QDir>
#include <QLocalSocket>
#include <QPointer>

namespace {

const QByteArray closeRequest = QByteArrayLiteral("close\n");
const QByteArray closeDone = QByteArrayLiteral("closed\n");

QString channelPrefix(const QString& title)
{
    return title + u'.';
}

// The request is a few bytes: nothing more, and nothing slow, from anyone.
const PeerLimits closeChannelLimits{1024, std::chrono::milliseconds(2000), 8};

} // namespace

CloseChannelServer::CloseChannelServer(const QString& title, QObject* parent)
    : QObject(parent), m_channel(closeChannelLimits, this)
{
    const QString name = channelPrefix(title) + QString::number(QCoreApplication::applicationPid());
    connect(&m_channel, &GuardedChannel::received, this, &CloseChannelServer::onReceived);
    m_channel.listen(localChannelPath(name));
}

CloseChannelServer::~CloseChannelServer() = default;

void CloseChannelServer::onReceived(QLocalSocket* peer, const QByteArray& sent, bool ended)
{
    if (!closeRequest.startsWith(sent.left(closeRequest.size())) || (ended && sent != closeRequest)) {
        peer->abort(); // anything but the close request is refused
        return;
    }
    // Once whole, the request is handled once, whatever more the peer sends.
    const char* const handled = "closeRequestHandled";
    if (sent.size() < closeRequest.size() || ended || peer->property(handled).toBool())
        return;
    peer->setProperty(handled, true);
    // The close path may take a while; the asker waits for its end.
    GuardedChannel::keep(peer);
    QPointer<QLocalSocket> guard(peer);
    Q_EMIT closeRequested();
    if (guard) {
        guard->write(closeDone);
        guard->flush();
        guard->disconnectFromServer();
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
    const QString folder = localChannelFolder();
    if (folder.isEmpty())
        return 0;
    const QDir runtimeDir(folder);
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
    const QString path = localChannelPath(channelPrefix(title) + QString::number(pid));
    return !path.isEmpty() && askToClose(path, timeoutMs);
}
