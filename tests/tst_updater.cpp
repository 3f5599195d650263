// The updater's logic: version comparison, the connectivity probe, and the check's states and timers
// driven by a fake page.
#include "core/update/ConnectionProbe.h"
#include "core/update/FeedBrowser.h"
#include "core/update/UpdateCheck.h"
#include "core/update/VersionCompare.h"
#include "tests/support/ManualClock.h"

#include <QElapsedTimer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

// Stands in for the browser: the test fires its events; the check's requests go to the trace.
class FakePage : public FeedBrowser
{
public:
    // The page keeps a reference to the trace and appends to it, so the list must outlive the
    // page. The stamp turns an entry into one with the clock's time.
    FakePage(QStringList& trace, std::function<QString(const QString&)> stamp)
        : m_trace(trace), m_stamp(std::move(stamp))
    {
    }

    // The test writes this directly and no signal tells of the change, so the check can learn of
    // it just by asking loaderState() again, as it does at Timer1's ticks.
    LoaderState state = LoaderState::Starting;

    LoaderState loaderState() const override { return state; }
    QString loaderError() const override { return QStringLiteral("carpeta inutilizable"); }
    // Records the request and does nothing more: no navigation follows by itself, so a row that
    // wants one has to fire "starting" or "completed". This entry is stamped with the time; script
    // entries are not.
    void createBrowser() override { m_trace.append(m_stamp(QStringLiteral("create"))); }
    void executeScript(const QString& script) override { m_trace.append(QStringLiteral("script ") + script); }

    void fire(const QString& event)
    {
        if (event == u"starting")
            Q_EMIT navigationStarting();
        else if (event == u"completed")
            Q_EMIT navigationCompleted();
        else if (event == u"script failed")
            Q_EMIT scriptCompleted(false, QString());
        else if (event.startsWith(u"result "))
            Q_EMIT scriptCompleted(true, event.mid(7));
        else
            QFAIL(qPrintable(QStringLiteral("unknown event ") + event));
    }

private:
    QStringList& m_trace;
    std::function<QString(const QString&)> m_stamp;
};

// A listening socket that never accepts, its queue already full: further connection attempts get
// no answer at all, as with a host that has gone away.
class SilentListener
{
public:
    // Any failure on the way leaves the port at 0, which is how callers learn that the set-up did
    // not work; a constructor has no return value to say so.
    SilentListener()
    {
        // A bare socket, since a QTcpServer by default accepts whatever arrives while the event
        // loop runs, and the wait below runs it. That would empty the queue that has to stay full.
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Used twice: bind reads it as the address's length, getsockname reads it as the room
        // available and writes back the length used.
        socklen_t size = sizeof address;
        // The address was zeroed, so its port is 0 and the system picks a free one. getsockname
        // then writes the chosen port into the same address, in network byte order, hence the
        // ntohs wherever it is read.
        if (::bind(m_fd, reinterpret_cast<sockaddr*>(&address), size) != 0 || ::listen(m_fd, 0) != 0 ||
            ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &size) != 0)
            return;
        // connectToHost just starts an attempt; the connections go ahead while the wait below runs
        // the event loop.
        for (int i = 0; i < 4; ++i) {
            QTcpSocket* filler = new QTcpSocket;
            filler->connectToHost(QHostAddress::LocalHost, ntohs(address.sin_port));
            m_fillers.append(filler);
        }
        // A queue of none holds one connection: once a filler is in, the others and any later
        // attempt wait unanswered. Until then the port stays 0, which the tests refuse.
        if (QTest::qWaitFor([this] {
                // One connected filler is enough. Asking for all four would never succeed, because
                // those beyond the queue's room stay unanswered.
                return std::any_of(m_fillers.cbegin(), m_fillers.cend(), [](const QTcpSocket* filler) {
                    return filler->state() == QAbstractSocket::ConnectedState;
                });
            }))
            m_port = ntohs(address.sin_port);
    }
    ~SilentListener()
    {
        // The fillers must live as long as the listener is in use: their pending connections are
        // what keeps the queue full.
        qDeleteAll(m_fillers);
        ::close(m_fd);
    }
    quint16 port() const { return m_port; }

