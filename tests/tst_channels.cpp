// The local channels under attack from other processes of the user: floods of connections, oversized
// and slow messages; and the folder they live in when the runtime folder is unusable.
#include "cleaner/MainWindow.h"
#include "cleaner/UniqueInstance.h"
#include "cleaner/UpdaterProcesses.h"
#include "common/CacheFolder.h"
#include "common/CloseChannel.h"
#include "common/Desktop.h"
#include "common/LocalChannel.h"
#include "core/base/ProcessStatus.h"
#include "core/base/SharedNames.h"
#include "tests/support/DesktopCapture.h"
#include "tests/support/DialogAnswerer.h"
#include "tests/support/ManualClock.h"
#include "tests/support/WorkingFolder.h"

#include <QApplication>
#include <QDataStream>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QMessageBox>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>
#include <atomic>
#include <cstring>
#include <optional>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

// The uid of "nobody", standing in for another user.
constexpr uid_t otherUser = 65534;

qint64 residentBytes()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return -1;
    return statm.readAll().split(' ').value(1).toLongLong() * ::sysconf(_SC_PAGESIZE);
}

QByteArray newcomerMessage(const QStringList& arguments)
{
    QByteArray message;
    QDataStream stream(&message, QIODevice::WriteOnly);
    stream << qint32(arguments.size()) << arguments;
    return message;
}

// A blocking connection made with the plain system calls, from any thread.
int connectRaw(const QString& path)
{
    const QByteArray name = QFile::encodeName(path);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (name.size() >= qsizetype(sizeof address.sun_path))
        return -1;
    std::memcpy(address.sun_path, name.constData(), size_t(name.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Writes up to `total` bytes, stopping at the first refusal; returns what went out.
qint64 writeRaw(int fd, qint64 total)
{
    const QByteArray piece(1024 * 1024, 'x');
    qint64 sent = 0;
    while (sent < total) {
        const qint64 size = std::min<qint64>(piece.size(), total - sent);
        const ssize_t written = ::send(fd, piece.constData(), size_t(size), MSG_NOSIGNAL);
        if (written <= 0)
            break;
        sent += written;
    }
    return sent;
}

// Keeps `count` connections to `path` open and silent, and makes a new one for each that the server
// drops, until `stop`: a crowd that never lets go.
void besiege(const QString& path, int count, const std::atomic<bool>& stop)
{
    std::vector<int> fds(size_t(count), -1);
    while (!stop) {
        for (int& fd : fds) {
            if (fd < 0)
                fd = connectRaw(path);
        }
        std::vector<pollfd> watched;
        for (int fd : fds)
            watched.push_back({fd, POLLIN, 0});
        ::poll(watched.data(), nfds_t(watched.size()), 10);
        for (size_t i = 0; i < fds.size(); ++i) {
            char byte = 0;
            if (fds[i] >= 0 && (watched[i].revents & (POLLIN | POLLHUP | POLLERR)) != 0 &&
                ::recv(fds[i], &byte, 1, MSG_DONTWAIT) <= 0) {
                ::close(fds[i]);
                fds[i] = -1;
            }
        }
    }
    for (int fd : fds) {
        if (fd >= 0)
            ::close(fd);
    }
}

// A real cleaner started a second time: a copy of the program under the test's own file name, so
// that it looks for the channel this test serves.
struct SecondStart
{
    int exitCode = -1;
    QByteArray standardError;
    qint64 elapsedMs = 0;
};

SecondStart startASecondTime(const QString& folder)
{
    const QString program = folder + u'/' + QFileInfo(QCoreApplication::applicationFilePath()).fileName();
    using Copy = std::pair<QString, QString>;
    const Copy copies[] = {
        {QStringLiteral(DQ_CLEANER_PATH), program},
        {QStringLiteral(DQ_WINDOWS_PATH), folder + u'/' + SharedNames::windowsModule()},
        {QStringLiteral(DQ_CORE_PATH), folder + u'/' + QFileInfo(QStringLiteral(DQ_CORE_PATH)).fileName()},
    };
    for (const auto& [from, to] : copies) {
        if (!QFileInfo::exists(to) && !QFile::copy(from, to))
            return {};
    }
    QProcess process;
    QElapsedTimer clock;
    clock.start();
    process.start(program, {});
    // Its own wait is bounded; this one only keeps a broken program from hanging the test.
    if (!process.waitForFinished(30000))
        process.kill();
    process.waitForFinished();
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            process.readAllStandardError(), clock.elapsed()};
}

// True while the process `pid` runs: a process that has ended but is not reaped yet does not.
bool processRuns(qint64 pid)
{
    const std::optional<ProcessStatus> status = ProcessStatus::of(pid_t(pid));
    return status && status->state != 'Z' && status->state != 'X';
}

int visibleBoxes()
{
    int count = 0;
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (qobject_cast<QMessageBox*>(widget) && widget->isVisible())
            ++count;
    return count;
}

} // namespace

class TestChannels : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void floodLeavesTheCleanerWithOneWarning();
    void newcomerWithLongArgumentsIsStillHeard();
    void oversizedMessagesAreRefused_data();
    void oversizedMessagesAreRefused();
    void slowPeersAreDropped_data();
    void slowPeersAreDropped();
    void longClosePathStillAnswersTheAsker();
    void malformedMessagesAreDropped_data();
    void malformedMessagesAreDropped();
    void secondStartIsHeardDuringASiege();
    void secondStartNobodyAcknowledgesSaysSo();
    void closeRequestGetsThroughACrowd();
    void closeEndsInTimeWhateverTheSilentUpdaters();
    void startedUpdaterThatDoesNotAnswerIsEnded();

    void runtimeFolderOfAnotherUserIsNeverUsed_data();
    void runtimeFolderOfAnotherUserIsNeverUsed();

private:
    std::optional<WorkingFolder> m_workDir;
};

