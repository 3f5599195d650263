// The feed's fetch against loopback servers, plain and TLS: what counts as the feed, and all that
// does not.
#include "tests/support/FeedServer.h"
#include "updater/FeedFetch.h"

#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QSslCertificate>
#include <QSslKey>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

using namespace Qt::StringLiterals;

// Lets a whole FeedAnswer stand in a test data column: addAnswers() declares the column and
// checkAnswer() fetches it.
Q_DECLARE_METATYPE(FeedAnswer)

namespace {

// The limit handed to each fetch, 65536 bytes. The rows at and just over the limit spell it out as
// Content-Length 65536 and 65537 and as the chunk size 10000 in hex, so they have to change
// together with it.
constexpr qint64 maxBody = 64 * 1024;

FeedAnswer raw(const QByteArray& bytes)
{
    FeedAnswer answer;
    answer.raw = bytes;
    return answer;
}

// The location goes into the header as given, so a caller can pass a path, a relative reference or
// a whole URL. The reason phrase stays "Moved" whatever the status.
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
    // The pad fills what the fixed parts leave: start is 43 bytes and end is 4, so a size of 100
    // gives 53 times 'p'. The eight bytes of the version come after the blank line and don't count
    // towards the size, which must be at least 47.
    return start + QByteArray(size - start.size() - end.size(), 'p') + end + "1.0.0.99";
}

QUrl feedUrl(const FeedServer& site)
{
    // The host is the address itself and not a name, because the "site" certificate is issued for
    // the IP address 127.0.0.1. The port is read here, so the site must already be listening.
    return QUrl(u"%1://127.0.0.1:%2/feed"_s.arg(site.isSecure() ? u"https"_s : u"http"_s).arg(site.port()));
}

// Clears what the server recorded but touches neither its routes nor its answer, so the routes set
// up once in initTestCase() serve all rows.
void forgetRequests(FeedServer& site)
{
    site.requests.clear();
    site.requestHeads.clear();
    site.requestsEncrypted.clear();
    site.connections = 0;
}

// Certificates for the TLS sites, made afresh for every run by the openssl command and valid for a
// day, so that no key is kept in the tree and none can expire there.
class TestCertificates
{
public:
    // Empty once the authority and every site's certificate are made, else what went wrong.
    QString make();
    QSslCertificate authority() const { return QSslCertificate(read(u"authority.pem"_s)); }
    // The server's side of a site with the certificate `name`: "site" is issued by the authority for
    // 127.0.0.1, "other" by the authority for another host name, "self" signed by itself for 127.0.0.1.
    QSslConfiguration server(const QString& name) const;

private:
    // Runs the command inside m_dir, so file names in the arguments can be relative. Returns an
    // empty string on success, else a text with the arguments and the command's output.
    QString openssl(const QStringList& arguments) const;
    QByteArray read(const QString& name) const;

    // Holds the configuration, keys and certificates, and removes them from the disk when this
    // object is destroyed.
    QTemporaryDir m_dir;
};

