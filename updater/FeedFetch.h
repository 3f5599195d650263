// One plain HTTP/1.1 GET of the version feed, read on the user-interface thread with every part of
// the reply bounded, so that no server can make it take more memory or time than a version needs.
#pragma once

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QUrl>

class QSslSocket;

class FeedFetch final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(FeedFetch)
public:
    // The status line and header fields of every answer, interim answers included.
    static constexpr qsizetype maxHeadSize = 16 * 1024;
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
    // within the limits, unencoded.
    void finished(bool ok, const QByteArray& body);

private:
    enum class Stage
    {
        Head,
        BodyByLength,
        BodyChunkSize,
        BodyChunkData,
        BodyChunkEnd,
        Trailer,
        BodyUntilClose,
        Done
    };

    void connectTo(const QUrl& url);
    void sendRequest();
    void readAvailable();
    void onDisconnected();
    // Each consumes from m_pending; false when it needs more bytes.
    bool readHead();
    bool takeAnswer(const QList<QByteArray>& lines);
    bool readChunkSize();
    bool readBodyBytes(qint64 wanted);
    bool takeLine(QByteArray& line, qsizetype limit);
    void appendBody(const QByteArray& bytes);
    void succeed();
    void fail();
    void dropSocket();

    QUrl m_url;
    const qint64 m_maxBody;
    QPointer<QSslSocket> m_socket;
    Stage m_stage = Stage::Head;
    bool m_over = false;
    QByteArray m_pending;
    qsizetype m_headBytes = 0;
    qint64 m_left = 0;
    int m_redirects = 0;
    QByteArray m_body;
};