void TestChannels::init()
{
    QVERIFY(m_workDir.emplace().isValid());
}

void TestChannels::cleanup()
{
    DialogAnswerer::closeAllBoxes();
    m_workDir.reset();
}

// Another process of the user connects and closes a thousand times, every other time with a whole
// newcomer's message, and then sends 100 MiB. The warning stays one box, never one inside another,
// and the flood costs the cleaner no lasting memory.
void TestChannels::floodLeavesTheCleanerWithOneWarning()
{
    ManualClock clock; // the first show's pause takes no time; no peer is dropped for slowness here
    DialogAnswerer answerer;
    TForm1 form;
    // Wired as start-up wires it: the guard comes before any window, and the main window warns.
    UniqueInstance unique(QCoreApplication::arguments());
    QVERIFY(unique.isFirstInstance());
    connect(&unique, &UniqueInstance::otherInstance, &form, &TForm1::UniqueInstance1OtherInstance);
    auto* channel = unique.findChild<GuardedChannel*>();
    QVERIFY(channel && channel->isListening());
    const QString path = channel->fullServerName();
    const qint64 before = residentBytes();

    std::atomic<bool> done = false;
    qint64 oversizedSent = 0;
    std::thread flooder([&] {
        const QByteArray message = newcomerMessage({u"DeleteQuorlen"_s});
        for (int i = 0; i < 1000; ++i) {
            const int fd = connectRaw(path);
            if (fd < 0)
                continue;
            if (i % 2 == 0)
                (void)::send(fd, message.constData(), size_t(message.size()), MSG_NOSIGNAL);
            ::close(fd);
        }
        const int fd = connectRaw(path);
        if (fd >= 0) {
            oversizedSent = writeRaw(fd, 100LL * 1024 * 1024);
            ::close(fd);
        }
        done = true;
    });
    const auto joinFlooder = qScopeGuard([&flooder] { flooder.join(); });

    // The box runs its own event loop, so the watch runs inside it: it notes how many boxes are up
    // and answers once the flood is over and every peer has been dealt with.
    int mostBoxes = 0;
    QTimer watch;
    watch.setInterval(5);
    connect(&watch, &QTimer::timeout, this, [&] {
        mostBoxes = std::max(mostBoxes, visibleBoxes());
        if (done && channel->peerCount() == 0 && answerer.pendingAnswers() == 0 && answerer.shown().isEmpty())
            answerer.answer(u"De acuerdo"_s);
    });
    watch.start();
    QTRY_VERIFY_WITH_TIMEOUT(done && !answerer.shown().isEmpty() && visibleBoxes() == 0, 60000);
    mostBoxes = std::max(mostBoxes, visibleBoxes());
    watch.stop();

    QCOMPARE(answerer.shown().size(), 1);
    QCOMPARE(answerer.shown().first().text, u"Solo se permite una instancia de la aplicación."_s);
    QCOMPARE(mostBoxes, 1);
    QVERIFY2(oversizedSent < 100LL * 1024 * 1024, "the oversized message was taken whole");
    const qint64 after = residentBytes();
    qInfo("resident memory: %lld MB before the flood, %lld MB after", before / (1024 * 1024),
          after / (1024 * 1024));
    // Well below the 100 MiB message, which a whole-message buffer would keep; the margin is for the
    // sanitizer build, whose allocator holds on to freed memory for a while.
    QVERIFY2(after - before < 64LL * 1024 * 1024, "the flood left the cleaner with 64 MB more or worse");
    // Still serving: the next newcomer is heard.
    QLocalSocket socket;
    socket.connectToServer(path);
    QVERIFY(socket.waitForConnected(2000));
}