QString TestCertificates::make()
{
    if (!m_dir.isValid())
        return m_dir.errorString();
    // The section names are what -extensions picks in the loop below. [name] stays empty because
    // each subject comes from -subj. "other" lists just the DNS name localhost, so it can't match
    // a site reached as 127.0.0.1.
    const QByteArray config = "[req]\ndistinguished_name = name\n[name]\n"
                              "[authority]\nbasicConstraints = critical, CA:TRUE\n"
                              "keyUsage = critical, keyCertSign\n"
                              "[site]\nbasicConstraints = critical, CA:FALSE\n"
                              "keyUsage = critical, digitalSignature\nextendedKeyUsage = serverAuth\n"
                              "subjectAltName = IP:127.0.0.1\n"
                              "[other]\nbasicConstraints = critical, CA:FALSE\n"
                              "keyUsage = critical, digitalSignature\nextendedKeyUsage = serverAuth\n"
                              "subjectAltName = DNS:localhost\n";
    QFile file(m_dir.filePath(u"openssl.cnf"_s));
    // The flush matters: openssl is another process and reads the file while this one is still
    // open, so bytes left in QFile's buffer would be missing for it.
    if (!file.open(QIODevice::WriteOnly) || file.write(config) != config.size() || !file.flush())
        return file.errorString();
    // The name becomes the stem of the .key and .pem files, and extensions names a section of the
    // configuration. Without issuedByAuthority the certificate is signed with its own key.
    struct Certificate
    {
        QString name;
        QString subject;
        QString extensions;
        bool issuedByAuthority;
    };
    // The authority must come first, since the entries issued by it need its .pem and .key on
    // disk. "self" uses the same subject and extensions as "site", so the two differ in who signed
    // them and not in the host they name.
    const Certificate certificates[] = {
        {u"authority"_s, u"/CN=Feed test authority"_s, u"authority"_s, false},
        {u"site"_s, u"/CN=127.0.0.1"_s, u"site"_s, true},
        {u"other"_s, u"/CN=localhost"_s, u"other"_s, true},
        {u"self"_s, u"/CN=127.0.0.1"_s, u"site"_s, false},
    };
    for (const Certificate& certificate : certificates) {
        // The split at blanks works because none of these arguments contains one. The subject
        // "/CN=Feed test authority" does, so it is appended below as an argument of its own. With
        // -noenc the key is written without a passphrase, and server() can load it without giving
        // one.
        QStringList arguments = u"req -config openssl.cnf -x509 -newkey ec -pkeyopt "
                                u"ec_paramgen_curve:prime256v1 -noenc -days 1"_s.split(u' ');
        arguments << u"-subj"_s << certificate.subject << u"-extensions"_s << certificate.extensions
                  << u"-keyout"_s << certificate.name + u".key"_s << u"-out"_s
                  << certificate.name + u".pem"_s;
        if (certificate.issuedByAuthority)
            arguments << u"-CA"_s << u"authority.pem"_s << u"-CAkey"_s << u"authority.key"_s;
        // Stops at the first failure, as later certificates may depend on the one that failed.
        if (const QString problem = openssl(arguments); !problem.isEmpty())
            return problem;
    }
    return {};
}

QSslConfiguration TestCertificates::server(const QString& name) const
{
    QSslConfiguration config;
    config.setLocalCertificate(QSslCertificate(read(name + u".pem"_s)));
    // The algorithm has to match the kind of key that make() asks for with "-newkey ec"; a key
    // read under another algorithm would come out null.
    config.setPrivateKey(QSslKey(read(name + u".key"_s), QSsl::Ec));
    return config;
}

QString TestCertificates::openssl(const QStringList& arguments) const
{
    const QString program = QStandardPaths::findExecutable(u"openssl"_s);
    if (program.isEmpty())
        return u"the openssl command is missing (scripts/deps.sh installs it)"_s;
    QProcess process;
    process.setWorkingDirectory(m_dir.path());
    // openssl writes its complaints to standard error; merging the channels brings them into the
    // readAll() of the failure text.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    // waitForFinished() is false both when the program could not start and when it runs longer
    // than 30 seconds. A crash and a non-zero exit code are told apart from success by the two
    // other checks.
    if (!process.waitForFinished(30000) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0)
        return u"openssl %1: %2 %3"_s.arg(arguments.join(u' '), process.errorString(),
                                          QString::fromLocal8Bit(process.readAll()));
    return {};
}

QByteArray TestCertificates::read(const QString& name) const
{
    QFile file(m_dir.filePath(name));
    // A file that can't be opened reads as empty, which gives a null certificate or key instead of
    // an error here. Callers therefore rely on make() having succeeded.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

// Qt Test runs initTestCase() once, then init() before each data row, and pairs each test with the
// function of the same name ending in _data. The plain and TLS tests share one table and one check
// and differ in the pair of servers passed in. The second server of a pair is there to notice a
// redirect that was wrongly followed to it.
class TestFeedFetch : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();

    void answers_data() { addAnswers(m_site, m_elsewhere); }
    void answers() { checkAnswer(m_site, m_elsewhere); }
    // Dereferencing is fine here because the data functions run after initTestCase(), and a
    // failure there keeps the tests from running at all.
    void answersOverTls_data() { addAnswers(*m_secureSite, *m_secureElsewhere); }
    void answersOverTls() { checkAnswer(*m_secureSite, *m_secureElsewhere); }
    void certificates_data();
    void certificates();
    void asksForTheFeedUnencoded();
    void givingUpEndsTheFetchAtOnce();

private:
    void addAnswers(const FeedServer& site, const FeedServer& elsewhere);
    void checkAnswer(FeedServer& site, FeedServer& elsewhere);

    TestCertificates m_certificates;
    FeedServer m_site;
    FeedServer m_elsewhere;
    // Pointers, because these two can be built only once make() has produced their certificate,
    // after this object is constructed.
    std::unique_ptr<FeedServer> m_secureSite;
    std::unique_ptr<FeedServer> m_secureElsewhere;
};

