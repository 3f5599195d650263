// The answer to one plain HTTP/1.1 GET of the version feed, read from its bytes as they come in,
// whatever pieces they come in, with every part of it bounded, so that no server can make it take
// more memory than a version needs. It knows nothing of sockets: the fetch hands it what it reads.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QUrl>

class FeedReply final
{
public:
    // The status line and header fields of every answer, interim answers included.
    static constexpr qsizetype maxHeadSize = 16 * 1024;
    // A chunk size is at most this many hexadecimal digits, and its line, extensions included, at
    // most maxChunkSizeLine bytes.
    static constexpr qsizetype maxChunkSizeDigits = 8;
    static constexpr qsizetype maxChunkSizeLine = 256;

    enum class Outcome
    {
        Pending,  // more bytes are needed
        Body,     // a 200 answer whose whole body arrived within the limits, unencoded
        Redirect, // the feed moved within its own origin: ask redirectTarget()
        Failed    // anything else; nothing more is read
    };

    // The port of `url` when it names none: 443 for https, else 80.
    static int defaultPort(const QUrl& url);

    // The answer to a request for `url` (http or https); its body may be at most `maxBody` bytes.
    FeedReply(const QUrl& url, qint64 maxBody);

    // Takes the next bytes received. Once the outcome is no longer Pending, further bytes change
    // nothing.
    Outcome take(QByteArrayView bytes);
    // The connection ended: `orderly` only when the server closed it (not a reset, not an error).
    // Over http, a body without a length ends there and only there; over https a body must say
    // where it ends, since a cut on the way would look the same.
    Outcome end(bool orderly);

    Outcome outcome() const { return m_outcome; }
    QByteArray body() const { return m_outcome == Outcome::Body ? m_body : QByteArray(); }
    QUrl redirectTarget() const { return m_outcome == Outcome::Redirect ? m_redirect : QUrl(); }

private:
    enum class Stage
    {
        Head,
        BodyByLength,
        BodyChunkSize,
        BodyChunkData,
        BodyChunkEnd,
        Trailer,
        BodyUntilClose
    };
    struct HeadField
    {
        QByteArray name;
        QByteArray value;
    };

    // Each consumes from m_pending; false when it needs more bytes or the outcome is decided.
    bool step();
    bool readHead();
    bool takeAnswer(const QList<QByteArray>& lines);
    bool takeBodyKind(const QList<HeadField>& fields);
    static qint64 statusOf(const QByteArray& statusLine);
    static bool fieldsOf(const QList<QByteArray>& lines, QList<HeadField>& fields);
    static QByteArray fieldValue(const QList<HeadField>& fields, QByteArrayView name, int& count);
    bool readChunkSize();
    bool readBodyBytes(qint64 wanted);
    bool takeLine(QByteArray& line, qsizetype limit);
    void decide(Outcome outcome);

    const QUrl m_url;
    const qint64 m_maxBody;
    Outcome m_outcome = Outcome::Pending;
    Stage m_stage = Stage::Head;
    QByteArray m_pending;
    qsizetype m_headBytes = 0;
    qint64 m_left = 0;
    QByteArray m_body;
    QUrl m_redirect;
};