private:
    int m_fd = -1;
    // In host byte order; 0 means there is no silent port to test against.
    quint16 m_port = 0;
    QList<QTcpSocket*> m_fillers;
};

} // namespace

// Qt Test runs the private slots as tests. One with a partner named alike plus _data runs once for
// each row the partner adds, and QFETCH reads that row's columns by name.
class TestUpdater : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void compareVersions_data();
    void compareVersions();

    void probeAddressText_data();
    void probeAddressText();
    void probeOpensAndClosesWithoutSending();
    void probeRefused();
    void probeTriesBothFamilies_data();
    void probeTriesBothFamilies();
    void probeGivesUpOnSilentHost();

    void checkStatesAndTimers_data();
    void checkStatesAndTimers();
};

void TestUpdater::compareVersions_data()
{
    QTest::addColumn<QString>("left");
    QTest::addColumn<QString>("right");
    QTest::addColumn<QString>("expected"); // "<", "=", ">" or "none" when either is not a version

    // Converts the views to the QString columns that the test fetches; the types given here must
    // match addColumn and QFETCH exactly.
    const auto row = [](const char* name, QStringView left, QStringView right, const char* expected) {
        QTest::newRow(name) << left.toString() << right.toString() << QString::fromLatin1(expected);
    };
    row("equal", u"1.0.0.6", u"1.0.0.6", "=");
    // Blanks and line breaks are dropped at the ends of the text, which lets a feed file end in a
    // line break. Further down, a blank or line break between the numbers makes the text no
    // version.
    row("equal with surrounding blanks", u"  1.0.0.6\t", u"1.0.0.6", "=");
    row("equal with a final line break", u"1.0.0.6\n", u"1.0.0.6", "=");
    row("equal with CR LF", u"1.0.0.6\r\n", u"1.0.0.6", "=");
    row("later in the first number", u"2.0.0.6", u"1.0.0.6", ">");
    row("later in the second number", u"1.1.0.6", u"1.0.0.6", ">");
    row("later in the third number", u"1.0.1.0", u"1.0.0.6", ">");
    row("later in the fourth number", u"1.0.0.7", u"1.0.0.6", ">");
    row("earlier in the first number", u"0.9.9.9", u"1.0.0.6", "<");
    row("earlier in the fourth number", u"1.0.0.5", u"1.0.0.6", "<");
    row("1.0.0.10 is later than 1.0.0.6", u"1.0.0.10", u"1.0.0.6", ">");
    row("1.0.0.6 is earlier than 1.0.0.10", u"1.0.0.6", u"1.0.0.10", "<");
    row("fewer numbers, missing ones are 0", u"1.0.1", u"1.0.1.0", "=");
    row("fewer numbers, later", u"2", u"1.0.0.6", ">");
    row("fewer numbers, earlier", u"1.0", u"1.0.0.6", "<");
    row("leading zeros count for nothing", u"01.00.000.0006", u"1.0.0.6", "=");
    row("leading zeros do not make it later", u"1.0.0.07", u"1.0.0.10", "<");
    // These are 2^32 + 1 and 2^32. Neither fits in 32 bits, so a part needs a wider type.
    row("ten digits, beyond 32 bits", u"1.0.0.4294967297", u"1.0.0.4294967296", ">");
    row("ten digits with leading zeros", u"0000000001.0.0.6", u"1.0.0.6", "=");
    row("five numbers", u"1.0.0.6.1", u"1.0.0.6", "none");
    row("eleven digits", u"1.0.0.99999999999", u"1.0.0.6", "none");
    // The limit is on the digits written, not on the value: this part is just 7 and is still
    // refused, while ten digits with leading zeros pass above.
    row("eleven digits, all zeros", u"1.0.0.00000000007", u"1.0.0.6", "none");
    // 32767 times "1." and a last "1" make 32768 numbers. Anything beyond four is no version,
    // however long the text.
    row("32768 numbers", QString(u"1."_s.repeated(32767) + u"1"_s), u"1.0.0.6", "none");
    row("64 KiB of digits", QString(65536, u'9'), u"1.0.0.6", "none");
    row("empty", u"", u"1.0.0.6", "none");
    row("blanks only", u" \n", u"1.0.0.6", "none");
    // The check holds this text as its latest version after a script failure, so it has to count
    // as no version for the check to stay silent.
    row("script failure text", u"Error al leer el archivo", u"1.0.0.6", "none");
    row("not-found page", u"404 Not Found", u"1.0.0.6", "none");
    row("letter after the numbers", u"1.0.0.7a", u"1.0.0.6", "none");
    row("prefix v", u"v1.0.0.7", u"1.0.0.6", "none");
    // An empty part is an error and not a 0, unlike a part missing at the end without its dot.
    row("double dot", u"1..0.7", u"1.0.0.6", "none");
    row("trailing dot", u"1.0.0.", u"1.0.0.6", "none");
    row("leading dot", u".1.0.0", u"1.0.0.6", "none");
    row("blank inside", u"1.0. 0.7", u"1.0.0.6", "none");
    row("second line", u"1.0.0.7\n1.0.0.8", u"1.0.0.6", "none");
    // QChar::isDigit is true for digits of other scripts as well, so a parser relying on it would
    // take these two rows as 1.0.0.7. Just '0' to '9' may count.
    row("non-ASCII digits", u"\u0661.\u0660.\u0660.\u0667"_s, u"1.0.0.6", "none");
    row("full-width digits", u"\uFF11.\uFF10.\uFF10.\uFF17"_s, u"1.0.0.6", "none");
    // The length is given because the bytes hold zeros, at which a plain C string would end: 2 for
    // the mark, three times 4 for a digit and its dot, and 2 for the last digit make 16. The
    // literal is split after the zeros so that a following digit is not read as part of the octal
    // escape.
    row("UTF-16 read as UTF-8",
        QString::fromUtf8(QByteArray("\xFF\xFE"
                                     "1\0.\0"
                                     "0\0.\0"
                                     "0\0.\0"
                                     "9\0",
                                     16)),
        u"1.0.0.6", "none");
    row("JSON-quoted text", u"\"1.0.0.7\"", u"1.0.0.6", "none");
    // Without a valid version of its own there is no order either, so an empty own version does
    // not make every feed look later.
    row("own side not a version", u"1.0.0.7", u"", "none");
}