void TestFeedFetch::initTestCase()
{
    QVERIFY2(QSslSocket::supportsSsl(), "Qt has no TLS backend here");
    const QString problem = m_certificates.make();
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
    // The fetch trusts what the process trusts by default: here the test authority alone.
    QSslConfiguration trusting = QSslConfiguration::defaultConfiguration();
    // This replaces the list of authorities and doesn't add to it, so certificates the system
    // trusts play no part in the results.
    trusting.setCaCertificates({m_certificates.authority()});
    QSslConfiguration::setDefaultConfiguration(trusting);
    m_secureSite = std::make_unique<FeedServer>(m_certificates.server(u"site"_s));
    m_secureElsewhere = std::make_unique<FeedServer>(m_certificates.server(u"site"_s));

    for (FeedServer* site : {&m_site, m_secureSite.get()}) {
        site->route(u"/moved"_s, raw("HTTP/1.1 200 OK\r\nContent-Length: 8\r\n\r\n1.0.0.99"));
        // The chain is /r1 to /r2 to /r3 to /r4, and /r4 gives the version. A row chooses the
        // number of redirects by where it enters: from /feed to /r2 makes three, to /r1 makes
        // four.
        for (int hop = 1; hop <= 3; ++hop)
            site->route(u"/r%1"_s.arg(hop), redirect(302, "/r" + QByteArray::number(hop + 1)));
        site->route(u"/r4"_s, raw("HTTP/1.1 200 OK\r\nContent-Length: 8\r\n\r\n1.0.0.99"));
    }
    // Listening comes before any table is built, because addAnswers() writes the port numbers into
    // the redirect targets.
    for (FeedServer* site : {&m_site, &m_elsewhere, m_secureSite.get(), m_secureElsewhere.get()})
        QVERIFY2(site->listen(0), qPrintable(site->errorString()));
    // The other servers offer a valid version, so following a redirect there would turn an
    // expected refusal into a success.
    m_elsewhere.respond(200, "1.0.0.99");
    m_secureElsewhere->respond(200, "1.0.0.99");
}

// Without this the counts would add up from row to row, and checkAnswer() compares them with what
// a single fetch causes.
void TestFeedFetch::init()
{
    for (FeedServer* site : {&m_site, &m_elsewhere, m_secureSite.get(), m_secureElsewhere.get()})
        forgetRequests(*site);
}

