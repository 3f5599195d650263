// The updater's logic: version comparison, the connectivity probe, and the check's states and timers
// driven by a fake page and a fake network.
#include "core/update/ConnectionProbe.h"
#include "core/update/FeedBrowser.h"
#include "core/update/UpdateCheck.h"
#include "core/update/VersionCompare.h"
#include "tests/support/FeedServer.h"
#include "tests/support/ManualClock.h"

#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

// Stands in for the browser: the test fires its events; the check's requests go to the trace.
class FakePage : public FeedBrowser
{
public:
    // The trace is held by reference and must outlive the page. The test gives the same list and
    // stamp to the network, so the requests of both stand in one list in the order they were made.
    FakePage(QStringList& trace, std::function<QString(const QString&)> stamp)
        : m_trace(trace), m_stamp(std::move(stamp))
    {
    }

    // Changed by the test in mid-run. Nothing is emitted on a change, so the check can notice it
    // only by asking loaderState() again.
    LoaderState state = LoaderState::Starting;

    LoaderState loaderState() const override { return state; }
    // Fixed text, so that the rows can expect it word for word after "message ".
    QString loaderError() const override { return QStringLiteral("carpeta inutilizable"); }
    void createBrowser() override { m_trace.append(m_stamp(QStringLiteral("create"))); }
    // Only records the request. No result follows by itself: a row has to play "result ..." or
    // "script failed", which lets the result come early, late or not at all.
    void executeScript(const QString& script) override
    {
        m_trace.append(m_stamp(QStringLiteral("script ") + script));
    }

    // Turns a word from a row into the matching signal. What follows "result " is passed on
    // untouched, with its blanks and line breaks; 7 is the length of that prefix. An unknown word
    // fails the test, so a misspelt event cannot go unnoticed.
    void fire(const QString& event)
    {
        if (event == u"starting")
            Q_EMIT navigationStarting();
        else if (event == u"completed")
            Q_EMIT navigationCompleted();
        else if (event == u"title")
            Q_EMIT documentTitleChanged();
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

// Stands in for the network: each probe the check asks for waits until the test answers it.
class FakeNetwork
{
public:
    FakeNetwork(QStringList& trace, std::function<QString(const QString&)> stamp)
        : m_trace(trace), m_stamp(std::move(stamp))
    {
    }

    // The returned function keeps a pointer to this object, so the network must outlive the use of
    // it. It stores the callback and returns without calling it, so the check gets no answer from
    // inside its own request.
    UpdateCheck::Probe probe()
    {
        return [this](QObject* context, ProbeAnswer answer) {
            m_trace.append(m_stamp(QStringLiteral("probe")));
            // Entries are never removed, so the n-th probe asked stays at index n - 1, whatever
            // has been answered since.
            m_asked.push_back({context, std::move(answer)});
        };
    }

    // Answers the `number`th probe asked, counted from 1, or the oldest one not answered yet when 0.
    void answer(qsizetype number, bool reachable)
    {
        // Looks for the first entry that still holds a callback. With three asked and the first
        // answered, this gives 2. With none open, the search stops at the end and gives 4, which
        // the next test refuses.
        if (number == 0) {
            const auto open = std::find_if(m_asked.begin(), m_asked.end(), [](const Asked& asked) {
                return static_cast<bool>(asked.answer);
            });
            number = open - m_asked.begin() + 1;
        }
        // The size is compared first, so a number one past the end never reaches the indexing.
        if (number > qsizetype(m_asked.size()) || !m_asked[number - 1].answer)
            QFAIL("no such probe waits for an answer");
        // The callback is moved out before it is called. This marks the entry as answered, and it
        // keeps the callback alive if the call asks for another probe, which may make the vector
        // move its entries.
        const ProbeAnswer answer = std::exchange(m_asked[number - 1].answer, nullptr);
        // If the asker has been destroyed, the answer is used up but not delivered.
        if (m_asked[number - 1].context)
            answer(reachable);
    }

private:
    // An empty answer means that this probe has been answered.
    struct Asked
    {
        // Becomes null by itself when the object is destroyed, so a late answer can tell that its
        // asker is gone.
        QPointer<QObject> context;
        ProbeAnswer answer;
    };

    QStringList& m_trace;
    std::function<QString(const QString&)> m_stamp;
    std::vector<Asked> m_asked;
};

// One probe and its answer, once it has come.
struct ProbeRun
{
    // Starts the probe while the object is being built; both members are initialised before this
    // body runs. The callback keeps this pointer, so a run must stay where it was created.
    ProbeRun(const QStringList& addresses, quint16 port, std::chrono::milliseconds timeout = probeTimeout)
    {
        probeTcpPorts(
            addresses, port, context.get(), [this](bool reachable) { answer = reachable; }, timeout);
    }

    // Dies with the run. A probe whose context is gone calls nothing, so a test that ends early
    // leaves no callback into a dead object.
    std::unique_ptr<QObject> context = std::make_unique<QObject>();
    // Empty until the callback runs, which keeps "no answer yet" apart from an answer of false.
    std::optional<bool> answer;
};

} // namespace

// Lets the state be a column type in a test table, whose cells are stored by meta type.
Q_DECLARE_METATYPE(UpdateCheck::State)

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
    void probeGivesUpOnSilentHost_data();
    void probeGivesUpOnSilentHost();

