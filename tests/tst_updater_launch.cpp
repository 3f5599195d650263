// The cleaner's updaters: one check at a time however often its window is activated, and none left
// running once the cleaner has closed. Real updaters, a loopback site that never answers.
#include "cleaner/MainWindow.h"
#include "common/Desktop.h"
#include "tests/FeedServer.h"
#include "tests/support/DialogAnswerer.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

class TestUpdaterLaunch : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase() { setProgramStarter({}); }

    void tenActivationsAndF2LeaveOneUpdaterAndClosingLeavesNone();

private:
    // Processes now running the updater's copy.
    int runningCopies() const;

    FeedServer m_site;
    QTcpServer m_probeListener;
    QTemporaryDir m_folder;
    QString m_copy;
};

void TestUpdaterLaunch::initTestCase()
{
    const LoopbackStart started = startLoopbackNetwork(m_site, m_probeListener);
    if (started.skip)
        QSKIP(qPrintable(started.problem));
    QVERIFY2(started.problem.isEmpty(), qPrintable(started.problem));
    m_site.hold(); // every check waits on the feed until it is closed or its deadline comes
    QVERIFY(m_folder.isValid());
    m_copy = m_folder.filePath(QStringLiteral("DeleteQuorlenUpdate"));
    QVERIFY(QFile::copy(QStringLiteral(DQ_UPDATER_PATH), m_copy));
    // The list file is written in the working folder when the cleaner closes.
    QVERIFY(QDir::setCurrent(m_folder.path()));
}

int TestUpdaterLaunch::runningCopies() const
{
    int count = 0;
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        if (QFile::symLinkTarget(QStringLiteral("/proc/") + entry + QStringLiteral("/exe")) == m_copy)
            ++count;
    }
    return count;
}

void TestUpdaterLaunch::tenActivationsAndF2LeaveOneUpdaterAndClosingLeavesNone()
{
    int starts = 0;
    // The cleaner starts the updater beside it; here, the copy beside the test's site settings.
    setProgramStarter([&](const QString&, const QStringList& arguments) {
        ++starts;
        qint64 pid = 0;
        return QProcess::startDetached(m_copy, arguments, QString(), &pid) ? pid : qint64(0);
    });
    DialogAnswerer answerer;
    TForm1 form;
    QWidget other;
    other.show();
    form.show();
    QVERIFY(QTest::qWaitForWindowActive(&form));
    QTRY_COMPARE(starts, 1);
    QTRY_COMPARE_WITH_TIMEOUT(m_site.requests.size(), 1, 20000); // the updater is inside its check

    for (int activation = 0; activation < 10; ++activation) {
        other.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&other));
        form.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&form));
    }
    const int afterActivations = runningCopies();
    qInfo("updaters running after ten activations: %d (started %d)", afterActivations, starts);
    QCOMPARE(starts, 1);
    QCOMPARE(afterActivations, 1);

    // Asked for by name while the automatic check runs, no second check asks the same question.
    QTest::keyClick(&form, Qt::Key_F2);
    QCOMPARE(starts, 1);
    QCOMPARE(runningCopies(), 1);

    answerer.answer(QStringLiteral("Si"));
    QVERIFY(form.close());
    const int afterClose = runningCopies();
    qInfo("updaters running once the cleaner has closed: %d", afterClose);
    QCOMPARE(afterClose, 0);
}

QTEST_MAIN(TestUpdaterLaunch)
#include "tst_updater_launch.moc"