// Builds the table for one pair of servers. Most refused rows carry an otherwise valid version, so
// that the named defect is what has to make the fetch fail. The expected requests also show how
// far a fetch got before it ended.
void TestFeedFetch::addAnswers(const FeedServer& site, const FeedServer& elsewhere)
{
    QTest::addColumn<FeedAnswer>("answer");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QByteArray>("body");      // the version the fetch found
    QTest::addColumn<QStringList>("requests"); // paths the site was asked for

    const QStringList feed{u"/feed"_s};
    const QByteArray version = "1.0.0.99";
    const QByteArray ok200 = "HTTP/1.1 200 OK\r\n";
    // The version, then line breaks up to the largest body that is still read.
    const QByteArray atLimit = version + QByteArray(maxBody - version.size(), '\n');
    // The redirect rows below use these to change one part of the site's address at a time: port,
    // scheme or host name.
    const QByteArray scheme = site.isSecure() ? "https" : "http";
    const QByteArray otherScheme = site.isSecure() ? "http" : "https";
    const QByteArray port = QByteArray::number(site.port());
    const auto row = [](const char* name, const FeedAnswer& answer, bool ok, const QByteArray& body,
                        const QStringList& requests) {
        // The values must be streamed in the order in which the columns were added.
        QTest::newRow(name) << answer << ok << body << requests;
    };

    row("with a length", raw(ok200 + "Content-Length: 8\r\n\r\n" + version), true, version, feed);
    // Over TLS a body that ends with the connection could have been cut short on the way.
    row("HTTP/1.0 without a length: up to the close", raw("HTTP/1.0 200 OK\r\n\r\n" + version),
        !site.isSecure(), site.isSecure() ? QByteArray() : version, feed);
    if (site.isSecure()) {
        FeedAnswer cut = raw("HTTP/1.0 200 OK\r\n\r\n1.0.0.9");
        cut.cutShort = true;
        row("without a length, cut short", cut, false, {}, feed);
    }
    // Two chunks of four bytes, "1.0." and "0.99", join to the version. The extension ";x=y" and
    // the trailer line must not end up in the body.
    row("chunked, with an extension and a trailer",
        raw(ok200 + "Transfer-Encoding: chunked\r\n\r\n4;x=y\r\n1.0.\r\n4\r\n0.99\r\n0\r\nX-T: t\r\n\r\n"),
        true, version, feed);
    row("empty: no version", raw(ok200 + "Content-Length: 0\r\n\r\n"), false, {}, feed);
    // The length counts the blanks too: space, tab, eight bytes of version, CR and LF make 12.
    row("blanks and line ends around the version",
        raw(ok200 + "Content-Length: 12\r\n\r\n \t" + version + "\r\n"), true, version, feed);
    row("bare line feeds", raw("HTTP/1.1 200 OK\nContent-Length: 8\n\n" + version), true, version, feed);
    row("a few interim answers first",
        raw("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 103 Early Hints\r\nLink: </a>\r\n\r\n" + ok200 +
            "Content-Length: 8\r\n\r\n" + version),
        true, version, feed);
    row("encoding named identity",
        raw(ok200 + "Content-Encoding: identity\r\nContent-Length: 8\r\n\r\n" + version), true, version,
        feed);
    row("body at the limit", raw(ok200 + "Content-Length: 65536\r\n\r\n" + atLimit), true, version, feed);
    row("head at the limit", raw(headOfSize(FeedFetch::maxHeadSize)), true, version, feed);

    row("body over the limit, by its length", raw(ok200 + "Content-Length: 65537\r\n\r\n" + atLimit + '\n'),
        false, {}, feed);
    // With no length given, the excess shows only as the body arrives.
    row("body over the limit, up to the close", raw(ok200 + "\r\n" + atLimit + '\n'), false, {}, feed);
    // The first chunk is 10000 in hex, 65536 bytes and so just at the limit; the second adds one
    // byte. Neither is too large alone, so the limit has to hold for their sum.
    row("body over the limit, chunked",
        raw(ok200 + "Transfer-Encoding: chunked\r\n\r\n10000\r\n" + atLimit + "\r\n1\r\n\n\r\n0\r\n\r\n"),
        false, {}, feed);
    // Nine bytes are promised and eight sent. What did arrive reads as a version, but it must not
    // be taken for the whole body.
    row("shorter than its length", raw(ok200 + "Content-Length: 9\r\n\r\n" + version), false, {}, feed);
    row("head one byte over the limit", raw(headOfSize(FeedFetch::maxHeadSize + 1)), false, {}, feed);
    // This row and the next two carry the version in a well-formed body, so the status alone
    // decides.
    row("404", raw("HTTP/1.1 404 Not Found\r\nContent-Length: 8\r\n\r\n" + version), false, {}, feed);
    row("401", raw("HTTP/1.1 401 Unauthorized\r\nContent-Length: 8\r\n\r\n" + version), false, {}, feed);
    row("500", raw("HTTP/1.1 500 Error\r\nContent-Length: 8\r\n\r\n" + version), false, {}, feed);
    row("204", raw("HTTP/1.1 204 No Content\r\n\r\n"), false, {}, feed);
    row("gzip-encoded", raw(ok200 + "Content-Encoding: gzip\r\nContent-Length: 8\r\n\r\n" + version), false,
        {}, feed);
    row("another transfer coding",
        raw(ok200 + "Transfer-Encoding: gzip, chunked\r\n\r\n8\r\n" + version + "\r\n0\r\n\r\n"), false, {},
        feed);
    // Both ways of framing give the same eight bytes here, and the answer is refused all the same.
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
    // However the page would decode them, marks before the numbers make the text no version.
    const QByteArray bom = "\xEF\xBB\xBF";
    row("one byte-order mark", raw(ok200 + "Content-Length: 10\r\n\r\n" + bom + "1.0.0.7"), false, {}, feed);
    row("two byte-order marks", raw(ok200 + "Content-Length: 13\r\n\r\n" + bom + bom + "1.0.0.7"), false, {},
        feed);
    row("three byte-order marks", raw(ok200 + "Content-Length: 16\r\n\r\n" + bom + bom + bom + "1.0.0.7"),
        false, {}, feed);
    row("a byte-order mark after the version", raw(ok200 + "Content-Length: 10\r\n\r\n1.0.0.7" + bom), false,
        {}, feed);
    row("five numbers", raw(ok200 + "Content-Length: 9\r\n\r\n1.0.0.7.1"), false, {}, feed);
    const QByteArray chunked = ok200 + "Transfer-Encoding: chunked\r\n\r\n";
    row("chunk size 0x7", raw(chunked + "0x7\r\n1.0.0.9\r\n0\r\n\r\n"), false, {}, feed);
    row("chunk size 0X7", raw(chunked + "0X7\r\n1.0.0.9\r\n0\r\n\r\n"), false, {}, feed);
    row("chunk size with blanks around", raw(chunked + " 7 \r\n1.0.0.9\r\n0\r\n\r\n"), false, {}, feed);
    row("chunk size with a blank before its extension", raw(chunked + "7 ;x\r\n1.0.0.9\r\n0\r\n\r\n"), false,
        {}, feed);
    // Together with the next row this fixes the limit on digits: nine are refused and eight
    // accepted, though both mean 7 and leading zeros make up the difference.
    row("chunk size of nine digits", raw(chunked + "000000007\r\n1.0.0.9\r\n0\r\n\r\n"), false, {}, feed);
    row("chunk size of eight digits", raw(chunked + "00000007\r\n1.0.0.9\r\n0\r\n\r\n"), true, "1.0.0.9",
        feed);
    FeedAnswer reset = raw("HTTP/1.0 200 OK\r\n\r\n1.0.0.9");
    // The reset comes after a body that already reads as a version. Unlike an orderly close, it
    // must not count as the end of the body, over plain HTTP either.
    reset.reset = true;
    row("without a length, reset mid-body", reset, false, {}, feed);
    row("a chunk size that is no number",
        raw(ok200 + "Transfer-Encoding: chunked\r\n\r\nzz\r\n" + version + "\r\n0\r\n\r\n"), false, {}, feed);
    row("no answer at all", raw("\r\n"), false, {}, feed);

    row("redirect within the site", redirect(302, "/moved"), true, version, {u"/feed"_s, u"/moved"_s});
    // "moved" resolved against /feed gives /moved, the same place as in the row before.
    row("relative redirect", redirect(307, "moved"), true, version, {u"/feed"_s, u"/moved"_s});
    row("three redirects", redirect(301, "/r2"), true, version, {u"/feed"_s, u"/r2"_s, u"/r3"_s, u"/r4"_s});
    // The fetch goes from /feed to /r1, /r2 and /r3, which uses up three redirects. The fourth, to
    // /r4, is refused, so /r4 is missing from the requests although it would have given the
    // version.
    row("four redirects", redirect(308, "/r1"), false, {}, {u"/feed"_s, u"/r1"_s, u"/r2"_s, u"/r3"_s});
    row("redirect to another port",
        redirect(302, scheme + "://127.0.0.1:" + QByteArray::number(elsewhere.port()) + "/feed"), false, {},
        feed);
    row("redirect to another scheme", redirect(302, otherScheme + "://127.0.0.1:" + port + "/moved"), false,
        {}, feed);
    // localhost usually leads to the same machine, but the fetch has to compare the names and not
    // where they lead.
    row("redirect to another host name", redirect(302, scheme + "://localhost:" + port + "/moved"), false, {},
        feed);
    row("redirect without a place", raw("HTTP/1.1 302 Found\r\nContent-Length: 0\r\n\r\n"), false, {}, feed);
}