    void checkStatesAndTimers_data();
    void checkStatesAndTimers();
};

// The rows settle what counts as a version: one to four numbers parted by single dots, each of one
// to ten ASCII digits, with blanks and line breaks allowed only around the whole.
void TestUpdater::compareVersions_data()
{
    QTest::addColumn<QString>("left");
    QTest::addColumn<QString>("right");
    QTest::addColumn<QString>("expected"); // "<", "=", ">" or "none" when either is not a version

    // The columns are declared as QString and must be filled with that type, so the views are
    // converted here.
    const auto row = [](const char* name, QStringView left, QStringView right, const char* expected) {
        QTest::newRow(name) << left.toString() << right.toString() << QString::fromLatin1(expected);
    };
    row("equal", u"1.0.0.6", u"1.0.0.6", "=");
    row("equal with surrounding blanks", u"  1.0.0.6\t", u"1.0.0.6", "=");
    row("equal with a final line break", u"1.0.0.6\n", u"1.0.0.6", "=");
    row("equal with CR LF", u"1.0.0.6\r\n", u"1.0.0.6", "=");
    row("later in the first number", u"2.0.0.6", u"1.0.0.6", ">");
    row("later in the second number", u"1.1.0.6", u"1.0.0.6", ">");
    row("later in the third number", u"1.0.1.0", u"1.0.0.6", ">");
    row("later in the fourth number", u"1.0.0.7", u"1.0.0.6", ">");
    row("earlier in the first number", u"0.9.9.9", u"1.0.0.6", "<");
    row("earlier in the fourth number", u"1.0.0.5", u"1.0.0.6", "<");
    // Compared as text, "10" would come before "6"; compared as numbers, 10 is later.
    row("1.0.0.10 is later than 1.0.0.6", u"1.0.0.10", u"1.0.0.6", ">");
    row("1.0.0.6 is earlier than 1.0.0.10", u"1.0.0.6", u"1.0.0.10", "<");
    row("fewer numbers, missing ones are 0", u"1.0.1", u"1.0.1.0", "=");
    row("fewer numbers, later", u"2", u"1.0.0.6", ">");
    row("fewer numbers, earlier", u"1.0", u"1.0.0.6", "<");
    row("leading zeros count for nothing", u"01.00.000.0006", u"1.0.0.6", "=");
    row("leading zeros do not make it later", u"1.0.0.07", u"1.0.0.10", "<");
    // Both last numbers are above 4294967295, the largest value of 32 bits, and differ by one.
    // They must still be read exactly; ten digits fit easily in 64 bits.
    row("ten digits, beyond 32 bits", u"1.0.0.4294967297", u"1.0.0.4294967296", ">");
    row("ten digits with leading zeros", u"0000000001.0.0.6", u"1.0.0.6", "=");
    row("five numbers", u"1.0.0.6.1", u"1.0.0.6", "none");
    row("eleven digits", u"1.0.0.99999999999", u"1.0.0.6", "none");
    // The limit is on the digits written, not on the value: this last number is only 7, but it has
    // eleven digits. The ten-digit 0000000001 above is accepted.
    row("eleven digits, all zeros", u"1.0.0.00000000007", u"1.0.0.6", "none");
    // 32767 times "1." and a final "1" make 32768 numbers. Oversized text gets the same answer as
    // five numbers do.
    row("32768 numbers", QString(u"1."_s.repeated(32767) + u"1"_s), u"1.0.0.6", "none");
    row("64 KiB of digits", QString(65536, u'9'), u"1.0.0.6", "none");
    row("empty", u"", u"1.0.0.6", "none");
    row("blanks only", u" \n", u"1.0.0.6", "none");
    row("script failure text", u"Error al leer el archivo", u"1.0.0.6", "none");
    row("not-found page", u"404 Not Found", u"1.0.0.6", "none");
    row("letter after the numbers", u"1.0.0.7a", u"1.0.0.6", "none");
    row("prefix v", u"v1.0.0.7", u"1.0.0.6", "none");
    row("double dot", u"1..0.7", u"1.0.0.6", "none");
    row("trailing dot", u"1.0.0.", u"1.0.0.6", "none");
    row("leading dot", u".1.0.0", u"1.0.0.6", "none");
    row("blank inside", u"1.0. 0.7", u"1.0.0.6", "none");
    row("second line", u"1.0.0.7\n1.0.0.8", u"1.0.0.6", "none");
    row("non-ASCII digits", u"\u0661.\u0660.\u0660.\u0667"_s, u"1.0.0.6", "none");
    row("full-width digits", u"\uFF11.\uFF10.\uFF10.\uFF17"_s, u"1.0.0.6", "none");
    // The size 16 is given because the text holds zero bytes, where a plain C string would end.
    // The literal is split so that a digit does not join the escape before it: "\xFE1" and "\00"
    // would each be read as one escape.
    row("UTF-16 read as UTF-8",
        QString::fromUtf8(QByteArray("\xFF\xFE"
                                     "1\0.\0"
                                     "0\0.\0"
                                     "0\0.\0"
                                     "9\0",
                                     16)),
        u"1.0.0.6", "none");
    // The comparison does not unpack JSON: a string with its quotes still on is no version.
    row("JSON-quoted text", u"\"1.0.0.7\"", u"1.0.0.6", "none");
    // Both sides have to be versions; a valid one on the left does not make up for an empty one on
    // the right.
    row("own side not a version", u"1.0.0.7", u"", "none");
}

