// A loopback HTTP server standing in for the maker's site in the updater's end-to-end tests.
#pragma once

#include "BuildSettings.h"

#include <QByteArray>
#include <QHostAddress>
#include <QStringList>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrl>

class FeedServer
{
public:
    FeedServer()
    {
        QObject::connect(&m_server, &QTcpServer::newConnection, &m_server, [this] { acceptAll(); });
    }

    bool listen(quint16 port) { return m_server.listen(QHostAddress::LocalHost, port); }
    QString errorString() const { return m_server.errorString(); }

    // Every request is answered with this status and body, never from a cache.
    void respond(int status, const QByteArray& body,
                 const QByteArray& contentType = QByteArrayLiteral("text/plain; charset=utf-8"))
    {
        m_status = status;
        m_body = body;
        m_contentType = contentType;
        m_hold = false;
    }
    // Requests are taken and never answered, so the page's load never completes.
    void hold() { m_hold = true; }

    // Paths of the requests received, in order.
    QStringList requests;

private:
    void acceptAll()
    {
        while (QTcpSocket* socket = m_server.nextPendingConnection()) {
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
        requests.append(QString::fromLatin1(requestLine.value(1)));
        if (m_hold)
            return;
        const QByteArray reason = m_status == 200 ? QByteArrayLiteral("OK") : QByteArrayLiteral("Not Found");
        socket->write("HTTP/1.1 " + QByteArray::number(m_status) + ' ' + reason + "\r\n" + "Content-Type: " +
                      m_contentType + "\r\n" + "Content-Length: " + QByteArray::number(m_body.size()) +
                      "\r\n" + "Cache-Control: no-store\r\n" + "Connection: close\r\n\r\n" + m_body);
        socket->disconnectFromHost();
    }

    QTcpServer m_server;
    int m_status = 200;
    QByteArray m_body;
    QByteArray m_contentType;
    bool m_hold = false;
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
    if (address.host() != u"127.0.0.1" || BuildSettings::probeAddress() != u"127.0.0.1")
        return {true, QStringLiteral("built without the loopback site and probe (configure with "
                                     "DQ_MAKER_SITE=http://127.0.0.1:18473 and DQ_PROBE_ADDRESS=127.0.0.1)")};
    if (!site.listen(quint16(address.port(80))))
        return {false, site.errorString()};
    if (!probeListener.listen(QHostAddress::LocalHost, 53))
        return {true, QStringLiteral("cannot listen on 127.0.0.1:53 for the probe (needs root or "
                                     "CAP_NET_BIND_SERVICE): ") +
                          probeListener.errorString()};
    return {};
}
