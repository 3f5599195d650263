// The feed's fetch against a loopback server: what counts as the feed, and all that does not.
#include "FeedFetch.h"
#include "FeedServer.h"

#include <QSignalSpy>
#include <QTest>

using namespace Qt::StringLiterals;

Q_DECLARE_METATYPE(FeedAnswer)

namespace {

constexpr qint64 maxBody = 64 * 1024;

FeedAnswer raw(const QByteArray& bytes)
{
    FeedAnswer answer;
    answer.raw = bytes;
    return answer;
}

FeedAnswer redirect(int status, const QByteArray& location)
{
    return raw("HTTP/1.1 " + QByteArray::number(status) + " Moved\r\nLocation: " + location +
               "\r\nContent-Length: 0\r\n\r\n");
}

// A whole answer with status 200 whose head, status line to blank line, is `size` bytes.
QByteArray headOfSize(qsizetype size)
{
    const QByteArray start = "HTTP/1.1 200 OK\r\nContent-Length: 8\r\nX-Pad: ";
    const QByteArray end = "\r\n\r\n";
    return start + QByteArray(size - start.size() - end.size(), 'p') + end + "1.0.0.99";
}

} // namespace

class TestFeedFetch : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();

    void answers_data();
    void answers();
    void asksForTheFeedUnencoded();
    void givingUpEndsTheFetchAtOnce();

private:
    QUrl feedUrl() const { return QUrl(u"http://127.0.0.1:%1/feed"_s.arg(m_site.port())); }

    FeedServer m_site;
    FeedServer m_elsewhere;
};

void TestFeedFetch::initTestCase()
{
    QVERIFY2(m_site.listen(0), qPrintable(m_site.errorString()));
    QVERIFY2(m_elsewhere.listen(0), qPrintable(m_elsewhere.errorString()));
    m_elsewhere.respond(200, "1.0.0.99");
    m_site.route(u"/moved"_s, raw("HTTP/1.1 200 OK\r\nContent-Length: 8\r\n\r\n1.0.0.99"));
    for (int hop = 1; hop <= 3; ++hop)
        m_site.route(u"/r%1"_s.arg(hop), redirect(302, "/r" + QByteArray::number(hop + 1)));
    m_site.route(u"/r4"_s, raw("HTTP/1.1 200 OK\r\nContent-Length: 8\r\n\r\n1.0.0.99"));
}

void TestFeedFetch::init()
{
    m_site.requests.clear();
    m_site.requestHeads.clear();
    m_elsewhere.requests.clear();
}

