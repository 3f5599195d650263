#include "updater/FeedFetch.h"

#include <QSslSocket>

namespace {

// Read from the socket in pieces of this size, and never hold more than a few of them unread.
constexpr qint64 readPiece = 16 * 1024;
// A chunk-size line is a few hexadecimal digits; extensions are allowed, but not at length.
constexpr qsizetype maxChunkSizeLine = 256;

int defaultPort(const QUrl& url)
{
    return url.scheme() == u"https" ? 443 : 80;
}

bool sameOrigin(const QUrl& left, const QUrl& right)
{
    return left.scheme() == right.scheme() && left.host() == right.host() &&
           left.port(defaultPort(left)) == right.port(defaultPort(right));
}

struct HeadField
{
    QByteArray name;
    QByteArray value;
};

// The value of the field `name` (case-insensitive) in `fields`: `count` says how often it was given.
QByteArray fieldValue(const QList<HeadField>& fields, QByteArrayView name, int& count)
{
    count = 0;
    QByteArray value;
    for (const HeadField& field : fields) {
        if (field.name.compare(name, Qt::CaseInsensitive) == 0) {
            ++count;
            value = field.value;
        }
    }
    return value;
}

// A decimal number of at most 18 digits, or -1.
qint64 decimalValue(const QByteArray& text)
{
    if (text.isEmpty() || text.size() > 18)
        return -1;
    qint64 value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return -1;
        value = value * 10 + (c - '0');
    }
    return value;
}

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
    m_stage = Stage::Done;
    dropSocket();
}

void FeedFetch::connectTo(const QUrl& url)
{
    const bool secure = url.scheme() == u"https";
    if ((!secure && url.scheme() != u"http") || url.host().isEmpty()) {
        fail();
        return;
    }
    m_stage = Stage::Head;
    m_pending.clear();
    m_headBytes = 0;
    m_body.clear();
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
    const QString host = url.host(QUrl::FullyEncoded);
    const quint16 port = quint16(url.port(defaultPort(url)));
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
    if (m_url.port(defaultPort(m_url)) != defaultPort(m_url))
        host += ':' + QByteArray::number(m_url.port());
    // Only an unencoded body: a compressed one could grow without bound once unpacked.
    m_socket->write("GET " + target + " HTTP/1.1\r\nHost: " + host +
                    "\r\nUser-Agent: Mozilla/5.0\r\nAccept: text/plain\r\nAccept-Encoding: identity"
                    "\r\nCache-Control: no-cache\r\nConnection: close\r\n\r\n");
}

void FeedFetch::readAvailable()
{
    while (m_socket && m_stage != Stage::Done) {
        bool progressed = false;
        switch (m_stage) {
        case Stage::Head:
            progressed = readHead();
            break;
        case Stage::BodyByLength:
        case Stage::BodyChunkData:
            progressed = readBodyBytes(m_left);
            break;
        case Stage::BodyUntilClose:
            progressed = readBodyBytes(m_maxBody + 1);
            break;
        case Stage::BodyChunkSize:
            progressed = readChunkSize();
            break;
        case Stage::BodyChunkEnd: {
            QByteArray line;
            progressed = takeLine(line, 0);
            if (progressed)
                m_stage = Stage::BodyChunkSize;
            break;
        }
        case Stage::Trailer: {
            QByteArray line;
            progressed = takeLine(line, maxHeadSize - m_headBytes);
            if (progressed) {
                m_headBytes += line.size() + 2;
                if (line.isEmpty())
                    succeed();
            }
            break;
        }
        case Stage::Done:
            break;
        }
        QSslSocket* const socket = m_socket.data();
        if (progressed || !socket || m_stage == Stage::Done)
            continue;
        if (socket->bytesAvailable() <= 0)
            break;
        m_pending += socket->read(readPiece);
    }
}

void FeedFetch::onDisconnected()
{
    readAvailable();
    if (m_stage == Stage::BodyUntilClose)
        succeed();
    else
        fail();
}