void TestChannels::newcomerWithLongArgumentsIsStillHeard()
{
    UniqueInstance first({});
    QVERIFY(first.isFirstInstance());
    QSignalSpy heard(&first, &UniqueInstance::otherInstance);
    // Started from another thread: the newcomer waits for the channel's answer while this one serves.
    const QStringList arguments{u"DeleteQuorlen"_s, QString(8 * 1024, u'a')};
    std::atomic<bool> isFirst = true;
    std::atomic<bool> delivered = false;
    std::thread newcomer([&] {
        const UniqueInstance second(arguments);
        isFirst = second.isFirstInstance();
        delivered = second.isDelivered();
    });
    QTRY_COMPARE_WITH_TIMEOUT(heard.count(), 1, 5000);
    QTRY_VERIFY(!isFirst && delivered); // the newcomer goes once it has the acknowledgement
    newcomer.join();
    // The count is told; the arguments did not fit and are left out.
    QCOMPARE(heard.first().value(0).toInt(), 2);
    QCOMPARE(heard.first().value(1).toStringList(), QStringList());
}

void TestChannels::oversizedMessagesAreRefused_data()
{
    QTest::addColumn<QString>("channel");
    QTest::addColumn<qint64>("size");
    QTest::newRow("single instance: 100 MiB") << u"single instance"_s << 100LL * 1024 * 1024;
    QTest::newRow("single instance: one byte over")
        << u"single instance"_s << qint64(UniqueInstance::maxMessage + 1);
    QTest::newRow("close: 100 MiB of what could be the request") << u"close"_s << 100LL * 1024 * 1024;
}

// The peer is cut off as soon as it is over the limit, nothing it sent is acted on, and the channel
// goes on serving.
void TestChannels::oversizedMessagesAreRefused()
{
    QFETCH(QString, channel);
    QFETCH(qint64, size);
    UniqueInstance unique({});
    CloseChannelServer close(u"Oversized Test"_s);
    QSignalSpy heard(&unique, &UniqueInstance::otherInstance);
    QSignalSpy closing(&close, &CloseChannelServer::closeRequested);
    const QString path = channel == u"close" ? close.path() : localChannelPath(UniqueInstance::channelName());
    QVERIFY(!path.isEmpty());

    std::atomic<bool> done = false;
    qint64 sent = 0;
    std::thread writer([&] {
        const int fd = connectRaw(path);
        if (fd >= 0) {
            sent = writeRaw(fd, size);
            ::close(fd);
        }
        done = true;
    });
    const auto joinWriter = qScopeGuard([&writer] { writer.join(); });
    QTRY_VERIFY_WITH_TIMEOUT(done, 30000);
    if (size > 1024 * 1024)
        QVERIFY2(sent < size, "the message was taken whole");

    // A proper message after it is still heard, and it alone.
    QLocalSocket next;
    next.connectToServer(path);
    QVERIFY(next.waitForConnected(2000));
    next.write(channel == u"close" ? QByteArray("close\n") : newcomerMessage({u"x"_s}));
    next.flush();
    if (channel == u"close") {
        QTRY_COMPARE(closing.count(), 1);
    } else {
        next.disconnectFromServer();
        QTRY_COMPARE(heard.count(), 1);
    }
    QCOMPARE(heard.count() + closing.count(), 1);
}

void TestChannels::slowPeersAreDropped_data()
{
    QTest::addColumn<QString>("channel");
    QTest::newRow("single instance") << u"single instance"_s;
    QTest::newRow("close") << u"close"_s;
}