void TestUpdater::compareVersions()
{
    QFETCH(QString, left);
    QFETCH(QString, right);
    QFETCH(QString, expected);
    // The leading :: is needed: inside this class the plain name finds the test slot, which takes
    // no arguments. The result is empty when either side is not a version.
    const std::optional<int> order = ::compareVersions(left, right);
    // Emptiness is tested before the value is read. Just the sign counts, so the function may
    // return any negative or positive number.
    const QString seen = !order       ? QStringLiteral("none")
                         : *order < 0 ? QStringLiteral("<")
                         : *order > 0 ? QStringLiteral(">")
                                      : QStringLiteral("=");
    QCOMPARE(seen, expected);
}

void TestUpdater::probeAddressText_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<bool>("connects");
    QTest::newRow("plain") << QStringLiteral("127.0.0.1") << true;
    QTest::newRow("zero-padded parts are decimal") << QStringLiteral("127.000.000.001") << true;
    QTest::newRow("part above 255") << QStringLiteral("127.0.0.256") << false;
    QTest::newRow("letter in it") << QStringLiteral("127.0.0.a") << false;
    QTest::newRow("three parts") << QStringLiteral("127.0.1") << false;
    QTest::newRow("five parts") << QStringLiteral("127.0.0.1.1") << false;
    QTest::newRow("empty part") << QStringLiteral("127..0.1") << false;
    // Padding is accepted up to three digits a part, as in the padded row above; a fourth digit is
    // refused even though the value would fit.
    QTest::newRow("four digits") << QStringLiteral("0127.0.0.1") << false;
    QTest::newRow("sign") << QStringLiteral("+127.0.0.1") << false;
    QTest::newRow("blank around") << QStringLiteral(" 127.0.0.1") << false;
    QTest::newRow("empty") << QString() << false;
    QTest::newRow("host name") << QStringLiteral("localhost") << false;
    QTest::newRow("all addresses") << QStringLiteral("0.0.0.0") << false;
    QTest::newRow("IPv6 loopback") << QStringLiteral("::1") << true;
    QTest::newRow("IPv6 loopback in full") << QStringLiteral("0:0:0:0:0:0:0:1") << true;
    QTest::newRow("all IPv6 addresses") << QStringLiteral("::") << false;
    // This names the same loopback address that connects in its plain form; the mapped spelling
    // alone makes it unacceptable.
    QTest::newRow("IPv4 in IPv6 form") << QStringLiteral("::ffff:127.0.0.1") << false;
    QTest::newRow("IPv6 with a zone") << QStringLiteral("::1%lo") << false;
    QTest::newRow("IPv6 in brackets") << QStringLiteral("[::1]") << false;
    QTest::newRow("IPv6 with too many parts") << QStringLiteral("1:2:3:4:5:6:7:8:9") << false;
}

