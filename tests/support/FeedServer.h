// A loopback HTTP server, or HTTPS given a certificate, standing in for the maker's site in the
// updater's end-to-end tests, and a host that never answers, standing in for a network gone silent.
#pragma once

#include "core/base/BuildSettings.h"

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QSslConfiguration>
#include <QSslServer>
#include <QSslSocket>
#include <QStringList>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>
#include <QUrl>
#include <algorithm>
#include <memory>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

// How the server answers one request.
struct FeedAnswer
{
    int status = 200;
    QByteArray body;
    QByteArray contentType = QByteArrayLiteral("text/plain; charset=utf-8");
    bool withLength = true; // without it, the body ends when the connection closes
    bool hold = false;      // the request is taken and never answered
    int dripMs = 0;         // when set, the body (or the raw answer) goes out a byte at a time at this pace
    QByteArray extraHead{}; // further header lines, each ending in CR LF
    // Sent before the answer: `floodLead` once, then `floodPiece` over and over until `floodBytes`
    // are out, at the pace the reader takes them, so the server never holds the whole flood.
    QByteArray floodLead{};
    QByteArray floodPiece{};
    qint64 floodBytes = 0;
    // The connection ends without the TLS close, as when it is cut on the way: the reader sees the
    // end of the stream, but nothing the server vouches for.
    bool cutShort = false;
    // The answer goes out and the connection is then reset rather than closed.
    bool reset = false;
    QByteArray raw{}; // when set, sent as it is in place of the answer built from the fields above
};

class FeedServer
{
public:
    FeedServer() : m_server(std::make_unique<QTcpServer>()) { acceptConnections(); }
    // Serves over TLS with the certificate and key of `tls`; a connection whose handshake fails is
    // counted but never read.
    explicit FeedServer(const QSslConfiguration& tls)
        : m_server(std::make_unique<QSslServer>()), m_secure(true)
    {
        auto* server = static_cast<QSslServer*>(m_server.get());
        server->setSslConfiguration(tls);
        acceptConnections();
    }

    bool listen(quint16 port) { return m_server->listen(QHostAddress::LocalHost, port); }
    QString errorString() const { return m_server->errorString(); }

    // Every request is answered with this status and body, never from a cache.
    void respond(int status, const QByteArray& body,
                 const QByteArray& contentType = QByteArrayLiteral("text/plain; charset=utf-8"))
    {
        m_answer = FeedAnswer{status, body, contentType};
    }
    void respond(const FeedAnswer& answer) { m_answer = answer; }
    // Requests are taken and never answered, so the page's load never completes.
    void hold() { m_answer.hold = true; }
    // The next requests get these answers, in order, before the usual one.
    void enqueue(const FeedAnswer& answer) { m_queued.append(answer); }
    // Requests for `path` always get this answer, queued ones or not.
    void route(const QString& path, const FeedAnswer& answer) { m_routes.insert(path, answer); }
    quint16 port() const { return m_server->serverPort(); }
    bool isSecure() const { return m_secure; }

    // Paths of the requests received, in order, their whole heads, and whether each came over an
    // encrypted session.
    QStringList requests;
    QList<QByteArray> requestHeads;
    QList<bool> requestsEncrypted;
    // Connections accepted, those that never sent a request included.
    int connections = 0;

private:
    // A TLS connection is pending only once its handshake is over, well after it was new; one whose
    // handshake fails (or never starts) is new but never pending.
    void acceptConnections()
    {
        QObject::connect(m_server.get(), &QTcpServer::newConnection, m_server.get(),
                         [this] { ++connections; });
        QObject::connect(m_server.get(), &QTcpServer::pendingConnectionAvailable, m_server.get(),
                         [this] { acceptAll(); });
    }