void TestUpdater::compareVersions()
{
    QFETCH(QString, left);
    QFETCH(QString, right);
    QFETCH(QString, expected);
    // Only the sign of the result is looked at, so any negative or positive number will do. The
    // empty case is tested before the value is read, because reading an empty optional is
    // undefined.
    const std::optional<int> order = ::compareVersions(left, right);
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
    // A part may have up to three digits, padding included. 0127.0.0.1 below is refused for its
    // fourth digit, though its value would be 127.
    QTest::newRow("zero-padded parts are decimal") << QStringLiteral("127.000.000.001") << true;
    QTest::newRow("part above 255") << QStringLiteral("127.0.0.256") << false;
    QTest::newRow("letter in it") << QStringLiteral("127.0.0.a") << false;
    QTest::newRow("three parts") << QStringLiteral("127.0.1") << false;
    QTest::newRow("five parts") << QStringLiteral("127.0.0.1.1") << false;
    QTest::newRow("empty part") << QStringLiteral("127..0.1") << false;
    QTest::newRow("four digits") << QStringLiteral("0127.0.0.1") << false;
    QTest::newRow("sign") << QStringLiteral("+127.0.0.1") << false;
    QTest::newRow("blank around") << QStringLiteral(" 127.0.0.1") << false;
    QTest::newRow("empty") << QString() << false;
    QTest::newRow("host name") << QStringLiteral("localhost") << false;
    // Well-formed, but it names no single host, so it is answered false like malformed text. The
    // same holds for :: below.
    QTest::newRow("all addresses") << QStringLiteral("0.0.0.0") << false;
    QTest::newRow("IPv6 loopback") << QStringLiteral("::1") << true;
    QTest::newRow("IPv6 loopback in full") << QStringLiteral("0:0:0:0:0:0:0:1") << true;
    QTest::newRow("all IPv6 addresses") << QStringLiteral("::") << false;
    // Refused although it stands for an IPv4 address that is accepted in its plain form.
    QTest::newRow("IPv4 in IPv6 form") << QStringLiteral("::ffff:127.0.0.1") << false;
    QTest::newRow("IPv6 with a zone") << QStringLiteral("::1%lo") << false;
    QTest::newRow("IPv6 in brackets") << QStringLiteral("[::1]") << false;
    QTest::newRow("IPv6 with too many parts") << QStringLiteral("1:2:3:4:5:6:7:8:9") << false;
}

// Malformed text must not become a connection to 0.0.0.0 or ::, which Linux delivers to the machine
// itself: the listener takes every local address of both families, so such an attempt would be
// accepted and answered true.
void TestUpdater::probeAddressText()
{
    QFETCH(QString, address);
    QFETCH(bool, connects);
    ManualClock clock;
    QTcpServer listener;
    QVERIFY(listener.listen(QHostAddress::Any));
    ProbeRun run({address}, listener.serverPort());
    // Even text that can be refused at once must be answered later, from the event loop, so that a
    // caller is never called back in the middle of its own request.
    QVERIFY2(!run.answer, "answered before the call returned");
    QTRY_VERIFY(run.answer);
    QCOMPARE(*run.answer, connects);
    // The hand-driven clock has not moved while the event loop ran, so no answer, true or false,
    // came from the time-out.
    QCOMPARE(clock.now(), std::chrono::milliseconds(0));
    // A true answer must rest on a real connection. The listener learns of it through the event
    // loop, hence the wait.
    if (connects)
        QTRY_VERIFY(listener.hasPendingConnections());
}