// Peers that send half a message, or nothing, are dropped after a short while; no more than a few
// are kept at once meanwhile, so a crowd of them cannot take the program's descriptors.
void TestChannels::slowPeersAreDropped()
{
    QFETCH(QString, channel);
    ManualClock clock;
    UniqueInstance unique({});
    CloseChannelServer close(u"Slow Test"_s);
    QSignalSpy heard(&unique, &UniqueInstance::otherInstance);
    QSignalSpy closing(&close, &CloseChannelServer::closeRequested);
    const QString path = channel == u"close" ? close.path() : localChannelPath(UniqueInstance::channelName());

    std::vector<std::unique_ptr<QLocalSocket>> peers;
    for (int i = 0; i < 20; ++i) {
        auto peer = std::make_unique<QLocalSocket>();
        peer->connectToServer(path);
        QVERIFY(peer->waitForConnected(2000));
        if (i == 0)
            peer->write(channel == u"close" ? QByteArray("clo") : newcomerMessage({u"x"_s}).left(6));
        peers.push_back(std::move(peer));
    }
    const auto connected = [&peers] {
        return std::count_if(peers.begin(), peers.end(),
                             [](const auto& peer) { return peer->state() == QLocalSocket::ConnectedState; });
    };
    QTRY_COMPARE(connected(), 8);
    // Room is made for a newcomer by dropping the peer that has waited longest.
    QVERIFY(peers.front()->state() != QLocalSocket::ConnectedState);
    QVERIFY(peers.back()->state() == QLocalSocket::ConnectedState);

    clock.advance(std::chrono::milliseconds(1999));
    // The clock runs a due drop while it advances, and a dropped peer's end is readable at once:
    // one turn of the event loop shows it.
    QCoreApplication::processEvents();
    QCOMPARE(connected(), 8);
    clock.advance(std::chrono::milliseconds(1));
    QTRY_COMPARE(connected(), 0);
    QCOMPARE(heard.count(), 0);
    QCOMPARE(closing.count(), 0);
}

// The asker is released only once the close path has run, however long that takes: the limit on
// slow peers does not cut it off meanwhile.
void TestChannels::longClosePathStillAnswersTheAsker()
{
    ManualClock clock;
    CloseChannelServer close(u"Long Close Test"_s);
    connect(&close, &CloseChannelServer::closeRequested, this,
            [&clock] { clock.advance(std::chrono::milliseconds(10000)); });
    QLocalSocket asker;
    asker.connectToServer(close.path());
    QVERIFY(asker.waitForConnected(2000));
    asker.write("close\n");
    QTRY_COMPARE(clock.now(), std::chrono::milliseconds(10000));
    QByteArray answer;
    QTRY_VERIFY((answer += asker.readAll()) == "closed\n");
}

void TestChannels::malformedMessagesAreDropped_data()
{
    QTest::addColumn<QByteArray>("message");
    const auto be32 = [](quint32 value) {
        QByteArray bytes(4, 0);
        qToBigEndian(value, bytes.data());
        return bytes;
    };
    // A count of arguments that no message of the channel's size could hold, and nothing after it.
    QTest::newRow("00000001 7FFFFFFF") << be32(1) + be32(0x7FFFFFFF);
    QTest::newRow("an argument longer than the message") << be32(1) + be32(1) + be32(0x7FFFFFF0) + "ab";
    QTest::newRow("an argument of an odd size") << be32(1) + be32(1) + be32(3) + "abc";
    QTest::newRow("a byte after a whole message") << newcomerMessage({u"x"_s}) + 'z';
    QTest::newRow("a negative count") << be32(0xFFFFFFFF) + be32(0);
    QTest::newRow("cut short") << newcomerMessage({u"DeleteQuorlen"_s}).chopped(1);
}

// Each size a message declares is checked against what came before anything is made of it: the
// peer is dropped, nothing is raised, and the next newcomer is heard.
void TestChannels::malformedMessagesAreDropped()
{
    QFETCH(QByteArray, message);
    UniqueInstance unique({});
    QVERIFY(unique.isFirstInstance());
    QSignalSpy heard(&unique, &UniqueInstance::otherInstance);
    auto* channel = unique.findChild<GuardedChannel*>();
    QVERIFY(channel);

    QLocalSocket peer;
    peer.connectToServer(channel->fullServerName());
    QVERIFY(peer.waitForConnected(2000));
    peer.write(message);
    peer.flush();
    peer.disconnectFromServer();
    QTRY_COMPARE(channel->peerCount(), 0);
    QCOMPARE(heard.count(), 0);

    std::atomic<bool> delivered = false;
    std::thread newcomer([&delivered] { delivered = UniqueInstance({u"x"_s}).isDelivered(); });
    QTRY_COMPARE_WITH_TIMEOUT(heard.count(), 1, 5000);
    QTRY_VERIFY(delivered);
    newcomer.join();
    QCOMPARE(heard.first().value(1).toStringList(), QStringList{u"x"_s});
}

