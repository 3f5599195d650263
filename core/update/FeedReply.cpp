/*
 * Turns the bytes of an HTTP answer into a body, a redirect or a failure, however they are cut up.
 * take() appends to m_pending and calls step() until the outcome is decided or a reader runs
 * short. m_stage picks the reader, which removes what it has understood from the front of
 * m_pending and sets the next stage. The path runs from the head through takeAnswer() and
 * takeBodyKind() to one of three ways of reading the body. decide() closes the parse, and end()
 * settles what is still open when the connection goes.
 */
#include "core/update/FeedReply.h"

namespace {

bool sameOrigin(const QUrl& left, const QUrl& right)
{
    return left.scheme() == right.scheme() && left.host() == right.host() &&
           left.port(FeedReply::defaultPort(left)) == right.port(FeedReply::defaultPort(right));
}

bool isHexDigit(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// A decimal number of at most 18 digits, or -1.
qint64 decimalValue(QByteArrayView text)
{
    // Eighteen nines stay below the largest qint64, so the sum below cannot overflow. A sign or a
    // blank is refused like any other non-digit.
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

int FeedReply::defaultPort(const QUrl& url)
{
    return url.scheme() == u"https" ? 443 : 80;
}

FeedReply::FeedReply(const QUrl& url, qint64 maxBody) : m_url(url), m_maxBody(maxBody) {}

FeedReply::Outcome FeedReply::take(QByteArrayView bytes)
{
    if (m_outcome != Outcome::Pending)
        return m_outcome;
    m_pending += bytes;
    // Both conditions are needed: a reader may return true right after deciding, as the trailer
    // does on its empty line, and false alone may just mean that bytes are missing.
    while (m_outcome == Outcome::Pending && step()) {
    }
    return m_outcome;
}

FeedReply::Outcome FeedReply::end(bool orderly)
{
    if (m_outcome != Outcome::Pending)
        return m_outcome;
    // A body with a length or chunks was already decided in take() if it was whole, so being still
    // pending here means it was cut short.
    decide(orderly && m_stage == Stage::BodyUntilClose ? Outcome::Body : Outcome::Failed);
    return m_outcome;
}

bool FeedReply::step()
{
    switch (m_stage) {
    case Stage::Head:
        return readHead();
    case Stage::BodyByLength:
    case Stage::BodyChunkData:
        return readBodyBytes(m_left);
    case Stage::BodyUntilClose:
        // Asking for one byte beyond the limit lets readBodyBytes() notice an oversized body: with
        // a limit of 10 and 11 bytes waiting it gets 11 and fails, where asking for 10 would hide
        // the excess.
        return readBodyBytes(m_maxBody + 1);
    case Stage::BodyChunkSize:
        return readChunkSize();
    case Stage::BodyChunkEnd: {
        QByteArray line;
        // The limit of 0 allows nothing but the line break after a chunk's data, so a chunk longer
        // than its stated size fails here.
        if (!takeLine(line, 0))
            return false;
        m_stage = Stage::BodyChunkSize;
        return true;
    }
    case Stage::Trailer: {
        QByteArray line;
        // Trailer lines are dropped unread but use up what the heads left of maxHeadSize. Each
        // line break is charged as two bytes, even a bare line feed.
        if (!takeLine(line, maxHeadSize - m_headBytes))
            return false;
        m_headBytes += line.size() + 2;
        if (line.isEmpty())
            decide(Outcome::Body);
        return true;
    }
    }
    return false;
}

bool FeedReply::readHead()
{
    qsizetype end = -1;
    // The second ending also matches inside "\r\n\r\n". The earliest match wins, since a body
    // already received may hold blank lines of its own. For "HTTP/1.1 200 OK\r\n\r\n" the match is
    // at 16, so the head ends at 19.
    for (const QByteArrayView ending : {QByteArrayView("\n\n"), QByteArrayView("\n\r\n")}) {
        const qsizetype at = m_pending.indexOf(ending);
        if (at >= 0 && (end < 0 || at + ending.size() < end))
            end = at + ending.size();
    }
    if (end < 0) {
        if (m_headBytes + m_pending.size() > maxHeadSize)
            decide(Outcome::Failed);
        return false;
    }
    // The count runs on across interim answers, so a server cannot send them without end.
    m_headBytes += end;
    if (m_headBytes > maxHeadSize) {
        decide(Outcome::Failed);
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

// The status of an answer's first line, or -1 when it is no HTTP/1.x status line.
qint64 FeedReply::statusOf(const QByteArray& statusLine)
{
    // The prefix is nine characters, so the status sits at 9 to 11 and a blank or the end must
    // follow. "HTTP/1.1 2000" fails on its thirteenth character, and "HTTP/1.1 20" gives 20, which
    // is below 100.
    if (!(statusLine.startsWith("HTTP/1.1 ") || statusLine.startsWith("HTTP/1.0 ")) ||
        (statusLine.size() > 12 && statusLine[12] != ' '))
        return -1;
    const qint64 status =
        decimalValue(QByteArrayView(statusLine).sliced(9, qMin<qsizetype>(3, statusLine.size() - 9)));
    return status < 100 || status > 599 ? -1 : status;
}

// The head's fields after the status line; false when one is not a header we read: a folded line, a
// blank before the colon or no name at all.
bool FeedReply::fieldsOf(const QList<QByteArray>& lines, QList<HeadField>& fields)
{
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray& line = lines[i];
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0 || line.front() == ' ' || line.front() == '\t' || line.left(colon).contains(' ') ||
            line.left(colon).contains('\t'))
            return false;
        fields.append({line.left(colon), line.mid(colon + 1).trimmed()});
    }
    return true;
}

// The value of the field `name` (case-insensitive); `count` says how often it was given.
QByteArray FeedReply::fieldValue(const QList<HeadField>& fields, QByteArrayView name, int& count)
{
    count = 0;
    QByteArray value;
    for (const HeadField& field : fields) {
        if (field.name.compare(name, Qt::CaseInsensitive) == 0) {
            ++count;
            // The last value wins when a name is repeated, so callers check the count before they
            // rely on the value.
            value = field.value;
        }
    }
    return value;
}

bool FeedReply::takeAnswer(const QList<QByteArray>& lines)
{
    const qint64 status = statusOf(lines.value(0));
    // An interim answer is followed by the real one, within the same head budget.
    if (status >= 100 && status < 200 && status != 101)
        return true;
    QList<HeadField> fields;
    if (status < 0 || !fieldsOf(lines, fields)) {
        decide(Outcome::Failed);
        return false;
    }
    int count = 0;
    if (status == 301 || status == 302 || status == 303 || status == 307 || status == 308) {
        const QByteArray location = fieldValue(fields, "Location", count);
        const QUrl target = m_url.resolved(QUrl(QString::fromLatin1(location), QUrl::StrictMode));
        if (count != 1 || !target.isValid() || !sameOrigin(target, m_url)) {
            decide(Outcome::Failed);
            return false;
        }
        m_redirect = target;
        decide(Outcome::Redirect);
        return false;
    }
    const QByteArray encoding = fieldValue(fields, "Content-Encoding", count);
    if (status != 200 || count > 1 ||
        (count == 1 && encoding.compare("identity", Qt::CaseInsensitive) != 0)) {
        decide(Outcome::Failed);
        return false;
    }
    return takeBodyKind(fields);
}

// How the body says where it ends: chunks, a length, or, over plain HTTP only, the close.
bool FeedReply::takeBodyKind(const QList<HeadField>& fields)
{
    int count = 0;
    int lengthCount = 0;
    const QByteArray length = fieldValue(fields, "Content-Length", lengthCount);
    const QByteArray transfer = fieldValue(fields, "Transfer-Encoding", count);
    // A length together with a transfer encoding could put the body's end in two places, so the
    // answer is refused rather than one of them preferred.
    if (count > 1 || lengthCount > 1 || (count == 1 && lengthCount == 1)) {
        decide(Outcome::Failed);
        return false;
    }
    if (count == 1) {
        if (transfer.compare("chunked", Qt::CaseInsensitive) != 0) {
            decide(Outcome::Failed);
            return false;
        }
        m_stage = Stage::BodyChunkSize;
        return true;
    }
    if (lengthCount == 1) {
        m_left = decimalValue(length);
        if (m_left < 0 || m_left > m_maxBody) {
            decide(Outcome::Failed);
            return false;
        }
        m_stage = Stage::BodyByLength;
        // An empty body must be decided now: no further byte is due, and readBodyBytes() would go
        // on waiting for one.
        if (m_left == 0)
            decide(Outcome::Body);
        return true;
    }
    // Over TLS the body must say where it ends: a connection cut on the way ends just as one the
    // site closed, so a body up to the close could be any part of the feed.
    if (m_url.scheme() == u"https") {
        decide(Outcome::Failed);
        return false;
    }
    m_stage = Stage::BodyUntilClose;
    return true;
}

bool FeedReply::readChunkSize()
{
    QByteArray line;
    if (!takeLine(line, maxChunkSizeLine))
        return false;
    // Hexadecimal digits and nothing else, not even a blank, then optionally ";" and extensions.
    qsizetype digits = 0;
    while (digits < line.size() && isHexDigit(line[digits]))
        ++digits;
    const bool extended = digits < line.size() && line[digits] == ';';
    // For "1a;x=1" two digits are counted and the semicolon makes it extended, giving a size of
    // 26. Eight digits reach at most 4294967295, which fits a qint64 easily.
    if (digits == 0 || digits > maxChunkSizeDigits || (digits < line.size() && !extended)) {
        decide(Outcome::Failed);
        return false;
    }
    for (qsizetype i = digits; i < line.size(); ++i) {
        if (static_cast<unsigned char>(line[i]) < 0x20 && line[i] != '\t') {
            decide(Outcome::Failed);
            return false;
        }
    }
    bool valid = false;
    const qint64 size = line.left(digits).toLongLong(&valid, 16);
    // The announced size is checked against the body so far, so an oversized chunk fails before
    // any of its data is stored.
    if (!valid || m_body.size() + size > m_maxBody) {
        decide(Outcome::Failed);
        return false;
    }
    m_left = size;
    m_stage = size == 0 ? Stage::Trailer : Stage::BodyChunkData;
    return true;
}

bool FeedReply::readBodyBytes(qint64 wanted)
{
    // Bytes beyond the wanted count stay in m_pending for the next stage, such as the line break
    // after a chunk.
    const qsizetype count = qsizetype(qMin<qint64>(wanted, m_pending.size()));
    if (count == 0)
        return false;
    if (m_body.size() + count > m_maxBody) {
        decide(Outcome::Failed);
        return false;
    }
    m_body += QByteArrayView(m_pending).first(count);
    m_pending.remove(0, count);
    if (m_stage == Stage::BodyUntilClose)
        return true;
    m_left -= count;
    if (m_left == 0) {
        if (m_stage == Stage::BodyChunkData)
            m_stage = Stage::BodyChunkEnd;
        else
            decide(Outcome::Body);
    }
    return true;
}

bool FeedReply::takeLine(QByteArray& line, qsizetype limit)
{
    const qsizetype end = m_pending.indexOf('\n');
    // With a limit of 256, 257 bytes without a line feed may still turn out valid, if the last is
    // a carriage return; 258 cannot.
    if (end < 0) {
        // The line break may still come, after at most a carriage return.
        if (m_pending.size() > limit + 1)
            decide(Outcome::Failed);
        return false;
    }
    line = m_pending.left(end);
    m_pending.remove(0, end + 1);
    if (line.endsWith('\r'))
        line.chop(1);
    if (line.size() > limit) {
        decide(Outcome::Failed);
        return false;
    }
    return true;
}

// Callers must be done with m_pending by now, as it is emptied whatever the outcome. A partial
// body is dropped too, which frees its memory early.
void FeedReply::decide(Outcome outcome)
{
    m_outcome = outcome;
    m_pending.clear();
    if (outcome != Outcome::Body)
        m_body.clear();
}