// Runs one row: sets the site's answer, fetches /feed, then checks both the result and the traffic
// the servers saw.
void TestFeedFetch::checkAnswer(FeedServer& site, FeedServer& elsewhere)
{
    QFETCH(FeedAnswer, answer);
    QFETCH(bool, ok);
    QFETCH(QByteArray, body);
    QFETCH(QStringList, requests);
    site.respond(answer);

    FeedFetch fetch(feedUrl(site), maxBody);
    // The spy is connected before start(), so that no signal can be missed.
    QSignalSpy finished(&fetch, &FeedFetch::finished);
    fetch.start();
    // Runs the event loop until the signal arrives, for at most ten seconds. The lines after it
    // may call first() because the count is known to be 1.
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 10000);
    QCOMPARE(finished.first().value(0).toBool(), ok);
    QCOMPARE(finished.first().value(1).toByteArray(), body);
    // The order of the paths counts too, which shows that redirects were followed one after
    // another.
    QCOMPARE(site.requests, requests);
    // A redirect that is refused is never followed, not even to a connection that goes nowhere.
    QCOMPARE(site.connections, requests.size());
    // Expects one entry for each request, all true for the TLS site and all false for the plain
    // one.
    QCOMPARE(site.requestsEncrypted, QList<bool>(requests.size(), site.isSecure()));
    QCOMPARE(elsewhere.connections, 0);
}