bool FeedFetch::readHead()
{
    qsizetype end = -1;
    for (const QByteArrayView ending : {QByteArrayView("\n\n"), QByteArrayView("\n\r\n")}) {
        const qsizetype at = m_pending.indexOf(ending);
        if (at >= 0 && (end < 0 || at + ending.size() < end))
            end = at + ending.size();
    }
    if (end < 0) {
        if (m_headBytes + m_pending.size() > maxHeadSize)
            fail();
        return false;
    }
    m_headBytes += end;
    if (m_headBytes > maxHeadSize) {
        fail();
        return false;
    }
    QList<QByteArray> lines = m_pending.left(end).split('\n');
    m_pending.remove(0, end);
    for (QByteArray& line : lines) {
        if (line.endsWith('\r'))
            line.chop(1);
    }
    while (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return takeAnswer(lines);
}

bool FeedFetch::takeAnswer(const QList<QByteArray>& lines)
{
    const QByteArray statusLine = lines.value(0);
    if (!(statusLine.startsWith("HTTP/1.1 ") || statusLine.startsWith("HTTP/1.0 ")) ||
        (statusLine.size() > 12 && statusLine[12] != ' ')) {
        fail();
        return false;
    }
    const qint64 status = decimalValue(statusLine.mid(9, 3));
    if (status < 100 || status > 599) {
        fail();
        return false;
    }
    // An interim answer is followed by the real one, within the same head budget.
    if (status < 200 && status != 101)
        return true;

    QList<HeadField> fields;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray& line = lines[i];
        const qsizetype colon = line.indexOf(':');
        // A folded line, a blank before the colon or no name at all: not a header we read.
        if (colon <= 0 || line.front() == ' ' || line.front() == '\t' || line.left(colon).contains(' ') ||
            line.left(colon).contains('\t')) {
            fail();
            return false;
        }
        fields.append({line.left(colon), line.mid(colon + 1).trimmed()});
    }

    int count = 0;
    if (status == 301 || status == 302 || status == 303 || status == 307 || status == 308) {
        const QByteArray location = fieldValue(fields, "Location", count);
        const QUrl target = m_url.resolved(QUrl(QString::fromLatin1(location), QUrl::StrictMode));
        if (count != 1 || !target.isValid() || !sameOrigin(target, m_url) || ++m_redirects > maxRedirects) {
            fail();
            return false;
        }
        dropSocket();
        m_url = target;
        connectTo(target);
        return false;
    }
    if (status != 200) {
        fail();
        return false;
    }
    const QByteArray encoding = fieldValue(fields, "Content-Encoding", count);
    if (count > 1 || (count == 1 && encoding.compare("identity", Qt::CaseInsensitive) != 0)) {
        fail();
        return false;
    }
    int lengthCount = 0;
    const QByteArray length = fieldValue(fields, "Content-Length", lengthCount);
    const QByteArray transfer = fieldValue(fields, "Transfer-Encoding", count);
    if (count > 1 || lengthCount > 1 || (count == 1 && lengthCount == 1)) {
        fail();
        return false;
    }
    if (count == 1) {
        if (transfer.compare("chunked", Qt::CaseInsensitive) != 0) {
            fail();
            return false;
        }
        m_stage = Stage::BodyChunkSize;
        return true;
    }
    if (lengthCount == 1) {
        m_left = decimalValue(length);
        if (m_left < 0 || m_left > m_maxBody) {
            fail();
            return false;
        }
        m_stage = Stage::BodyByLength;
        if (m_left == 0)
            succeed();
        return true;
    }
    // Over TLS the body must say where it ends: a connection cut on the way ends here just as one the
    // site closed, so a body up to the close could be any part of the feed.
    if (m_url.scheme() == u"https") {
        fail();
        return false;
    }
    m_stage = Stage::BodyUntilClose;
    return true;
}

bool FeedFetch::readChunkSize()
{
    QByteArray line;
    if (!takeLine(line, maxChunkSizeLine))
        return false;
    const qsizetype extension = line.indexOf(';');
    const QByteArray digits = (extension >= 0 ? line.left(extension) : line).trimmed();
    bool valid = !digits.isEmpty() && digits.size() <= 8;
    const qint64 size = valid ? digits.toLongLong(&valid, 16) : -1;
    if (!valid || size < 0 || digits.startsWith('+') || digits.startsWith('-') ||
        m_body.size() + size > m_maxBody) {
        fail();
        return false;
    }
    m_left = size;
    m_stage = size == 0 ? Stage::Trailer : Stage::BodyChunkData;
    return true;
}

bool FeedFetch::readBodyBytes(qint64 wanted)
{
    const qsizetype count = qsizetype(qMin<qint64>(wanted, m_pending.size()));
    if (count == 0)
        return false;
    appendBody(m_pending.left(count));
    m_pending.remove(0, count);
    if (m_stage == Stage::Done)
        return false;
    if (m_stage == Stage::BodyUntilClose)
        return true;
    m_left -= count;
    if (m_left == 0) {
        if (m_stage == Stage::BodyChunkData)
            m_stage = Stage::BodyChunkEnd;
        else
            succeed();
    }
    return true;
}

bool FeedFetch::takeLine(QByteArray& line, qsizetype limit)
{
    const qsizetype end = m_pending.indexOf('\n');
    if (end < 0) {
        // The line break may still come, after at most a carriage return.
        if (m_pending.size() > limit + 1)
            fail();
        return false;
    }
    line = m_pending.left(end);
    m_pending.remove(0, end + 1);
    if (line.endsWith('\r'))
        line.chop(1);
    if (line.size() > limit) {
        fail();
        return false;
    }
    return true;
}

void FeedFetch::appendBody(const QByteArray& bytes)
{
    if (m_body.size() + bytes.size() > m_maxBody) {
        fail();
        return;
    }
    m_body += bytes;
}

void FeedFetch::succeed()
{
    if (m_over)
        return;
    abort();
    Q_EMIT finished(true, m_body);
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
    if (!m_socket)
        return;
    m_socket->disconnect(this);
    m_socket->abort();
    m_socket->deleteLater();
    m_socket = nullptr;
}