// Malformed text must not become a connection to 0.0.0.0 or ::, which Linux delivers to the machine
// itself: the listener takes every local address of both families, so such an attempt would be
// accepted.
void TestUpdater::probeAddressText()
{
    QFETCH(QString, address);
    QFETCH(bool, connects);
    QTcpServer listener;
    QVERIFY(listener.listen(QHostAddress::Any));
    // The system completes a connection while it still waits in the listen queue, so the probe can
    // succeed before the listener has accepted anything.
    QCOMPARE(probeTcpPort(address, listener.serverPort()), connects);
    // A connection of the test's own, made after the probe: the listener takes connections in the
    // order they were made, so once this one is in, any the probe made is in before it.
    QTcpSocket marker;
    marker.connectToHost(QHostAddress::LocalHost, listener.serverPort());
    QVERIFY(marker.waitForConnected(5000));
    int beforeMarker = 0;
    for (;;) {
        // One wait can take in several connections at once. Asking for pending ones first keeps
        // the loop from waiting for a new connection when the marker is already in hand.
        QVERIFY(listener.hasPendingConnections() || listener.waitForNewConnection(5000));
        const QTcpSocket* accepted = listener.nextPendingConnection();
        if (accepted->peerPort() == marker.localPort())
            break;
        ++beforeMarker;
    }
    // This checks more than the returned value: a refused address must have caused no connection
    // at all, and an accepted one exactly one, so a second attempt would show as 2.
    QCOMPARE(beforeMarker, connects ? 1 : 0);
}

void TestUpdater::probeOpensAndClosesWithoutSending()
{
    QTcpServer listener;
    QVERIFY(listener.listen(QHostAddress::LocalHost));
    QVERIFY(probeTcpPort(QStringLiteral("127.0.0.1"), listener.serverPort()));
    QVERIFY(listener.waitForNewConnection(2000));
    QTcpSocket* accepted = listener.nextPendingConnection();
    // The accepted side becomes unconnected when it sees the probe close. Reading after that point
    // covers all that could have been sent; read earlier, an empty buffer would prove nothing.
    QTRY_COMPARE(accepted->state(), QAbstractSocket::UnconnectedState);
    QCOMPARE(accepted->readAll(), QByteArray());
}

void TestUpdater::probeRefused()
{
    quint16 port = 0;
    {
        QTcpServer closed;
        QVERIFY(closed.listen(QHostAddress::LocalHost));
        // The server is destroyed at the end of this block, leaving a port number that was valid a
        // moment ago and has no listener now.
        port = closed.serverPort();
    }
    QVERIFY(!probeTcpPort(QStringLiteral("127.0.0.1"), port));
}

