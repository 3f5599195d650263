// The DeleteQuorlenUpdate program as the cleaner meets it: started as a process of its own, with a
// loopback site and probe listener, it ends by itself or when the cleaner asks it to close.
#include "common/CloseChannel.h"
#include "core/base/SharedNames.h"
#include "core/base/VersionInfo.h"
#include "core/update/CheckOutcome.h"
#include "core/update/UpdateCheck.h"
#include "tests/support/FeedServer.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <memory>
#include <unistd.h>
#include <vector>

using namespace Qt::StringLiterals;

Q_DECLARE_METATYPE(CheckOutcome)

namespace {
const QString feedPath = SharedNames::versionFeedPath();
} // namespace

class TestUpdaterProgram : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void endsByItself_data();
    void endsByItself();
    void closesWhenTheCleanerAsks();
    void hostileFeedsEndByThemselves();

private:
    // Starts a copy of the program in a folder of its own, where its browser data folder is made.
    void startUpdater();
    QString browserFolder() const { return m_folder->filePath(QStringLiteral("CustomCacheUpdate")); }

    FeedServer m_site;
    QTcpServer m_probeListener;
    std::unique_ptr<QTemporaryDir> m_folder;
    QProcess m_updater;
};

void TestUpdaterProgram::initTestCase()
{
    const LoopbackStart started = startLoopbackNetwork(m_site, m_probeListener);
    if (started.skip)
        QSKIP(qPrintable(started.problem));
    QVERIFY2(started.problem.isEmpty(), qPrintable(started.problem));
}

void TestUpdaterProgram::init()
{
    m_site.requests.clear();
    if (!m_probeListener.isListening())
        QVERIFY(m_probeListener.listen(QHostAddress::LocalHost, 53));
    m_folder = std::make_unique<QTemporaryDir>();
    QVERIFY(m_folder->isValid());
}

void TestUpdaterProgram::cleanup()
{
    if (m_updater.state() != QProcess::NotRunning) {
        m_updater.kill();
        m_updater.waitForFinished(5000);
    }
}

// Starts a copy of the program in `folder`, as the cleaner would start the one beside it.
static void startCopy(QProcess& process, const QTemporaryDir& folder)
{
    const QString program = folder.filePath(QStringLiteral("DeleteQuorlenUpdate"));
    QVERIFY(QFile::copy(QStringLiteral(DQ_UPDATER_PATH), program));
    process.setProgram(program);
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start();
    QVERIFY(process.waitForStarted(5000));
}

void TestUpdaterProgram::startUpdater()
{
    startCopy(m_updater, *m_folder);
}

// Resident memory of a process and all its descendants, in bytes: the updater and its browser's
// processes. Shared pages count once per process, so this is an upper bound.
static qint64 treeResidentBytes(qint64 root)
{
    QMultiHash<qint64, qint64> children;
    QHash<qint64, qint64> resident;
    const long pageSize = ::sysconf(_SC_PAGESIZE);
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool isPid = false;
        const qint64 pid = entry.toLongLong(&isPid);
        if (!isPid)
            continue;
        QFile stat(QStringLiteral("/proc/") + entry + QStringLiteral("/stat"));
        QFile statm(QStringLiteral("/proc/") + entry + QStringLiteral("/statm"));
        if (!stat.open(QIODevice::ReadOnly) || !statm.open(QIODevice::ReadOnly))
            continue;
        // The fields after the command name, which is in parentheses and may hold blanks.
        const QByteArray line = stat.readAll();
        const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
        children.insert(fields.value(1).toLongLong(), pid);
        resident.insert(pid, statm.readAll().split(' ').value(1).toLongLong() * pageSize);
    }
    qint64 total = 0;
    QList<qint64> pending{root};
    while (!pending.isEmpty()) {
        const qint64 pid = pending.takeLast();
        total += resident.value(pid);
        pending.append(children.values(pid));
    }
    return total;
}

