// One plain HTTP/1.1 GET of the version feed, read on the user-interface thread with every part of
// the reply bounded, so that no server can make it take more memory or time than a version needs.
#pragma once

#include "core/update/FeedReply.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QUrl>
#include <optional>

class QSslSocket;

class FeedFetch final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(FeedFetch)
public:
    static constexpr qsizetype maxHeadSize = FeedReply::maxHeadSize;
    // Redirects are followed only within the feed's own origin, and only this many.
    static constexpr int maxRedirects = 3;

    // Fetches `url` (http or https) once started. The fetch fails when the body is longer than
    // `maxBody` bytes, and over https when the body has neither a length nor chunks.
    FeedFetch(const QUrl& url, qint64 maxBody, QObject* parent = nullptr);
    ~FeedFetch() override;

    void start();
    // Ends the fetch at once as failed, wherever the reply is.
    void giveUp() { fail(); }
    // Ends the fetch at once, without finished().
    void abort();

Q_SIGNALS:
    // Emitted once. `ok` only for a 200 answer of the feed's own origin whose whole body arrived
    // within the limits, unencoded, and is a version: then `version` is that version, blanks and
    // line ends around it trimmed. The decision is made here, on the bytes received, so nothing
    // that turns them into text later (a byte-order mark dropped, another encoding) can make a
    // version of what is none.
    void finished(bool ok, const QByteArray& version);

private:
    void connectTo(const QUrl& url);
    void sendRequest();
    void readAvailable();
    void onDisconnected();
    void settle(FeedReply::Outcome outcome);
    void fail();
    void dropSocket();
    // Whether the server closed the connection in order, rather than resetting it.
    bool closedInOrder() const;

    QUrl m_url;
    const qint64 m_maxBody;
    QPointer<QSslSocket> m_socket;
    std::optional<FeedReply> m_reply;
    // A second descriptor of the plain connection: Qt reports a reset as the server's close and then
    // lets its own descriptor go, so only this one still tells the two apart.
    int m_watch = -1;
    bool m_over = false;
    int m_redirects = 0;
};