// The probe is given both families' addresses; a network with either one counts.
void TestUpdater::probeTriesBothFamilies_data()
{
    QTest::addColumn<QString>("ipv4");
    QTest::addColumn<QString>("ipv6");
    QTest::addColumn<bool>("connects");
    QTest::newRow("IPv4 only") << u"listening"_s << u"refused"_s << true;
    QTest::newRow("IPv6 only") << u"refused"_s << u"listening"_s << true;
    // Trying the addresses in turn would spend the whole bound on the silent one before reaching
    // the one that listens.
    QTest::newRow("IPv4 silent, IPv6 listening") << u"silent"_s << u"listening"_s << true;
    QTest::newRow("IPv4 listening, IPv6 address malformed") << u"listening"_s << u"malformed"_s << true;
    QTest::newRow("neither") << u"refused"_s << u"refused"_s << false;
    QTest::newRow("IPv4 silent, IPv6 refused: waits for the one bound")
        << u"silent"_s << u"refused"_s << false;
}

void TestUpdater::probeTriesBothFamilies()
{
    QFETCH(QString, ipv4);
    QFETCH(QString, ipv6);
    QFETCH(bool, connects);
    // One port for both families, each side listening on it, silent, or refusing.
    QTcpServer listener4;
    std::unique_ptr<SilentListener> silent4;
    quint16 port = 0;
    if (ipv4 == u"silent") {
        silent4 = std::make_unique<SilentListener>();
        port = silent4->port();
    } else {
        // A refusing side also listens first, because that is how a free port number is found;
        // closing it afterwards makes the port refuse.
        QVERIFY(listener4.listen(QHostAddress::LocalHost));
        port = listener4.serverPort();
        if (ipv4 == u"refused")
            listener4.close();
    }
    // Port 0 means the silent listener failed. Going on would let the IPv6 listener pick a port of
    // its own, different from the one probed.
    QVERIFY(port != 0);
    QTcpServer listener6;
    if (ipv6 == u"listening")
        QVERIFY2(listener6.listen(QHostAddress::LocalHostIPv6, port), qPrintable(listener6.errorString()));
    // A second "::" makes the text ambiguous and so no IPv6 address; the good IPv4 address beside
    // it must still be tried.
    const QString address6 = ipv6 == u"malformed" ? u"::1::1"_s : u"::1"_s;

    QElapsedTimer clock;
    clock.start();
    // The limits below follow from the 500 ms given here. Success under 450 ms cannot have waited
    // for the time-out, and a silent failure under 1000 ms cannot have spent two bounds one after
    // the other. The 50 ms allow for coarse timers.
    QCOMPARE(probeTcpPorts({u"127.0.0.1"_s, address6}, port, std::chrono::milliseconds(500)), connects);
    // Both are tried at once: an answer on either ends the wait, and nothing stretches the one bound.
    if (connects)
        QVERIFY2(clock.elapsed() < 450, qPrintable(QString::number(clock.elapsed())));
    else if (ipv4 == u"silent")
        QVERIFY2(clock.elapsed() >= 450 && clock.elapsed() < 1000,
                 qPrintable(QString::number(clock.elapsed())));
}

void TestUpdater::probeGivesUpOnSilentHost()
{
    SilentListener silent;
    QVERIFY(silent.port() != 0);
    QElapsedTimer clock;
    clock.start();
    QVERIFY(!probeTcpPort(QStringLiteral("127.0.0.1"), silent.port(), std::chrono::milliseconds(500)));
    // It waited for its own time-out (not refused at once), and no longer than a few seconds.
    QVERIFY2(clock.elapsed() >= 450, qPrintable(QString::number(clock.elapsed())));
    QVERIFY2(clock.elapsed() < 3000, qPrintable(QString::number(clock.elapsed())));
}

