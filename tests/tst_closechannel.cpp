// The close channel: an updater asked to close by its title, in processes of its own.
#include "common/CloseChannel.h"
#include "tests/support/ChildRole.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLocalSocket>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <array>

class TestCloseChannel : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void closeChannelRunsHandlerBeforeReleasingAsker();
    void closeChannelRefusesAnythingButClose();
    void closeRequestWithoutUpdaterReturnsAtOnce();
};

void TestCloseChannel::closeChannelRunsHandlerBeforeReleasingAsker()
{
    // The serving ends live in child processes, as updaters do, so the asker's blocking wait is real;
    // every one of them is asked, not only the first found.
    std::array<QProcess, 3> servers;
    for (QProcess& server : servers) {
        ChildRole::prepare(server, "close-channel-server");
        server.start();
        QVERIFY(server.waitForReadyRead(10000));
        QCOMPARE(server.readLine().trimmed(), QByteArray("listening"));
    }

    QCOMPARE(requestCloseByTitle(QStringLiteral("Test Channel Title"), 5000), int(servers.size()));
    for (QProcess& server : servers) {
        // The asker is released only after the handler ran: its mark is already there.
        QVERIFY(server.waitForReadyRead(5000) || server.bytesAvailable() > 0);
        QCOMPARE(server.readLine().trimmed(), QByteArray("close handled"));
        // The asker's wait handles events, so it may have seen the end already.
        QVERIFY(server.state() == QProcess::NotRunning || server.waitForFinished(5000));
        QCOMPARE(server.exitCode(), 0);
    }
}

void TestCloseChannel::closeChannelRefusesAnythingButClose()
{
    CloseChannelServer server(QStringLiteral("Refusing Title"));
    QVERIFY(server.isListening());
    QSignalSpy requested(&server, &CloseChannelServer::closeRequested);
    QLocalSocket socket;
    socket.connectToServer(server.path());
    QVERIFY(socket.waitForConnected(2000));
    socket.write("quit!!\n");
    socket.flush();
    QTRY_COMPARE(socket.state(), QLocalSocket::UnconnectedState);
    QCOMPARE(requested.count(), 0);
}

void TestCloseChannel::closeRequestWithoutUpdaterReturnsAtOnce()
{
    QElapsedTimer clock;
    clock.start();
    QCOMPARE(requestCloseByTitle(QStringLiteral("Nobody Serves This"), 3000), 0);
    QVERIFY(clock.elapsed() < 2000);
}

// The child-process side of closeChannelRunsHandlerBeforeReleasingAsker.
static int serveCloseChannel(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    CloseChannelServer server(QStringLiteral("Test Channel Title"));
    QObject::connect(&server, &CloseChannelServer::closeRequested, &app, [&app] {
        QThread::msleep(300); // a close path that takes a while
        QFile out;
        (void)out.open(stdout, QIODevice::WriteOnly);
        out.write("close handled\n");
        out.flush();
        QTimer::singleShot(0, &app, &QCoreApplication::quit);
    });
    QFile out;
    (void)out.open(stdout, QIODevice::WriteOnly);
    out.write(server.isListening() ? "listening\n" : "failed\n");
    out.flush();
    return app.exec();
}

int main(int argc, char** argv)
{
    if (ChildRole::of(argc, argv) == "close-channel-server")
        return serveCloseChannel(argc, argv);
    QCoreApplication app(argc, argv);
    TestCloseChannel test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_closechannel.moc"