// Eight peers of the user hold every place of the channel, silent, and take a new place each time
// one is dropped. A real second start still gets through within its bound, is acknowledged, and
// the running instance hears it.
void TestChannels::secondStartIsHeardDuringASiege()
{
    UniqueInstance unique({});
    QVERIFY(unique.isFirstInstance());
    QSignalSpy heard(&unique, &UniqueInstance::otherInstance);
    auto* channel = unique.findChild<GuardedChannel*>();
    QVERIFY(channel);
    std::atomic<bool> stop = false;
    std::thread siege([&] { besiege(channel->fullServerName(), 8, stop); });
    const auto endSiege = qScopeGuard([&] {
        stop = true;
        siege.join();
    });
    QTRY_COMPARE(channel->peerCount(), 8);

    std::optional<SecondStart> second;
    std::thread starter([&] { second = startASecondTime(m_workDir->path()); });
    QTRY_VERIFY_WITH_TIMEOUT(second.has_value(), 30000);
    starter.join();
    qInfo("second start during the siege: exit %d after %lld ms, standard error \"%s\"", second->exitCode,
          second->elapsedMs, second->standardError.trimmed().constData());
    QCOMPARE(second->exitCode, 0);
    QCOMPARE(second->standardError.trimmed(), QByteArray());
    QTRY_COMPARE(heard.count(), 1);
}

// Something serves the channel but never acknowledges: the second start says so and fails, rather
// than vanishing as if it had been heard.
void TestChannels::secondStartNobodyAcknowledgesSaysSo()
{
    QLocalServer silent;
    QVERIFY(listenOnLocalChannel(silent, localChannelPath(UniqueInstance::channelName())));
    std::optional<SecondStart> second;
    std::thread starter([&] { second = startASecondTime(m_workDir->path()); });
    QTRY_VERIFY_WITH_TIMEOUT(second.has_value(), 30000);
    starter.join();
    qInfo("unacknowledged second start: exit %d after %lld ms, standard error \"%s\"", second->exitCode,
          second->elapsedMs, second->standardError.trimmed().constData());
    QVERIFY(second->exitCode > 0);
    QVERIFY2(second->standardError.contains("no ha confirmado"), second->standardError.constData());
    QVERIFY(second->elapsedMs >= UniqueInstance::deliveryLimit.count());
}

// A crowd holding the updater's close channel does not keep the cleaner's request out, and a
// dropped connection is never taken for an answer.
void TestChannels::closeRequestGetsThroughACrowd()
{
    CloseChannelServer close(u"Crowd Test"_s);
    QSignalSpy closing(&close, &CloseChannelServer::closeRequested);
    std::vector<std::unique_ptr<QLocalSocket>> crowd;
    for (int i = 0; i < 8; ++i) {
        crowd.push_back(std::make_unique<QLocalSocket>());
        crowd.back()->connectToServer(close.path());
        QVERIFY(crowd.back()->waitForConnected(2000));
    }
    auto* channel = close.findChild<GuardedChannel*>();
    QVERIFY(channel);
    QTRY_COMPARE(channel->peerCount(), 8);
    QCOMPARE(requestCloseByTitle(u"Crowd Test"_s, 5000), 1);
    QCOMPARE(closing.count(), 1);

    QLocalServer hangsUp;
    QVERIFY(listenOnLocalChannel(hangsUp, localChannelPath(u"Hang Up Test.1"_s)));
    connect(&hangsUp, &QLocalServer::newConnection, &hangsUp, [&hangsUp] {
        while (QLocalSocket* peer = hangsUp.nextPendingConnection())
            peer->abort();
    });
    QCOMPARE(requestCloseByTitle(u"Hang Up Test"_s, 5000), 0);
}