// Each row sets the loader, lists the probe's answers in the order they are asked for, and plays
// events on a hand-driven clock: "show" (the window's first display), "ready" (the loader becomes
// ready), "wait <ms>", and the page's "starting", "completed", "result <text>", "script failed".
// The trace records the probes, what the check asks of the page, messages, the end at show, each
// decision with the latest version held and whether it offers the update, and the deadline's end,
// each with the clock's time. The own version is 1.0.0.6.
void TestUpdater::checkStatesAndTimers_data()
{
    QTest::addColumn<int>("loader");
    QTest::addColumn<QList<bool>>("probes");
    QTest::addColumn<QStringList>("events");
    QTest::addColumn<QStringList>("trace");
    QTest::addColumn<bool>("timer1On");
    QTest::addColumn<int>("resultTimer"); // its interval while on, 0 when off

    // The loader's states travel through the table as int; the test casts them back.
    const int starting = int(FeedBrowser::LoaderState::Starting);
    const int ready = int(FeedBrowser::LoaderState::Ready);
    const int failed = int(FeedBrowser::LoaderState::Failed);
    const QString script = QStringLiteral("script document.body.innerText");
    const QString yes = QStringLiteral("probe true");
    const QString no = QStringLiteral("probe false");
    using L = QStringList;

    // The wait runs past the 30000 ms deadline, so the trace also shows that nothing expires once
    // begin() has returned false.
    QTest::newRow("probe fails at show: the check ends, nothing is created")
        << ready << QList<bool>{false} << L{u"show"_s, u"wait 40000"_s} << L{no, u"end"_s} << false << 0;
    // The first creation carries no time because it happens at 0. The wait covers the tick at 200
    // too, and the trace shows no third creation there.
    QTest::newRow("loader ready at show: created at once, and again at Timer1's first tick")
        << ready << QList<bool>{true} << L{u"show"_s, u"wait 250"_s}
        << L{yes, u"create"_s, u"create at 100"_s} << false << 0;
    // The ticks at 100, 200 and 300 find the loader still starting. It becomes ready at 350, the
    // tick at 400 creates the browser, and the one at 500 must not do so again.
    QTest::newRow("loader starting at show: created by the first tick after it is ready")
        << starting << QList<bool>{true} << L{u"show"_s, u"wait 350"_s, u"ready"_s, u"wait 200"_s}
        << L{yes, u"create at 400"_s} << false << 0;
    QTest::newRow("navigation starting online: no result timer")
        << starting << QList<bool>{true} << L{u"starting"_s} << L{yes} << true << 0;
    QTest::newRow("navigation starting offline: result timer at 5000 ms")
        << starting << QList<bool>{false} << L{u"starting"_s} << L{no} << true << 5000;
    QTest::newRow("navigation completed online: script, then result timer at 1000 ms")
        << starting << QList<bool>{true} << L{u"completed"_s} << L{script, yes} << true << 1000;
    // A 1000 ms timer would have fired within these 1300 ms. None was started, and the retry timer
    // is still on.
    QTest::newRow("navigation completed offline with no timer before: waits for the deadline")
        << starting << QList<bool>{false} << L{u"completed"_s, u"wait 1300"_s} << L{script, no} << true << 0;
    // Completion comes at 400. Starting the 5000 ms again there would put the decision at 5400,
    // which the waits also reach, so "at 5000" proves the first timer was kept.
    QTest::newRow("offline at start and completion: the 5000 ms deadline is kept")
        << starting << QList<bool>{false, false}
        << L{u"starting"_s, u"wait 400"_s, u"completed"_s, u"wait 5000"_s}
        << L{no, script, no, u"decide 1.0.0.6 silent at 5000"_s} << false << 0;
    // The answer at completion replaces the long timer: 400 + 1000 gives 1400, well before the
    // 5000 first set.
    QTest::newRow("offline at start, online at completion: re-armed at 1000 ms")
        << starting << QList<bool>{false, true}
        << L{u"starting"_s, u"wait 400"_s, u"completed"_s, u"wait 5000"_s}
        << L{no, script, yes, u"decide 1.0.0.6 silent at 1400"_s} << false << 0;
    // The second completion comes at 400 and would move the decision to 1400 if it started the
    // timer anew.
    QTest::newRow("completed twice online: the second keeps the first deadline")
        << starting << QList<bool>{true, true}
        << L{u"completed"_s, u"wait 400"_s, u"completed"_s, u"wait 1000"_s}
        << L{script, yes, script, yes, u"decide 1.0.0.6 silent at 1000"_s} << false << 0;
    // The text is held as the page gave it, line break included, which is why the expected entry
    // has one before "ask"; the comparison ignores it. Waiting to 40000 shows that neither a
    // second decision nor the deadline follows.
    QTest::newRow("newer result before the timer: the decision sees it and asks, once")
        << starting << QList<bool>{true} << L{u"completed"_s, u"result 1.0.0.7\n"_s, u"wait 40000"_s}
        << L{script, yes, u"decide 1.0.0.7\n ask at 1000"_s} << false << 0;
    QTest::newRow("equal result: silent")
        << starting << QList<bool>{true} << L{u"completed"_s, u"result 1.0.0.6"_s, u"wait 1000"_s}
        << L{script, yes, u"decide 1.0.0.6 silent at 1000"_s} << false << 0;
    QTest::newRow("older result: silent")
        << starting << QList<bool>{true} << L{u"completed"_s, u"result 1.0.0.5"_s, u"wait 1000"_s}
        << L{script, yes, u"decide 1.0.0.5 silent at 1000"_s} << false << 0;
    QTest::newRow("1.0.0.10 is later by number: asks")
        << starting << QList<bool>{true} << L{u"completed"_s, u"result 1.0.0.10"_s, u"wait 1000"_s}
        << L{script, yes, u"decide 1.0.0.10 ask at 1000"_s} << false << 0;
    QTest::newRow("page text that is no version: silent")
        << starting << QList<bool>{true} << L{u"completed"_s, u"result 404 Not Found"_s, u"wait 1000"_s}
        << L{script, yes, u"decide 404 Not Found silent at 1000"_s} << false << 0;
    // The held version begins as the own one, so a decision without a result compares equal and
    // stays silent. The late result brings no second decision.
    QTest::newRow("result after the timer: the decision sees the own version")
        << starting << QList<bool>{true} << L{u"completed"_s, u"wait 1300"_s, u"result 1.0.0.7"_s}
        << L{script, yes, u"decide 1.0.0.6 silent at 1000"_s} << false << 0;
    QTest::newRow("script failure: the decision sees the failure text")
        << starting << QList<bool>{true} << L{u"completed"_s, u"script failed"_s, u"wait 1300"_s}
        << L{script, yes, u"decide Error al leer el archivo silent at 1000"_s} << false << 0;
    QTest::newRow("network lost while loading: decided after 5000 ms without completion")
        << starting << QList<bool>{false} << L{u"starting"_s, u"wait 5400"_s}
        << L{no, u"decide 1.0.0.6 silent at 5000"_s} << false << 0;
    // The mark at 29999 pins the deadline to the millisecond: an end that came early would stand
    // before it in the trace.
    QTest::newRow("loader failed at show: its message, then a silent end at the deadline")
        << failed << QList<bool>{true} << L{u"show"_s, u"wait 29999"_s, u"mark"_s, u"wait 1"_s}
        << L{yes, u"message carpeta inutilizable"_s, u"mark at 29999"_s, u"expired at 30000"_s} << false << 0;
    QTest::newRow("loader never ready: a silent end at the deadline")
        << starting << QList<bool>{true} << L{u"show"_s, u"wait 40000"_s} << L{yes, u"expired at 30000"_s}
        << false << 0;
    // Online, the start of navigation sets no result timer, so the deadline is all that can end
    // this check.
    QTest::newRow("page that never completes: a silent end at the deadline")
        << ready << QList<bool>{true, true} << L{u"show"_s, u"starting"_s, u"wait 40000"_s}
        << L{yes, u"create"_s, yes, u"create at 100"_s, u"expired at 30000"_s} << false << 0;
    // The decision would be due at 30500, after the deadline at 30000. The wait goes on to 34500,
    // so expiry must also stop the pending decision. No "show" is played, so the deadline does not
    // depend on begin().
    QTest::newRow("completed just before the deadline: the deadline still wins")
        << starting << QList<bool>{true}
        << L{u"wait 29500"_s, u"completed"_s, u"result 1.0.0.7"_s, u"wait 5000"_s}
        << L{script, yes, u"expired at 30000"_s} << false << 0;
}