void TestUpdater::probeOpensAndClosesWithoutSending()
{
    QTcpServer listener;
    QVERIFY(listener.listen(QHostAddress::LocalHost));
    ProbeRun run({QStringLiteral("127.0.0.1")}, listener.serverPort());
    QTRY_VERIFY(run.answer);
    QVERIFY(*run.answer);
    // The probe's end may report the connection before the listener has taken it, so this has to
    // wait too.
    QTRY_VERIFY(listener.hasPendingConnections());
    QTcpSocket* accepted = listener.nextPendingConnection();
    // Waits until the probe has closed its end. Only then is it settled that nothing more can
    // arrive, and an empty read proves that no byte was sent.
    QTRY_COMPARE(accepted->state(), QAbstractSocket::UnconnectedState);
    QCOMPARE(accepted->readAll(), QByteArray());
}

void TestUpdater::probeRefused()
{
    // Declared outside the block because the number is needed after the server is gone. The system
    // picks a free port; when the block ends, the server closes and a connection to that port is
    // refused.
    quint16 port = 0;
    {
        QTcpServer closed;
        QVERIFY(closed.listen(QHostAddress::LocalHost));
        port = closed.serverPort();
    }
    ProbeRun run({QStringLiteral("127.0.0.1")}, port);
    QTRY_VERIFY(run.answer);
    QVERIFY(!*run.answer);
}

// The probe is given both families' addresses; a network with either one counts.
void TestUpdater::probeTriesBothFamilies_data()
{
    QTest::addColumn<QString>("ipv4");
    QTest::addColumn<QString>("ipv6");
    QTest::addColumn<bool>("connects");
    QTest::newRow("IPv4 only") << u"listening"_s << u"refused"_s << true;
    QTest::newRow("IPv6 only") << u"refused"_s << u"listening"_s << true;
    // The silent side would hold things up until the bound. An answer of true with the clock still
    // at 0 shows that the second address does not wait for the first.
    QTest::newRow("IPv4 silent, IPv6 listening") << u"silent"_s << u"listening"_s << true;
    QTest::newRow("IPv4 listening, IPv6 address malformed") << u"listening"_s << u"malformed"_s << true;
    QTest::newRow("neither") << u"refused"_s << u"refused"_s << false;
    // One refusal is not enough for false while the other address is still undecided.
    QTest::newRow("IPv4 silent, IPv6 refused: waits for the one bound")
        << u"silent"_s << u"refused"_s << false;
}

void TestUpdater::probeTriesBothFamilies()
{
    QFETCH(QString, ipv4);
    QFETCH(QString, ipv6);
    QFETCH(bool, connects);
    ManualClock clock;
    // One port for both families, each side listening on it, silent, or refusing.
    QTcpServer listener4;
    // Created only for the silent rows, because it brings its own port, which the IPv6 side then
    // has to share.
    std::unique_ptr<SilentListener> silent4;
    quint16 port = 0;
    if (ipv4 == u"silent") {
        silent4 = std::make_unique<SilentListener>();
        port = silent4->port();
    } else {
        // The refused side listens first as well, to be given a port number. The number is read
        // before close(), since a closed server reports port 0.
        QVERIFY(listener4.listen(QHostAddress::LocalHost));
        port = listener4.serverPort();
        if (ipv4 == u"refused")
            listener4.close();
    }
    QVERIFY(port != 0);
    QTcpServer listener6;
    // The probe takes one port for all its addresses, so this side must use the number already
    // chosen. If another program holds it, the row fails with the system's error text.
    if (ipv6 == u"listening")
        QVERIFY2(listener6.listen(QHostAddress::LocalHostIPv6, port), qPrintable(listener6.errorString()));
    // "::" may stand only once in an address, so ::1::1 is malformed.
    const QString address6 = ipv6 == u"malformed" ? u"::1::1"_s : u"::1"_s;

    const std::chrono::milliseconds bound(500);
    ProbeRun run({u"127.0.0.1"_s, address6}, port, bound);
    if (ipv4 == u"silent" && !connects) {
        // Only the bound ends the wait on the silent one, and no later.
        clock.advance(bound - std::chrono::milliseconds(1));
        QVERIFY(!run.answer);
        // The step from 499 to 500 ms reaches the bound. The check follows directly, without
        // waiting on the event loop, so the time-out has to answer during the step.
        clock.advance(std::chrono::milliseconds(1));
        QVERIFY(run.answer);
    } else {
        // Both are tried at once: an answer on either ends the wait, the clock standing still.
        QTRY_VERIFY(run.answer);
        // Had the time-out given the answer, the clock would stand at 500.
        QCOMPARE(clock.now(), std::chrono::milliseconds(0));
    }
    QCOMPARE(*run.answer, connects);
}