// Five channels named like updaters' that take the request and never answer. Closing the window
// takes the close path's bound, not five times it, and the window handles its events meanwhile.
void TestChannels::closeEndsInTimeWhateverTheSilentUpdaters()
{
    ManualClock clock;
    DesktopCapture capture; // the activation's updater is recorded, not started
    std::vector<std::unique_ptr<QLocalServer>> silent;
    for (int i = 1; i <= 5; ++i) {
        silent.push_back(std::make_unique<QLocalServer>());
        QVERIFY(listenOnLocalChannel(*silent.back(), localChannelPath(SharedNames::updaterTitle() +
                                                                      u".99999"_s + QString::number(i))));
    }
    DialogAnswerer answerer;
    TForm1 form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));

    // Time moves on only while the close path waits; each step is a turn of the window's events.
    int turns = 0;
    QTimer events;
    events.setInterval(1);
    connect(&events, &QTimer::timeout, this, [&] {
        ++turns;
        clock.advance(std::chrono::milliseconds(50));
    });
    // The time counted starts as "Si" is pressed: how long the question stays open is the user's.
    QElapsedTimer real;
    auto start = clock.now();
    answerer.answerAfter(u"Si"_s, [&] {
        real.start();
        start = clock.now();
        events.start();
    });
    QVERIFY(form.close());
    events.stop();
    const auto took = clock.now() - start;
    qInfo("close with five silent updater channels: %lld ms on the close path's clock, %lld ms real, "
          "%d turns of events meanwhile",
          qint64(took.count()), real.elapsed(), turns);
    // Asked twice on the way out (after the answer and in the close handler), each within 2 s.
    QVERIFY2(took <= std::chrono::milliseconds(2 * 2000 + 2 * 50), qPrintable(QString::number(took.count())));
    QVERIFY(took >= std::chrono::milliseconds(2 * 2000));
    QVERIFY(turns > 10);
    int asked = 0;
    for (const auto& server : silent) {
        while (QLocalSocket* peer = server->nextPendingConnection()) {
            ++asked;
            delete peer;
        }
    }
    QCOMPARE(asked, 2 * 5);
}

// An updater this cleaner started that neither answers nor ends is ended before its browser data
// folder is removed; the close still keeps to its bound.
void TestChannels::startedUpdaterThatDoesNotAnswerIsEnded()
{
    ManualClock clock;
    qint64 pid = 0;
    setProgramStarter([&pid](const QString&, const QStringList&, const ProgramEnded&) {
        return QProcess::startDetached(u"sleep"_s, {u"600"_s}, QString(), &pid) ? pid : qint64(0);
    });
    const auto restore = qScopeGuard([] { setProgramStarter({}); });
    EjecutarActualizador();
    QVERIFY(pid > 0);
    QVERIFY(processRuns(pid));
    QVERIFY(QDir().mkpath(cacheFolderPath() + u"/Default"_s));

    QTimer events;
    events.setInterval(1);
    connect(&events, &QTimer::timeout, this, [&clock] { clock.advance(std::chrono::milliseconds(50)); });
    events.start();
    const auto start = clock.now();
    endUpdateChecks();
    events.stop();
    QVERIFY(clock.now() - start <= std::chrono::milliseconds(2000 + 50));
    QTRY_VERIFY(!processRuns(pid));
    QVERIFY(!QFileInfo::exists(cacheFolderPath()));
}

void TestChannels::runtimeFolderOfAnotherUserIsNeverUsed_data()
{
    QTest::addColumn<QString>("occupant"); // what another user left where the runtime folder goes
    QTest::addColumn<bool>("ownCache");    // whether the user's cache folder is the user's own
    QTest::newRow("Qt's stand-in made by another user") << u"folder"_s << true;
    QTest::newRow("Qt's stand-in a link to another user's folder") << u"link"_s << true;
    QTest::newRow("the record pointing at another user's folder") << u"record"_s << true;
    QTest::newRow("the record a link to a file of another user") << u"record link"_s << true;
    QTest::newRow("the cache folder another user's: no channel at all") << u"folder"_s << false;
}