void TestUpdater::checkStatesAndTimers()
{
    QFETCH(int, loader);
    QFETCH(QList<bool>, probes);
    QFETCH(QStringList, events);
    QFETCH(QStringList, trace);
    QFETCH(bool, timer1On);
    QFETCH(int, resultTimer);

    ManualClock clock;
    QStringList seen;
    // Entries made at time 0 carry no time, which is why those for the first display stand bare in
    // the table.
    const auto at = [&clock](const QString& what) {
        return clock.now().count() == 0
                   ? what
                   : what + QStringLiteral(" at ") + QString::number(clock.now().count());
    };
    FakePage page(seen, at);
    page.state = FeedBrowser::LoaderState(loader);
    // The check refers to the page, and the callbacks refer to the locals above. They are declared
    // first so that they are destroyed after the check.
    UpdateCheck check(page, QStringLiteral("1.0.0.6"), [&] {
        // A probe beyond those listed is written to the trace, where the comparison fails with a
        // readable entry; takeFirst() on an empty list is not allowed.
        if (probes.isEmpty()) {
            seen.append(QStringLiteral("probe (not expected)"));
            return false;
        }
        const bool answer = probes.takeFirst();
        seen.append(answer ? QStringLiteral("probe true") : QStringLiteral("probe false"));
        return answer;
    });
    connect(&check, &UpdateCheck::failureReported, this,
            [&](const QString& message) { seen.append(QStringLiteral("message ") + message); });
    // The version and the offer are read while the signal is being handled, so the trace holds
    // what the check knew at the decision, not what a later result may have changed.
    connect(&check, &UpdateCheck::resultDue, this, [&] {
        seen.append(at(QStringLiteral("decide ") + check.latestVersion() +
                       (check.offersUpdate() ? QStringLiteral(" ask") : QStringLiteral(" silent"))));
    });
    connect(&check, &UpdateCheck::expired, this, [&] { seen.append(at(QStringLiteral("expired"))); });

    for (const QString& event : std::as_const(events)) {
        if (event == u"show") {
            if (!check.begin())
                seen.append(QStringLiteral("end"));
        } else if (event == u"ready") {
            // Just the state changes here. The browser is created when a later "wait" lets Timer1
            // tick.
            page.state = FeedBrowser::LoaderState::Ready;
        } else if (event == u"mark") {
            seen.append(at(event));
        } else if (event.startsWith(u"wait ")) {
            // Timers falling due on the way run at their own time: a wait from 350 to 550 yields
            // an entry stamped 400.
            clock.advance(std::chrono::milliseconds(event.mid(5).toInt()));
        } else {
            page.fire(event);
        }
    }

    // The whole trace is compared, so a missing, additional or misplaced step fails the row, as
    // does a wrong time.
    QCOMPARE(seen, trace);
    QCOMPARE(check.browserRetryOn(), timer1On);
    // A timer that is off has no interval and is turned into 0, the table's value for off.
    QCOMPARE(int(check.resultTimer().value_or(std::chrono::milliseconds(0)).count()), resultTimer);
}

// Runs the tests with a QCoreApplication: sockets and waits need its event loop, but no display is
// needed.
QTEST_GUILESS_MAIN(TestUpdater)
#include "tst_updater.moc"