void TestUpdater::probeGivesUpOnSilentHost_data()
{
    QTest::addColumn<bool>("askerGone"); // the asker goes before the time-out
    QTest::newRow("asker waiting: false at the time-out") << false;
    QTest::newRow("asker gone: nothing is called") << true;
}

void TestUpdater::probeGivesUpOnSilentHost()
{
    QFETCH(bool, askerGone);
    ManualClock clock;
    SilentListener silent;
    QVERIFY(silent.port() != 0);
    // A count rather than a flag, so that a second answer would show.
    int answers = 0;
    auto asker = std::make_unique<QObject>();
    probeTcpPorts(
        {QStringLiteral("127.0.0.1")}, silent.port(), asker.get(), [&](bool) { ++answers; },
        std::chrono::milliseconds(500));
    clock.advance(std::chrono::milliseconds(499));
    // Delivers whatever is already queued, so that a count of 0 at 499 ms means that no answer was
    // on its way.
    QCoreApplication::processEvents();
    QCOMPARE(answers, 0);
    // The asker goes 1 ms before the time-out. The probe must then drop its callback, and the
    // count stays 0 instead of reaching 1.
    if (askerGone)
        asker.reset();
    clock.advance(std::chrono::milliseconds(1));
    QCoreApplication::processEvents();
    QCOMPARE(answers, askerGone ? 0 : 1);
}

