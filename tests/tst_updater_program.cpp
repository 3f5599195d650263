// The DeleteQuorlenUpdate program as the cleaner meets it: started as a process of its own, with a
// loopback site and probe listener, it ends by itself or when the cleaner asks it to close.
#include "CloseChannel.h"
#include "FeedServer.h"
#include "VersionInfo.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

namespace {
const QString feedPath = QStringLiteral("/Software/Actualizadores/AutoUpdateDeleteQuorlen.txt");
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

void TestUpdaterProgram::startUpdater()
{
    const QString program = m_folder->filePath(QStringLiteral("DeleteQuorlenUpdate"));
    QVERIFY(QFile::copy(QStringLiteral(DQ_UPDATER_PATH), program));
    m_updater.setProgram(program);
    m_updater.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_updater.start();
    QVERIFY(m_updater.waitForStarted(5000));
}

void TestUpdaterProgram::endsByItself_data()
{
    QTest::addColumn<bool>("probeAnswers");
    QTest::addColumn<int>("withinMs");
    QTest::addColumn<QStringList>("requests");
    QTest::newRow("same version with a final line break: reads the feed and ends")
        << true << 20000 << QStringList{feedPath};
    QTest::newRow("probe refused: ends within seconds, loads nothing") << false << 3000 << QStringList{};
}

void TestUpdaterProgram::endsByItself()
{
    QFETCH(bool, probeAnswers);
    QFETCH(int, withinMs);
    QFETCH(QStringList, requests);
    m_site.respond(200, versionText(u"FileVersion").toUtf8() + "\n");
    if (!probeAnswers)
        m_probeListener.close();

    QElapsedTimer clock;
    clock.start();
    startUpdater();
    // A question would block the program in its box, so ending in time also means no question came.
    QTRY_VERIFY_WITH_TIMEOUT(m_updater.state() == QProcess::NotRunning, withinMs);
    qInfo("ended after %lld ms", clock.elapsed());
    QCOMPARE(m_updater.exitStatus(), QProcess::NormalExit);
    QCOMPARE(m_updater.exitCode(), 0);
    QCOMPARE(m_site.requests, requests);
    QVERIFY2(!QFileInfo::exists(browserFolder()), "the browser data folder outlived the updater");
}

void TestUpdaterProgram::closesWhenTheCleanerAsks()
{
    m_site.hold(); // the page never completes, so the check would wait for ever
    startUpdater();
    QTRY_COMPARE_WITH_TIMEOUT(m_site.requests, QStringList{feedPath}, 20000);
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(browserFolder()), 5000);
    QCOMPARE(m_updater.state(), QProcess::Running);

    QVERIFY(requestCloseByTitle(QStringLiteral("Delete Quorlen Update")));
    QTRY_VERIFY_WITH_TIMEOUT(m_updater.state() == QProcess::NotRunning, 10000);
    QCOMPARE(m_updater.exitStatus(), QProcess::NormalExit);
    QCOMPARE(m_updater.exitCode(), 0);
    QVERIFY2(!QFileInfo::exists(browserFolder()), "the browser data folder outlived the updater");
}

QTEST_GUILESS_MAIN(TestUpdaterProgram)
#include "tst_updater_program.moc"