void TestFeedFetch::answers_data()
{
    QTest::addColumn<FeedAnswer>("answer");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QStringList>("requests"); // paths the site was asked for

    const QStringList feed{u"/feed"_s};
    const QByteArray version = "1.0.0.99";
    const QByteArray ok200 = "HTTP/1.1 200 OK\r\n";
    const QByteArray atLimit(maxBody, '\n');
    const QByteArray elsewhere = "http://127.0.0.1:" + QByteArray::number(m_elsewhere.port());
    const auto row = [](const char* name, const FeedAnswer& answer, bool ok, const QByteArray& body,
                        const QStringList& requests) {
        QTest::newRow(name) << answer << ok << body << requests;
    };

    row("with a length", raw(ok200 + "Content-Length: 8\r\n\r\n" + version), true, version, feed);
    row("HTTP/1.0 without a length: up to the close", raw("HTTP/1.0 200 OK\r\n\r\n" + version), true, version,
        feed);
    row("chunked, with an extension and a trailer",
        raw(ok200 + "Transfer-Encoding: chunked\r\n\r\n4;x=y\r\n1.0.\r\n4\r\n0.99\r\n0\r\nX-T: t\r\n\r\n"),
        true, version, feed);
    row("empty", raw(ok200 + "Content-Length: 0\r\n\r\n"), true, QByteArray(), feed);
    row("bare line feeds", raw("HTTP/1.1 200 OK\nContent-Length: 8\n\n" + version), true, version, feed);
    row("a few interim answers first",
        raw("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 103 Early Hints\r\nLink: </a>\r\n\r\n" + ok200 +
            "Content-Length: 8\r\n\r\n" + version),
        true, version, feed);
    row("encoding named identity",
        raw(ok200 + "Content-Encoding: identity\r\nContent-Length: 8\r\n\r\n" + version), true, version,
        feed);
    row("body at the limit", raw(ok200 + "Content-Length: 65536\r\n\r\n" + atLimit), true, atLimit, feed);
    row("head at the limit", raw(headOfSize(FeedFetch::maxHeadSize)), true, version, feed);

    row("body over the limit, by its length", raw(ok200 + "Content-Length: 65537\r\n\r\n" + atLimit + '\n'),
        false, {}, feed);
    row("body over the limit, up to the close", raw(ok200 + "\r\n" + atLimit + '\n'), false, {}, feed);
    row("body over the limit, chunked",
        raw(ok200 + "Transfer-Encoding: chunked\r\n\r\n10000\r\n" + atLimit + "\r\n1\r\n\n\r\n0\r\n\r\n"),
        false, {}, feed);
    row("shorter than its length", raw(ok200 + "Content-Length: 9\r\n\r\n" + version), false, {}, feed);
    row("head one byte over the limit", raw(headOfSize(FeedFetch::maxHeadSize + 1)), false, {}, feed);
    row("404", raw("HTTP/1.1 404 Not Found\r\nContent-Length: 8\r\n\r\n" + version), false, {}, feed);
    row("401", raw("HTTP/1.1 401 Unauthorized\r\nContent-Length: 8\r\n\r\n" + version), false, {}, feed);
    row("500", raw("HTTP/1.1 500 Error\r\nContent-Length: 8\r\n\r\n" + version), false, {}, feed);
    row("204", raw("HTTP/1.1 204 No Content\r\n\r\n"), false, {}, feed);
    row("gzip-encoded", raw(ok200 + "Content-Encoding: gzip\r\nContent-Length: 8\r\n\r\n" + version), false,
        {}, feed);
    row("another transfer coding",
        raw(ok200 + "Transfer-Encoding: gzip, chunked\r\n\r\n8\r\n" + version + "\r\n0\r\n\r\n"), false, {},
        feed);
    row("both a length and chunked",
        raw(ok200 + "Content-Length: 8\r\nTransfer-Encoding: chunked\r\n\r\n8\r\n" + version +
            "\r\n0\r\n\r\n"),
        false, {}, feed);
    row("two lengths", raw(ok200 + "Content-Length: 8\r\nContent-Length: 9\r\n\r\n" + version), false, {},
        feed);
    row("a length that is no number", raw(ok200 + "Content-Length: -8\r\n\r\n" + version), false, {}, feed);
    row("a folded header line", raw(ok200 + "X-A: a\r\n b\r\nContent-Length: 8\r\n\r\n" + version), false, {},
        feed);
    row("HTTP/2 status line", raw("HTTP/2 200\r\nContent-Length: 8\r\n\r\n" + version), false, {}, feed);
    row("a chunk size that is no number",
        raw(ok200 + "Transfer-Encoding: chunked\r\n\r\nzz\r\n" + version + "\r\n0\r\n\r\n"), false, {}, feed);
    row("no answer at all", raw("\r\n"), false, {}, feed);

    row("redirect within the site", redirect(302, "/moved"), true, version, {u"/feed"_s, u"/moved"_s});
    row("relative redirect", redirect(307, "moved"), true, version, {u"/feed"_s, u"/moved"_s});
    row("three redirects", redirect(301, "/r2"), true, version, {u"/feed"_s, u"/r2"_s, u"/r3"_s, u"/r4"_s});
    row("four redirects", redirect(308, "/r1"), false, {}, {u"/feed"_s, u"/r1"_s, u"/r2"_s, u"/r3"_s});
    row("redirect to another port", redirect(302, elsewhere + "/feed"), false, {}, feed);
    row("redirect to another scheme",
        redirect(302, "https://127.0.0.1:" + QByteArray::number(m_site.port()) + "/moved"), false, {}, feed);
    row("redirect to another host name",
        redirect(302, "http://localhost:" + QByteArray::number(m_site.port()) + "/moved"), false, {}, feed);
    row("redirect without a place", raw("HTTP/1.1 302 Found\r\nContent-Length: 0\r\n\r\n"), false, {}, feed);
}

void TestFeedFetch::answers()
{
    QFETCH(FeedAnswer, answer);
    QFETCH(bool, ok);
    QFETCH(QByteArray, body);
    QFETCH(QStringList, requests);
    m_site.respond(answer);

    FeedFetch fetch(feedUrl(), maxBody);
    QSignalSpy finished(&fetch, &FeedFetch::finished);
    fetch.start();
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 10000);
    QCOMPARE(finished.first().value(0).toBool(), ok);
    QCOMPARE(finished.first().value(1).toByteArray(), body);
    QCOMPARE(m_site.requests, requests);
    QCOMPARE(m_elsewhere.requests, QStringList());
}

void TestFeedFetch::asksForTheFeedUnencoded()
{
    m_site.respond(raw("HTTP/1.1 200 OK\r\nContent-Length: 8\r\n\r\n1.0.0.99"));
    FeedFetch fetch(feedUrl(), maxBody);
    QSignalSpy finished(&fetch, &FeedFetch::finished);
    fetch.start();
    QTRY_COMPARE(finished.count(), 1);
    QCOMPARE(m_site.requestHeads.size(), 1);
    const QByteArray head = m_site.requestHeads.first();
    QVERIFY2(head.startsWith("GET /feed HTTP/1.1\r\n"), head.constData());
    QVERIFY2(head.contains(QByteArray("\r\nHost: 127.0.0.1:" + QByteArray::number(m_site.port()) + "\r\n")),
             head.constData());
    QVERIFY2(head.contains("\r\nAccept-Encoding: identity\r\n"), head.constData());
}

void TestFeedFetch::givingUpEndsTheFetchAtOnce()
{
    m_site.respond(raw("HTTP/1.1 200 OK\r\n"));
    m_site.hold(); // the head never ends
    FeedFetch fetch(feedUrl(), maxBody);
    QSignalSpy finished(&fetch, &FeedFetch::finished);
    fetch.start();
    QTRY_COMPARE(m_site.requests.size(), 1);
    fetch.giveUp();
    QCOMPARE(finished.count(), 1);
    QCOMPARE(finished.first().value(0).toBool(), false);
    fetch.giveUp();
    QCOMPARE(finished.count(), 1);
}

QTEST_GUILESS_MAIN(TestFeedFetch)
#include "tst_feedfetch.moc"