// Each row sets the loader and plays events on a hand-driven clock: "show" (the window's first
// display), "stop" (the window closes), "ready" or "fail" (the loader's state changes), "wait <ms>",
// "mark" (notes the time), "probe true|false" (the network answers the oldest probe still out),
// "probe <n> true|false" (it answers the n-th probe asked), and the page's "starting", "completed",
// "title", "result <text>", "script failed". The trace records the probes asked, what the check asks
// of the page, and everything it tells the window: "unreachable", messages, each decision with the
// version read ("none" when none was) and whether it offers the update, "expired" and "title"; each
// with the clock's time. The own version is 1.0.0.6.
void TestUpdater::checkStatesAndTimers_data()
{
    // Carried as a plain int; the test turns it back into a LoaderState.
    QTest::addColumn<int>("loader");
    QTest::addColumn<QStringList>("events");
    QTest::addColumn<QStringList>("trace");
    QTest::addColumn<UpdateCheck::State>("state");
    QTest::addColumn<bool>("timer1On");
    QTest::addColumn<int>("resultTimer"); // its interval while on, 0 when off

    const int starting = int(FeedBrowser::LoaderState::Starting);
    const int ready = int(FeedBrowser::LoaderState::Ready);
    const int failed = int(FeedBrowser::LoaderState::Failed);
    // The exact text that the check has to hand to executeScript.
    const QString script = QStringLiteral("script document.body.innerText");
    const QString probe = QStringLiteral("probe");
    const QString create = QStringLiteral("create");
    using L = QStringList;
    using S = UpdateCheck::State;
    // Shown, online, the browser created at once.
    const L online{u"show"_s, u"probe true"_s};
    // Entries without " at" were made while the clock stood at 0.
    const L onlineTrace{probe, create};

    // The wait runs past the 30000 ms deadline, and no "expired" follows: a check that has ended
    // leaves no timer behind.
    QTest::newRow("probe fails at show: the check ends, nothing is created")
        << ready << L{u"show"_s, u"probe false"_s, u"wait 40000"_s} << L{probe, u"unreachable"_s} << S::Ended
        << false << 0;
    QTest::newRow("probe fails late: nothing happens before its answer")
        << ready << L{u"show"_s, u"wait 2500"_s, u"probe false"_s} << L{probe, u"unreachable at 2500"_s}
        << S::Ended << false << 0;
    // The extra 1000 ms would bring to light a second "create" from a retry timer left running.
    QTest::newRow("probe succeeds late: the browser is created on the answer, once")
        << ready << L{u"show"_s, u"wait 2500"_s, u"probe true"_s, u"wait 1000"_s}
        << L{probe, u"create at 2500"_s} << S::Loading << false << 0;
    // The loader turns ready at 350, but nothing announces it; the check finds out at its next
    // poll, at 400. Time then runs on to 550 without a second "create".
    QTest::newRow("loader starting: Timer1 polls until it is ready")
        << starting << L{u"show"_s, u"probe true"_s, u"wait 350"_s, u"ready"_s, u"wait 200"_s}
        << L{probe, u"create at 400"_s} << S::Loading << false << 0;
    QTest::newRow("loader still starting: Timer1 runs")
        << starting << L{u"show"_s, u"probe true"_s, u"wait 350"_s} << L{probe} << S::WaitingForLoader << true
        << 0;
    // A failed loader does not end the check at once. The mark at 29999 shows that nothing happens
    // between the message and the deadline 1 ms later.
    QTest::newRow("loader failed at show: its message, no polling, a silent end at the deadline")
        << failed << L{u"show"_s, u"probe true"_s, u"wait 29999"_s, u"mark"_s, u"wait 1"_s}
        << L{probe, u"message carpeta inutilizable"_s, u"mark at 29999"_s, u"expired at 30000"_s} << S::Ended
        << false << 0;
    // The failure at 150 is noticed by the poll at 200. The message comes once, although time runs
    // on to 1150, and the state stays LoaderFailed because the deadline is still far off.
    QTest::newRow("loader fails while waited for: its message, and the polling stops")
        << starting << L{u"show"_s, u"probe true"_s, u"wait 150"_s, u"fail"_s, u"wait 1000"_s}
        << L{probe, u"message carpeta inutilizable at 200"_s} << S::LoaderFailed << false << 0;
    QTest::newRow("loader never ready: a silent end at the deadline")
        << starting << L{u"show"_s, u"probe true"_s, u"wait 40000"_s} << L{probe, u"expired at 30000"_s}
        << S::Ended << false << 0;
    // The first probe was answered in the shared opening events, so this "probe true" answers the
    // one that the navigation asked for.
    QTest::newRow("navigation starting online: no result timer")
        << ready << online + L{u"starting"_s, u"probe true"_s} << onlineTrace + L{probe} << S::Loading
        << false << 0;
    QTest::newRow("navigation starting offline: result timer at 5000 ms")
        << ready << online + L{u"starting"_s, u"probe false"_s} << onlineTrace + L{probe} << S::Loading
        << false << 5000;
    // The 1000 ms run from the answer at 300, not from the completion at 0, so the decision falls
    // at 1300. The mark shows that nothing came at 1299.
    QTest::newRow("navigation completed online: script, then 1000 ms from the probe's answer")
        << ready
        << online + L{u"completed"_s, u"wait 300"_s, u"probe true"_s, u"wait 999"_s, u"mark"_s, u"wait 1"_s}
        << onlineTrace + L{script, probe, u"mark at 1299"_s, u"decide none silent at 1300"_s} << S::Ended
        << false << 0;
    // An offline completion starts no timer of its own, so 1300 ms later there is still no
    // decision.
    QTest::newRow("navigation completed offline with no timer before: waits for the deadline")
        << ready << online + L{u"completed"_s, u"probe false"_s, u"wait 1300"_s}
        << onlineTrace + L{script, probe} << S::Loading << false << 0;
    // Started at 0, the timer runs out at 5000. Had the completion at 400 started it again, the
    // decision would come at 5400.
    QTest::newRow("offline at start and completion: the 5000 ms timer is kept")
        << ready << online + L{u"starting"_s,  u"probe false"_s, u"wait 400"_s,
                               u"completed"_s, u"probe false"_s, u"wait 5000"_s}
        << onlineTrace + L{probe, u"script document.body.innerText at 400"_s, u"probe at 400"_s,
                           u"decide none silent at 5000"_s}
        << S::Ended << false << 0;
    // Here the completion is answered online, which replaces the 5000 ms timer: 400 + 1000 gives
    // 1400. Time runs on to 5400 and no second decision follows from the old timer.
    QTest::newRow("offline at start, online at completion: re-armed at 1000 ms")
        << ready << online + L{u"starting"_s,  u"probe false"_s, u"wait 400"_s,
                               u"completed"_s, u"probe true"_s,  u"wait 5000"_s}
        << onlineTrace + L{probe, u"script document.body.innerText at 400"_s, u"probe at 400"_s,
                           u"decide none silent at 1400"_s}
        << S::Ended << false << 0;
    // Probe 1 belongs to the show, 2 to the start, 3 to the completion. The answer to 3 comes
    // first but is held until 2 is answered at 200. Then false sets 5000 ms and true replaces it
    // with 1000 ms, so the decision falls at 1200.
    QTest::newRow("start's answer after completion's: taken in the order asked, the completion's last")
        << ready << online + L{u"starting"_s, u"completed"_s,     u"probe 3 true"_s,
                               u"wait 200"_s, u"probe 2 false"_s, u"wait 5000"_s}
        << onlineTrace + L{probe, script, probe, u"decide none silent at 1200"_s} << S::Ended << false << 0;
    // An online completion replaces a 5000 ms timer, but not a 1000 ms one already running;
    // otherwise the decision would move from 1000 to 1400.
    QTest::newRow("completed twice online: the second keeps the first deadline")
        << ready << online + L{u"completed"_s, u"probe true"_s, u"wait 400"_s,
                               u"completed"_s, u"probe true"_s, u"wait 1000"_s}
        << onlineTrace + L{script, probe, u"script document.body.innerText at 400"_s, u"probe at 400"_s,
                           u"decide none silent at 1000"_s}
        << S::Ended << false << 0;
    // A result is only stored; the decision still waits for the timer. The trace shows the version
    // without its final line break, and the long wait shows that the deadline no longer fires
    // after a decision.
    QTest::newRow("newer result before the timer: the decision sees it and asks, once")
        << ready << online + L{u"completed"_s, u"probe true"_s, u"result 1.0.0.7\n"_s, u"wait 40000"_s}
        << onlineTrace + L{script, probe, u"decide 1.0.0.7 ask at 1000"_s} << S::Ended << false << 0;
    // The version read at 0 is kept while the probe is out. The answer at 500 starts the 1000 ms,
    // which gives 1500.
    QTest::newRow("result before the completion's probe answers: still seen")
        << ready
        << online + L{u"completed"_s, u"result 1.0.0.7"_s, u"wait 500"_s, u"probe true"_s, u"wait 1000"_s}
        << onlineTrace + L{script, probe, u"decide 1.0.0.7 ask at 1500"_s} << S::Ended << false << 0;
    QTest::newRow("equal result: silent")
        << ready << online + L{u"completed"_s, u"probe true"_s, u"result 1.0.0.6"_s, u"wait 1000"_s}
        << onlineTrace + L{script, probe, u"decide 1.0.0.6 silent at 1000"_s} << S::Ended << false << 0;
    QTest::newRow("older result: silent")
        << ready << online + L{u"completed"_s, u"probe true"_s, u"result 1.0.0.5"_s, u"wait 1000"_s}
        << onlineTrace + L{script, probe, u"decide 1.0.0.5 silent at 1000"_s} << S::Ended << false << 0;
    QTest::newRow("1.0.0.10 is later by number: asks")
        << ready << online + L{u"completed"_s, u"probe true"_s, u"result 1.0.0.10"_s, u"wait 1000"_s}
        << onlineTrace + L{script, probe, u"decide 1.0.0.10 ask at 1000"_s} << S::Ended << false << 0;
    QTest::newRow("page text that is no version: no version read, silent")
        << ready << online + L{u"completed"_s, u"probe true"_s, u"result 404 Not Found"_s, u"wait 1000"_s}
        << onlineTrace + L{script, probe, u"decide none silent at 1000"_s} << S::Ended << false << 0;
    QTest::newRow("script failure after a version: no version read, silent")
        << ready
        << online +
               L{u"completed"_s, u"probe true"_s, u"result 1.0.0.7"_s, u"script failed"_s, u"wait 1000"_s}
        << onlineTrace + L{script, probe, u"decide none silent at 1000"_s} << S::Ended << false << 0;
    // The decision was made at 1000. A version arriving at 1300 neither changes it nor brings
    // another.
    QTest::newRow("result after the timer: the decision has no version")
        << ready << online + L{u"completed"_s, u"probe true"_s, u"wait 1300"_s, u"result 1.0.0.7"_s}
        << onlineTrace + L{script, probe, u"decide none silent at 1000"_s} << S::Ended << false << 0;
    QTest::newRow("network lost while loading: decided after 5000 ms without completion")
        << ready << online + L{u"starting"_s, u"probe false"_s, u"wait 5400"_s}
        << onlineTrace + L{probe, u"decide none silent at 5000"_s} << S::Ended << false << 0;
    // An online start sets no result timer, so the deadline is all that ends this one, with
    // "expired" and no decision.
    QTest::newRow("page that never completes: a silent end at the deadline")
        << ready << online + L{u"starting"_s, u"probe true"_s, u"wait 40000"_s}
        << onlineTrace + L{probe, u"expired at 30000"_s} << S::Ended << false << 0;
    // The result timer would run out at 30500, after the deadline. The newer version is already
    // read, yet no update is offered.
    QTest::newRow("completed just before the deadline: the deadline still wins")
        << ready
        << online + L{u"wait 29500"_s, u"completed"_s, u"probe true"_s, u"result 1.0.0.7"_s, u"wait 5000"_s}
        << onlineTrace +
               L{u"script document.body.innerText at 29500"_s, u"probe at 29500"_s, u"expired at 30000"_s}
        << S::Ended << false << 0;
    // Before the browser exists, "completed" asks for neither a script nor a probe. The later
    // "probe true" therefore answers the show's probe, and the browser is created as usual.
    QTest::newRow("page events before the browser exists: nothing asked of the page")
        << ready << L{u"show"_s, u"completed"_s, u"result 1.0.0.7"_s, u"probe true"_s} << L{probe, create}
        << S::Loading << false << 0;
    // Had the late answer been acted on, "create" would stand in the trace.
    QTest::newRow("stopped with a probe out: its late answer does nothing")
        << ready << L{u"show"_s, u"stop"_s, u"probe true"_s, u"wait 40000"_s} << L{probe} << S::Ended << false
        << 0;
    // The second "completed" comes after the stop and must add neither a script nor a probe. The
    // wait passes both the 1000 ms timer and the deadline in silence.
    QTest::newRow("stopped while loading: no decision, no deadline")
        << ready << online + L{u"completed"_s, u"probe true"_s, u"stop"_s, u"completed"_s, u"wait 40000"_s}
        << onlineTrace + L{script, probe} << S::Ended << false << 0;
    QTest::newRow("the page's title reaches the window through the check")
        << ready << online + L{u"title"_s} << onlineTrace + L{u"title"_s} << S::Loading << false << 0;
}