void TestUpdaterProgram::endsByItself_data()
{
    QTest::addColumn<QString>("probe"); // where the probe is answered: "IPv4", "IPv6 only" or "none"
    QTest::addColumn<int>("withinMs");
    QTest::addColumn<QStringList>("requests");
    // What stands where the browser data folder goes when the updater starts, left by anything.
    QTest::addColumn<QString>("occupant");
    // What the exit status tells the cleaner.
    QTest::addColumn<CheckOutcome>("outcome");
    const QStringList feedOnly{feedPath};
    QTest::newRow("same version with a final line break: reads the feed and ends")
        << u"IPv4"_s << 20000 << feedOnly << QString() << CheckOutcome::UpToDate;
    QTest::newRow("probe answered on IPv6 only: reads the feed and ends")
        << u"IPv6 only"_s << 20000 << feedOnly << QString() << CheckOutcome::UpToDate;
    QTest::newRow("probe refused: ends within seconds, loads nothing")
        << u"none"_s << 3000 << QStringList{} << QString() << CheckOutcome::NotChecked;
    QTest::newRow("a file named like the folder: still reaches the feed")
        << u"IPv4"_s << 20000 << feedOnly << QStringLiteral("file") << CheckOutcome::UpToDate;
    QTest::newRow("a link to a file outside: still reaches the feed, the file is kept")
        << u"IPv4"_s << 20000 << feedOnly << QStringLiteral("link to file") << CheckOutcome::UpToDate;
    QTest::newRow("a link to a folder outside: still reaches the feed, the folder is left alone")
        << u"IPv4"_s << 20000 << feedOnly << QStringLiteral("link to folder") << CheckOutcome::UpToDate;
}

void TestUpdaterProgram::endsByItself()
{
    QFETCH(QString, probe);
    QFETCH(int, withinMs);
    QFETCH(QStringList, requests);
    QFETCH(QString, occupant);
    QFETCH(CheckOutcome, outcome);
    m_site.respond(200, versionText(u"FileVersion").toUtf8() + "\n");
    QTcpServer probe6;
    if (probe != u"IPv4")
        m_probeListener.close();
    if (probe == u"IPv6 only")
        QVERIFY2(probe6.listen(QHostAddress::LocalHostIPv6, 53), qPrintable(probe6.errorString()));
    QTemporaryDir outside;
    const QString outsideFile = outside.filePath(QStringLiteral("keep"));
    QFile keep(outsideFile);
    QVERIFY(keep.open(QIODevice::WriteOnly) && keep.write("x") == 1);
    keep.close();
    if (occupant == u"file") {
        QFile file(browserFolder());
        QVERIFY(file.open(QIODevice::WriteOnly));
    } else if (occupant == u"link to file") {
        QVERIFY(QFile::link(outsideFile, browserFolder()));
    } else if (occupant == u"link to folder") {
        QVERIFY(QFile::link(outside.path(), browserFolder()));
    }

    QElapsedTimer clock;
    clock.start();
    startUpdater();
    // A question would block the program in its box, so ending in time also means no question came.
    QTRY_VERIFY_WITH_TIMEOUT(m_updater.state() == QProcess::NotRunning, withinMs);
    qInfo("ended after %lld ms", clock.elapsed());
    QCOMPARE(m_updater.exitStatus(), QProcess::NormalExit);
    QCOMPARE(CheckOutcome(m_updater.exitCode()), outcome);
    QCOMPARE(m_site.requests, requests);
    QVERIFY2(!QFileInfo::exists(browserFolder()) && !QFileInfo(browserFolder()).isSymLink(),
             "the browser data folder outlived the updater");
    QCOMPARE(QDir(outside.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList{QStringLiteral("keep")});
}

void TestUpdaterProgram::closesWhenTheCleanerAsks()
{
    m_site.hold(); // the page never completes, so the check would wait for ever
    startUpdater();
    QTRY_COMPARE_WITH_TIMEOUT(m_site.requests, QStringList{feedPath}, 20000);
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(browserFolder()), 5000);
    QCOMPARE(m_updater.state(), QProcess::Running);

    QCOMPARE(requestCloseByTitle(QStringLiteral("Delete Quorlen Update"), 10000), 1);
    QTRY_VERIFY_WITH_TIMEOUT(m_updater.state() == QProcess::NotRunning, 10000);
    QCOMPARE(m_updater.exitStatus(), QProcess::NormalExit);
    QCOMPARE(CheckOutcome(m_updater.exitCode()), CheckOutcome::Closed);
    QVERIFY2(!QFileInfo::exists(browserFolder()), "the browser data folder outlived the updater");
}