    void acceptAll()
    {
        while (QTcpSocket* socket = m_server->nextPendingConnection()) {
            QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] { serve(socket); });
        }
    }

    void serve(QTcpSocket* socket)
    {
        QByteArray request = socket->property("request").toByteArray() + socket->readAll();
        socket->setProperty("request", request);
        if (!request.contains("\r\n\r\n") || socket->property("seen").toBool())
            return;
        socket->setProperty("seen", true);
        const QList<QByteArray> requestLine = request.left(request.indexOf("\r\n")).split(' ');
        const QString path = QString::fromLatin1(requestLine.value(1));
        requests.append(path);
        requestHeads.append(request.left(request.indexOf("\r\n\r\n") + 4));
        const auto* tls = qobject_cast<QSslSocket*>(socket);
        requestsEncrypted.append(tls && tls->isEncrypted());
        const FeedAnswer answer = m_routes.contains(path) ? m_routes.value(path)
                                  : m_queued.isEmpty()    ? m_answer
                                                          : m_queued.takeFirst();
        if (answer.hold)
            return;
        if (answer.floodBytes > 0) {
            flood(socket, answer);
            return;
        }
        answerNow(socket, answer);
    }

    static QByteArray reasonPhrase(int status)
    {
        switch (status) {
        case 200:
            return QByteArrayLiteral("OK");
        case 302:
            return QByteArrayLiteral("Found");
        case 404:
            return QByteArrayLiteral("Not Found");
        default:
            return QByteArrayLiteral("Other");
        }
    }

    // The flood first, topped up each time the reader has taken some of it, then the answer.
    static void flood(QTcpSocket* socket, const FeedAnswer& answer)
    {
        socket->write(answer.floodLead);
        auto sent = std::make_shared<qint64>(0);
        const auto topUp = [socket, answer, sent] {
            if (*sent >= answer.floodBytes)
                return;
            while (socket->bytesToWrite() < 1024 * 1024 && *sent < answer.floodBytes) {
                socket->write(answer.floodPiece);
                *sent += answer.floodPiece.size();
            }
            if (*sent >= answer.floodBytes) {
                FeedAnswer rest = answer;
                rest.floodBytes = 0;
                answerNow(socket, rest);
            }
        };
        QObject::connect(socket, &QTcpSocket::bytesWritten, socket, topUp);
        topUp();
    }

    static void answerNow(QTcpSocket* socket, const FeedAnswer& answer)
    {
        // What goes out at the drip's pace: the body, or with a raw answer all of it.
        QByteArray rest = answer.raw;
        if (rest.isEmpty()) {
            QByteArray head = "HTTP/1.1 " + QByteArray::number(answer.status) + ' ' +
                              reasonPhrase(answer.status) + "\r\n" + "Content-Type: " + answer.contentType +
                              "\r\n";
            if (answer.withLength)
                head += "Content-Length: " + QByteArray::number(answer.body.size()) + "\r\n";
            socket->write(head + answer.extraHead + "Cache-Control: no-store\r\nConnection: close\r\n\r\n");
            rest = answer.body;
        }
        if (answer.cutShort) {
            socket->write(rest);
            socket->flush();
            ::shutdown(int(socket->socketDescriptor()), SHUT_WR);
            return;
        }
        if (answer.reset) {
            socket->write(rest);
            socket->flush();
            // A linger of zero turns the close into a reset.
            const linger abortive{1, 0};
            ::setsockopt(int(socket->socketDescriptor()), SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
            socket->abort();
            return;
        }
        if (answer.dripMs <= 0) {
            socket->write(rest);
            socket->disconnectFromHost();
            return;
        }
        auto* drip = new QTimer(socket);
        QObject::connect(drip, &QTimer::timeout, socket, [socket, drip, body = rest]() mutable {
            if (body.isEmpty()) {
                drip->stop();
                socket->disconnectFromHost();
                return;
            }
            socket->write(body.left(1));
            body.remove(0, 1);
        });
        drip->start(answer.dripMs);
    }

    std::unique_ptr<QTcpServer> m_server;
    bool m_secure = false;
    FeedAnswer m_answer;
    QList<FeedAnswer> m_queued;
    QHash<QString, FeedAnswer> m_routes;
};

// What came of starting the loopback site and the probe's listener that the test build points the
// updater at: `problem` is empty once both listen; `skip` marks a limit of this build or machine
// rather than a fault.
struct LoopbackStart
{
    bool skip = false;
    QString problem;
};

inline LoopbackStart startLoopbackNetwork(FeedServer& site, QTcpServer& probeListener)
{
    const QUrl address(BuildSettings::makerSite());
    if (address.host() != u"127.0.0.1" || BuildSettings::probeAddress() != u"127.0.0.1" ||
        (!BuildSettings::probeAddress6().isEmpty() && BuildSettings::probeAddress6() != u"::1"))
        return {true, QStringLiteral("built without the loopback site and probe (configure with "
                                     "DQ_MAKER_SITE=http://127.0.0.1:18473, DQ_PROBE_ADDRESS=127.0.0.1 "
                                     "and DQ_PROBE_ADDRESS6=::1)")};
    if (!site.listen(quint16(address.port(80))))
        return {false, site.errorString()};
    if (!probeListener.listen(QHostAddress::LocalHost, 53))
        return {true, QStringLiteral("cannot listen on 127.0.0.1:53 for the probe (needs root or "
                                     "CAP_NET_BIND_SERVICE): ") +
                          probeListener.errorString()};
    return {};
}

// A listening socket on 127.0.0.1 that never accepts, its queue already full: further connection
// attempts get no answer at all, as with a host that has gone away. On `port`, or on any free port.
class SilentListener
{
public:
    explicit SilentListener(quint16 port = 0)
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int reuse = 1;
        ::setsockopt(m_fd, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (::bind(m_fd, reinterpret_cast<sockaddr*>(&address), size) != 0 || ::listen(m_fd, 0) != 0 ||
            ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &size) != 0)
            return;
        const quint16 bound = ntohs(address.sin_port);
        for (int i = 0; i < 4; ++i) {
            auto* filler = new QTcpSocket;
            filler->connectToHost(QHostAddress::LocalHost, bound);
            m_fillers.append(filler);
        }
        // A queue of none holds one connection: once a filler is in, the others and any later
        // attempt wait unanswered. Until then the port stays 0, which the tests refuse.
        if (QTest::qWaitFor([this] {
                return std::any_of(m_fillers.cbegin(), m_fillers.cend(), [](const QTcpSocket* filler) {
                    return filler->state() == QAbstractSocket::ConnectedState;
                });
            }))
            m_port = bound;
    }
    ~SilentListener()
    {
        qDeleteAll(m_fillers);
        ::close(m_fd);
    }
    SilentListener(const SilentListener&) = delete;
    SilentListener& operator=(const SilentListener&) = delete;

    // 0 when it could not listen.
    quint16 port() const { return m_port; }

private:
    int m_fd = -1;
    quint16 m_port = 0;
    QList<QTcpSocket*> m_fillers;
};