void TestUpdater::checkStatesAndTimers()
{
    QFETCH(int, loader);
    QFETCH(QStringList, events);
    QFETCH(QStringList, trace);
    QFETCH(UpdateCheck::State, state);
    QFETCH(bool, timer1On);
    QFETCH(int, resultTimer);

    // Locals are destroyed in reverse order. The check is built last and goes first, while the
    // page, the network, the list and the clock it works with still exist.
    ManualClock clock;
    QStringList seen;
    // Adds the clock's time except at 0: "create" stays as it is at the start and becomes "create
    // at 2500" later.
    const auto at = [&clock](const QString& what) {
        return clock.now().count() == 0
                   ? what
                   : what + QStringLiteral(" at ") + QString::number(clock.now().count());
    };
    FakePage page(seen, at);
    page.state = FeedBrowser::LoaderState(loader);
    FakeNetwork network(seen, at);
    UpdateCheck check(page, QStringLiteral("1.0.0.6"), network.probe());
    // These connections end with the check, so no handler can run after the locals it captures are
    // gone. They are made before the first event, so that no signal is missed.
    connect(&check, &UpdateCheck::unreachable, this, [&] { seen.append(at(QStringLiteral("unreachable"))); });
    connect(&check, &UpdateCheck::failureReported, this,
            [&](const QString& message) { seen.append(at(QStringLiteral("message ") + message)); });
    // The version and the offer are read inside the handler, so the trace holds what the window
    // would see at that moment, whatever results come later.
    connect(&check, &UpdateCheck::resultDue, this, [&] {
        seen.append(at(QStringLiteral("decide ") + check.latestVersion().value_or(QStringLiteral("none")) +
                       (check.offersUpdate() ? QStringLiteral(" ask") : QStringLiteral(" silent"))));
    });
    connect(&check, &UpdateCheck::expired, this, [&] { seen.append(at(QStringLiteral("expired"))); });
    connect(&check, &UpdateCheck::pageTitleChanged, this, [&] { seen.append(at(QStringLiteral("title"))); });

    for (const QString& event : std::as_const(events)) {
        // The words serve only for "wait" and "probe". Other events are used whole, so the blanks
        // in "result 404 Not Found" reach the page's signal.
        const QStringList words = event.split(u' ');
        if (event == u"show") {
            check.begin();
        } else if (event == u"stop") {
            check.stop();
        } else if (event == u"ready") {
            page.state = FeedBrowser::LoaderState::Ready;
        } else if (event == u"fail") {
            page.state = FeedBrowser::LoaderState::Failed;
        } else if (event == u"mark") {
            seen.append(at(event));
        } else if (words.first() == u"wait") {
            // Timers that fall due within the step run at their own times, so a single "wait
            // 40000" can record a decision at 1000.
            clock.advance(std::chrono::milliseconds(words.last().toInt()));
        } else if (words.first() == u"probe") {
            // "probe 3 true" has three words and names probe 3; "probe true" has two and passes 0,
            // the oldest one open.
            network.answer(words.size() == 3 ? words[1].toInt() : 0, words.last() == u"true");
        } else {
            // Whatever is left must be a page event; fire() fails the test on a word it does not
            // know.
            page.fire(event);
        }
    }

    // The whole list is compared, so an extra entry or a changed order fails just as a missing one
    // does.
    QCOMPARE(seen, trace);
    QCOMPARE(check.state(), state);
    QCOMPARE(check.browserRetryOn(), timer1On);
    QCOMPARE(int(check.resultTimer().value_or(std::chrono::milliseconds(0)).count()), resultTimer);
}

// Runs the tests under a QCoreApplication without a GUI: the sockets need its event loop, but
// nothing here needs a window.
QTEST_GUILESS_MAIN(TestUpdater)
#include "tst_updater.moc"
