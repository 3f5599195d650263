#include "updater/FeedFetch.h"

#include "core/update/VersionCompare.h"

#include <QSslSocket>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Read from the socket in pieces of this size, and never hold more than a few of them unread.
constexpr qint64 readPiece = 16 * 1024;

} // namespace

FeedFetch::FeedFetch(const QUrl& url, qint64 maxBody, QObject* parent)
    : QObject(parent), m_url(url), m_maxBody(maxBody)
{
}

FeedFetch::~FeedFetch()
{
    abort();
}

void FeedFetch::start()
{
    connectTo(m_url);
}

void FeedFetch::abort()
{
    m_over = true;
    dropSocket();
}

void FeedFetch::connectTo(const QUrl& url)
{
    const bool secure = url.scheme() == u"https";
    if ((!secure && url.scheme() != u"http") || url.host().isEmpty()) {
        fail();
        return;
    }
    m_reply.emplace(url, m_maxBody);
    auto* socket = new QSslSocket(this);
    m_socket = socket;
    // However fast the server sends, the socket holds only this much that we have not read.
    socket->setReadBufferSize(4 * readPiece);
    connect(socket, &QIODevice::readyRead, this, &FeedFetch::readAvailable);
    connect(socket, &QAbstractSocket::disconnected, this, &FeedFetch::onDisconnected);
    connect(socket, &QAbstractSocket::errorOccurred, this, [this](QAbstractSocket::SocketError error) {
        // The server closing the connection ends a body that runs until then; disconnected() decides.
        if (error != QAbstractSocket::RemoteHostClosedError)
            fail();
    });
    if (!secure) {
        connect(socket, &QAbstractSocket::connected, this,
                [this, socket] { m_watch = ::fcntl(int(socket->socketDescriptor()), F_DUPFD_CLOEXEC, 0); });
    }
    const QString host = url.host(QUrl::FullyEncoded);
    const quint16 port = quint16(url.port(FeedReply::defaultPort(url)));
    if (secure) {
        connect(socket, &QSslSocket::encrypted, this, &FeedFetch::sendRequest);
        socket->connectToHostEncrypted(host, port);
    } else {
        connect(socket, &QAbstractSocket::connected, this, &FeedFetch::sendRequest);
        socket->connectToHost(host, port);
    }
}

void FeedFetch::sendRequest()
{
    if (!m_socket)
        return;
    QByteArray target = m_url.path(QUrl::FullyEncoded).toLatin1();
    if (target.isEmpty())
        target = "/";
    if (m_url.hasQuery())
        target += '?' + m_url.query(QUrl::FullyEncoded).toLatin1();
    QByteArray host = m_url.host(QUrl::FullyEncoded).toLatin1();
    if (host.contains(':'))
        host = '[' + host + ']';
    if (m_url.port(FeedReply::defaultPort(m_url)) != FeedReply::defaultPort(m_url))
        host += ':' + QByteArray::number(m_url.port());
    // Only an unencoded body: a compressed one could grow without bound once unpacked.
    m_socket->write("GET " + target + " HTTP/1.1\r\nHost: " + host +
                    "\r\nUser-Agent: Mozilla/5.0\r\nAccept: text/plain\r\nAccept-Encoding: identity"
                    "\r\nCache-Control: no-cache\r\nConnection: close\r\n\r\n");
}

void FeedFetch::readAvailable()
{
    // Read a piece at a time, and only while the reply still needs bytes: the socket never holds
    // more than its small buffer unread, and the reply never more than its limits.
    while (m_socket && !m_over && m_reply->outcome() == FeedReply::Outcome::Pending) {
        const QByteArray piece = m_socket->read(readPiece);
        if (piece.isEmpty())
            break;
        settle(m_reply->take(piece));
    }
}

void FeedFetch::onDisconnected()
{
    readAvailable();
    if (!m_over)
        settle(m_reply->end(closedInOrder()));
}

bool FeedFetch::closedInOrder() const
{
    if (m_watch < 0)
        return false;
    // The server's close leaves our side waiting to close too; a reset leaves nothing.
    tcp_info info = {};
    socklen_t size = sizeof info;
    return ::getsockopt(m_watch, IPPROTO_TCP, TCP_INFO, &info, &size) == 0 &&
           info.tcpi_state == TCP_CLOSE_WAIT;
}

void FeedFetch::settle(FeedReply::Outcome outcome)
{
    switch (outcome) {
    case FeedReply::Outcome::Pending:
        return;
    case FeedReply::Outcome::Failed:
        fail();
        return;
    case FeedReply::Outcome::Redirect: {
        const QUrl target = m_reply->redirectTarget();
        if (++m_redirects > maxRedirects) {
            fail();
            return;
        }
        dropSocket();
        m_url = target;
        connectTo(target);
        return;
    }
    case FeedReply::Outcome::Body: {
        const std::optional<QString> version = versionInFeed(m_reply->body());
        if (!version) {
            fail();
            return;
        }
        abort();
        Q_EMIT finished(true, version->toLatin1());
        return;
    }
    }
}

void FeedFetch::fail()
{
    if (m_over)
        return;
    abort();
    Q_EMIT finished(false, QByteArray());
}

void FeedFetch::dropSocket()
{
    if (m_watch >= 0) {
        ::close(m_watch);
        m_watch = -1;
    }
    if (!m_socket)
        return;
    m_socket->disconnect(this);
    m_socket->abort();
    m_socket->deleteLater();
    m_socket = nullptr;
}