// Feeds that would keep a check alive for ever, take the machine's memory, or make the page fetch
// from elsewhere, each served to an updater of its own, a few side by side, on the real timers. Each
// must end by itself, silently, within the check's deadline and a margin for start and shutdown, and
// remove its folder; nothing but the feed (and redirects within the site, a few) is ever fetched.
void TestUpdaterProgram::hostileFeedsEndByThemselves()
{
    const QByteArray own = versionText(u"FileVersion").toUtf8();
    // A later version, so that any feed read as one would hold the program in the question.
    const QByteArray later = QByteArrayLiteral("1.0.0.99");
    FeedServer elsewhere;
    QVERIFY2(elsewhere.listen(0), qPrintable(elsewhere.errorString()));
    elsewhere.respond(200, later + '\n');
    const QByteArray other = "http://127.0.0.1:" + QByteArray::number(elsewhere.port());

    struct Hostile
    {
        const char* name = nullptr;
        FeedAnswer answer;
        QTemporaryDir folder{};
        QProcess process{};
        QElapsedTimer started{};
        qint64 endedAfterMs = -1;
        qint64 peakBytes = 0;
    };
    std::vector<std::unique_ptr<Hostile>> feeds;
    const auto add = [&feeds](const char* name, const FeedAnswer& answer) {
        auto feed = std::make_unique<Hostile>();
        feed->name = name;
        feed->answer = answer;
        feeds.push_back(std::move(feed));
    };
    const auto redirect = [](const QByteArray& location) {
        FeedAnswer answer{302, QByteArray()};
        answer.extraHead = "Location: " + location + "\r\n";
        return answer;
    };

    FeedAnswer drip{200, later + '\n' + QByteArray(64, '\n')};
    drip.dripMs = 2000;
    add("drips one byte every 2 s", drip);
    // The deadline holds while the head is still coming in, too.
    FeedAnswer slowHead;
    slowHead.raw = "HTTP/1.1 200 OK\r\nX-Slow: " + QByteArray(64, 'a') + "\r\n\r\n" + later;
    slowHead.dripMs = 1000;
    add("a head that drips one byte a second", slowHead);
    add("script that would never let loading finish",
        FeedAnswer{200,
                   "<html><body>" + own + "<script>document.body.innerText = '" + later + "';" +
                       "for (;;) {}</script></body></html>",
                   "text/html"});
    add("10 MB of digits", FeedAnswer{200, QByteArray(10 * 1024 * 1024, '9')});
    // Read as HTML, its text would be the later version; every element would fetch from elsewhere.
    add("HTML with a frame, a refresh and fetches elsewhere",
        FeedAnswer{200,
                   "<html><head><meta http-equiv=\"refresh\" content=\"0; url=" + other + "/refresh\">" +
                       "<link rel=\"stylesheet\" href=\"" + other + "/style.css\">" +
                       "<link rel=\"prefetch\" href=\"" + other + "/prefetch\">" +
                       "<style>@font-face { font-family: f; src: url(" + other +
                       "/font.woff); } body { font-family: f; }</style></head><body>" + later +
                       "<iframe src=\"" + other + "/frame\"></iframe><img src=\"" + other + "/image.png\">" +
                       "<object data=\"" + other + "/object.svg\"></object><video src=\"" + other +
                       "/video.mp4\" autoplay></video></body></html>",
                   "text/html"});
    add("redirect to another port", redirect(other + "/feed"));
    add("redirect to another host name",
        redirect("http://localhost:" + QByteArray::number(QUrl(BuildSettings::makerSite()).port(80)) +
                 "/other-host"));
    m_site.route(QStringLiteral("/other-host"), FeedAnswer{200, later + '\n'});
    add("redirect within the site, to the own version", redirect("/moved"));
    m_site.route(QStringLiteral("/moved"), FeedAnswer{200, own + '\n'});
    add("a chain of 30 redirects within the site", redirect("/hop1"));
    for (int hop = 1; hop < 30; ++hop)
        m_site.route(QStringLiteral("/hop%1").arg(hop), redirect("/hop" + QByteArray::number(hop + 1)));
    m_site.route(QStringLiteral("/hop30"), FeedAnswer{200, later + '\n'});
    add("404 with a version body", FeedAnswer{404, later + '\n'});
    add("500 with a version body", FeedAnswer{500, later + '\n'});
    FeedAnswer headerLine{200, later + '\n'};
    headerLine.floodLead = "HTTP/1.1 200 OK\r\nX-Flood: ";
    headerLine.floodPiece = QByteArray(64 * 1024, 'a');
    headerLine.floodBytes = 100LL * 1024 * 1024;
    add("a 100 MB header line", headerLine);
    FeedAnswer interim{200, later + '\n'};
    interim.floodPiece = "HTTP/1.1 100 Continue\r\n\r\n";
    interim.floodBytes = 100000LL * interim.floodPiece.size();
    add("100,000 interim answers", interim);
    FeedAnswer gzip{200,
                    QByteArray("\x1f\x8b\x08\x00\x00\x00\x00\x00\x02\x03\x33\xd4\x33\x00\x42\x4b\x4b\x2e\x00"
                               "\x7f\xab\x5d\x82\x09\x00\x00\x00",
                               27)};
    gzip.extraHead = "Content-Encoding: gzip\r\n";
    add("gzip-encoded version", gzip);
    add("over-long version", FeedAnswer{200, "1.0.0.99999999999\n"});
    add("UTF-16 version with a byte-order mark", FeedAnswer{200,
                                                            QByteArray("\xff\xfe"
                                                                       "1\0.\0"
                                                                       "0\0.\0"
                                                                       "0\0.\0"
                                                                       "9\0"
                                                                       "9\0",
                                                                       18),
                                                            "text/plain; charset=utf-16"});

    QTimer sampler;
    sampler.setInterval(100);
    connect(&sampler, &QTimer::timeout, this, [&feeds] {
        for (const auto& feed : feeds)
            if (feed->process.state() == QProcess::Running)
                feed->peakBytes = std::max(feed->peakBytes, treeResidentBytes(feed->process.processId()));
    });
    sampler.start();
    const auto stopAll = qScopeGuard([&feeds] {
        for (const auto& feed : feeds)
            if (feed->process.state() != QProcess::NotRunning) {
                feed->process.kill();
                feed->process.waitForFinished(5000);
            }
    });

    // Started one after the other, each once the one before has asked for its feed, so that each
    // gets the answer meant for it; at most a few at once, so that start-up on a small machine does
    // not eat into the bound.
    const int boundMs = int(std::chrono::milliseconds(checkDeadline).count()) + 15000;
    const auto running = [&feeds] {
        return std::count_if(feeds.begin(), feeds.end(),
                             [](const auto& feed) { return feed->process.state() != QProcess::NotRunning; });
    };
    for (std::size_t i = 0; i < feeds.size(); ++i) {
        Hostile& feed = *feeds[i];
        QVERIFY(feed.folder.isValid());
        QTRY_VERIFY_WITH_TIMEOUT(running() < 4, boundMs);
        m_site.enqueue(feed.answer);
        connect(&feed.process, &QProcess::finished, this,
                [&feed] { feed.endedAfterMs = feed.started.elapsed(); });
        feed.started.start();
        startCopy(feed.process, feed.folder);
        QTRY_COMPARE_WITH_TIMEOUT(m_site.requests.count(feedPath), int(i) + 1, 20000);
    }
    for (const auto& feed : feeds)
        QTRY_VERIFY_WITH_TIMEOUT(feed->process.state() == QProcess::NotRunning, boundMs);

    for (const auto& feed : feeds) {
        qInfo("%s: ended after %lld ms, process tree peak %lld MB", feed->name, feed->endedAfterMs,
              feed->peakBytes / (1024 * 1024));
        QVERIFY2(feed->endedAfterMs >= 0 && feed->endedAfterMs < boundMs, feed->name);
        // A question would have held the program in its box past the bound: none came.
        QCOMPARE(feed->process.exitStatus(), QProcess::NormalExit);
        // No version read, or none later than this one: never a question, nor a failure box.
        const std::optional<CheckOutcome> outcome = checkOutcomeOf(feed->process.exitCode(), true);
        QVERIFY2(outcome == CheckOutcome::NotChecked || outcome == CheckOutcome::UpToDate, feed->name);
        QVERIFY2(!QFileInfo::exists(feed->folder.filePath(QStringLiteral("CustomCacheUpdate"))), feed->name);
        QVERIFY2(feed->peakBytes > 0, feed->name);
        QVERIFY2(feed->peakBytes < 600LL * 1024 * 1024, feed->name);
    }
    QCOMPARE(elsewhere.requests, QStringList());
    // The redirects within the site were followed, a few hops and no more.
    QStringList expected{QStringLiteral("/moved"), QStringLiteral("/hop1"), QStringLiteral("/hop2"),
                         QStringLiteral("/hop3")};
    for (qsizetype i = 0; i < qsizetype(feeds.size()); ++i)
        expected.append(feedPath);
    QStringList seen = m_site.requests;
    expected.sort();
    seen.sort();
    QCOMPARE(seen, expected);
}

QTEST_GUILESS_MAIN(TestUpdaterProgram)
#include "tst_updater_program.moc"