void TestFeedFetch::certificates_data()
{
    QTest::addColumn<QString>("certificate");
    QTest::addColumn<bool>("ok");

    QTest::newRow("issued for the site by the trusted authority") << u"site"_s << true;
    QTest::newRow("signed by itself") << u"self"_s << false;
    QTest::newRow("for another host name") << u"other"_s << false;
}

void TestFeedFetch::certificates()
{
    QFETCH(QString, certificate);
    QFETCH(bool, ok);
    // Each row gets a server of its own, since the certificate is given when the server is built.
    // It is declared before the fetch and so outlives it.
    FeedServer site(m_certificates.server(certificate));
    QVERIFY2(site.listen(0), qPrintable(site.errorString()));
    site.respond(200, "1.0.0.99");

    FeedFetch fetch(feedUrl(site), maxBody);
    QSignalSpy finished(&fetch, &FeedFetch::finished);
    fetch.start();
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 10000);
    QCOMPARE(finished.first().value(0).toBool(), ok);
    QCOMPARE(finished.first().value(1).toByteArray(), ok ? QByteArray("1.0.0.99") : QByteArray());
    // The site was reached either way; a certificate the fetch refuses ends it before any request.
    QCOMPARE(site.connections, 1);
    // An empty list for a refused certificate shows that not even the path was sent to a site that
    // failed the check.
    QCOMPARE(site.requests, ok ? QStringList{u"/feed"_s} : QStringList());
    QCOMPARE(site.requestsEncrypted, ok ? QList<bool>{true} : QList<bool>());
}

void TestFeedFetch::asksForTheFeedUnencoded()
{
    m_site.respond(raw("HTTP/1.1 200 OK\r\nContent-Length: 8\r\n\r\n1.0.0.99"));
    FeedFetch fetch(feedUrl(m_site), maxBody);
    QSignalSpy finished(&fetch, &FeedFetch::finished);
    fetch.start();
    QTRY_COMPARE(finished.count(), 1);
    QCOMPARE(m_site.requestHeads.size(), 1);
    const QByteArray head = m_site.requestHeads.first();
    QVERIFY2(head.startsWith("GET /feed HTTP/1.1\r\n"), head.constData());
    // The line breaks on both sides make this match the whole header line, so a Host without the
    // port or with something after it fails.
    QVERIFY2(head.contains(QByteArray("\r\nHost: 127.0.0.1:" + QByteArray::number(m_site.port()) + "\r\n")),
             head.constData());
    // The fetch has to ask for an unencoded body because it refuses one in gzip, as the table's
    // "gzip-encoded" row shows.
    QVERIFY2(head.contains("\r\nAccept-Encoding: identity\r\n"), head.constData());
}

void TestFeedFetch::givingUpEndsTheFetchAtOnce()
{
    m_site.respond(raw("HTTP/1.1 200 OK\r\n"));
    m_site.hold(); // the head never ends
    FeedFetch fetch(feedUrl(m_site), maxBody);
    QSignalSpy finished(&fetch, &FeedFetch::finished);
    fetch.start();
    // Waiting for the request makes sure that giveUp() comes in the middle of an exchange and not
    // before the connection is made.
    QTRY_COMPARE(m_site.requests.size(), 1);
    fetch.giveUp();
    // A plain comparison without waiting: the signal has to be sent from within giveUp() itself,
    // before control returns to the event loop.
    QCOMPARE(finished.count(), 1);
    QCOMPARE(finished.first().value(0).toBool(), false);
    // Giving up again after the end must do nothing; a second signal would report the same fetch
    // twice.
    fetch.giveUp();
    QCOMPARE(finished.count(), 1);
}

// The guiless main sets up a QCoreApplication, which gives the sockets and the QTRY macros an
// event loop without needing a display.
QTEST_GUILESS_MAIN(TestFeedFetch)
#include "tst_feedfetch.moc"