// Without XDG_RUNTIME_DIR (as under sudo or su), Qt's stand-in for the runtime folder lies in the
// shared temporary folder, where another user can make it first. Its channels must never go there,
// nor to "/": a private folder of the user's own serves, or none.
void TestChannels::runtimeFolderOfAnotherUserIsNeverUsed()
{
    QFETCH(QString, occupant);
    QFETCH(bool, ownCache);
    if (::geteuid() != 0)
        QSKIP("making folders of another user needs root");

    QTemporaryDir temp;
    QTemporaryDir home;
    QTemporaryDir others;
    QVERIFY(temp.isValid() && home.isValid() && others.isValid());
    QVERIFY(::chmod(QFile::encodeName(temp.path()).constData(), 01777) == 0);
    QVERIFY(::chown(QFile::encodeName(others.path()).constData(), otherUser, otherUser) == 0);
    const QString cache = home.filePath(u"cache"_s);
    QVERIFY(QDir().mkdir(cache));
    if (!ownCache)
        QVERIFY(::chown(QFile::encodeName(cache).constData(), otherUser, otherUser) == 0);

    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    const QByteArray tmp = qgetenv("TMPDIR");
    const QByteArray cacheHome = qgetenv("XDG_CACHE_HOME");
    const auto restore = qScopeGuard([&] {
        qputenv("XDG_RUNTIME_DIR", runtime);
        qputenv("TMPDIR", tmp);
        if (cacheHome.isNull())
            qunsetenv("XDG_CACHE_HOME");
        else
            qputenv("XDG_CACHE_HOME", cacheHome);
    });
    qunsetenv("XDG_RUNTIME_DIR");
    qputenv("TMPDIR", QFile::encodeName(temp.path()));
    qputenv("XDG_CACHE_HOME", QFile::encodeName(cache));

    const QString standIn = temp.filePath(u"runtime-root"_s);
    if (occupant == u"folder") {
        QVERIFY(QDir().mkdir(standIn));
        QVERIFY(::chown(QFile::encodeName(standIn).constData(), otherUser, otherUser) == 0);
    } else if (occupant == u"link") {
        QVERIFY(QFile::link(others.path(), standIn));
    } else {
        // Qt's own stand-in is out of play (another user's), so the record decides.
        QVERIFY(QDir().mkdir(standIn));
        QVERIFY(::chown(QFile::encodeName(standIn).constData(), otherUser, otherUser) == 0);
        const QString record = cache + u"/DeleteQuorlen-channels"_s;
        if (occupant == u"record") {
            QFile file(record);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(QFile::encodeName(others.path()) + '\n');
        } else {
            const QString target = others.filePath(u"record"_s);
            QFile file(target);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(QFile::encodeName(others.path()) + '\n');
            file.close();
            QVERIFY(::chown(QFile::encodeName(target).constData(), otherUser, otherUser) == 0);
            QVERIFY(QFile::link(target, record));
        }
    }

    const QString folder = localChannelFolder();
    UniqueInstance first({});
    QVERIFY(first.isFirstInstance());
    if (!ownCache) {
        QCOMPARE(folder, QString());
        QCOMPARE(localChannelPath(UniqueInstance::channelName()), QString());
        QVERIFY(!QFileInfo::exists(u"/"_s + UniqueInstance::channelName()));
        QCOMPARE(requestCloseByTitle(u"Nobody"_s, 500), 0);
        return;
    }
    QVERIFY(!folder.isEmpty());
    struct stat info = {};
    QVERIFY(::lstat(QFile::encodeName(folder).constData(), &info) == 0);
    QVERIFY(S_ISDIR(info.st_mode));
    QCOMPARE(info.st_uid, ::geteuid());
    QCOMPARE(info.st_mode & 077, 0u);
    QVERIFY2(!folder.startsWith(others.path()) && folder != standIn, qPrintable(folder));
    QCOMPARE(QFileInfo(folder).absolutePath(), temp.path());
    // Every process of the user finds the same folder, so a second instance meets the first.
    QCOMPARE(localChannelFolder(), folder);
    QVERIFY(QFileInfo::exists(folder + u'/' + UniqueInstance::channelName()));
    QSignalSpy heard(&first, &UniqueInstance::otherInstance);
    std::atomic<bool> isFirst = true;
    std::thread second([&isFirst] { isFirst = UniqueInstance({}).isFirstInstance(); });
    QTRY_COMPARE_WITH_TIMEOUT(heard.count(), 1, 5000);
    second.join();
    QVERIFY(!isFirst);
    QCOMPARE(QDir(others.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System),
             occupant == u"record link" ? QStringList{u"record"_s} : QStringList());
}

QTEST_MAIN(TestChannels)
#include "tst_channels.moc"
