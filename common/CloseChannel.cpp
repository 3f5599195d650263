#include "common/CloseChannel.h"

#include "common/LocalChannel.h"
#include "core/base/Clock.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QLocalSocket>
#include <QPointer>
#include <QSet>
#include <QSocketNotifier>
#include <functional>
#include <memory>
#include <poll.h>
#include <vector>

namespace {

const QByteArray closeRequest = QByteArrayLiteral("close\n");
const QByteArray closeDone = QByteArrayLiteral("closed\n");

QString channelPrefix(const QString& title)
{
    return title + u'.';
}

// The request is a few bytes: nothing more, and nothing slow, from anyone.
const PeerLimits closeChannelLimits{1024, std::chrono::milliseconds(2000), 8};

} // namespace

CloseChannelServer::CloseChannelServer(const QString& title, QObject* parent)
    : QObject(parent), m_channel(closeChannelLimits, this)
{
    const QString name = channelPrefix(title) + QString::number(QCoreApplication::applicationPid());
    connect(&m_channel, &GuardedChannel::received, this, &CloseChannelServer::onReceived);
    m_channel.listen(localChannelPath(name));
}

CloseChannelServer::~CloseChannelServer() = default;

void CloseChannelServer::onReceived(QLocalSocket* peer, const QByteArray& sent, bool ended)
{
    if (!closeRequest.startsWith(sent.left(closeRequest.size())) || (ended && sent != closeRequest)) {
        peer->abort(); // anything but the close request is refused
        return;
    }
    // Once whole, the request is handled once, whatever more the peer sends.
    const char* const handled = "closeRequestHandled";
    if (sent.size() < closeRequest.size() || ended || peer->property(handled).toBool())
        return;
    peer->setProperty(handled, true);
    // The close path may take a while; the asker waits for its end.
    GuardedChannel::keep(peer);
    QPointer<QLocalSocket> guard(peer);
    Q_EMIT closeRequested();
    if (guard) {
        guard->write(closeDone);
        guard->flush();
        guard->disconnectFromServer();
    }
}

namespace {

// While a started updater does not serve its channel yet, it is asked again after this pause.
constexpr std::chrono::milliseconds askAgainPause(100);

// Asks the updater serving `path` to close; `done` gets whether it answered, once, unless `round`
// goes first.
void askToClose(QObject* round, const QString& path, const std::function<void(bool)>& done)
{
    auto* socket = new QLocalSocket(round);
    auto answer = std::make_shared<QByteArray>();
    const auto finish = [socket, answer, done](bool hungUp) {
        if (socket->bytesAvailable() > 0)
            *answer += socket->read(closeDone.size() + 1 - answer->size());
        const bool answered = *answer == closeDone;
        if (!hungUp && !answered && closeDone.startsWith(*answer))
            return;
        socket->disconnect();
        socket->abort();
        socket->deleteLater();
        done(answered);
    };
    QObject::connect(socket, &QLocalSocket::connected, socket, [socket] { socket->write(closeRequest); });
    QObject::connect(socket, &QLocalSocket::readyRead, socket, [finish] { finish(false); });
    QObject::connect(socket, &QLocalSocket::disconnected, socket, [finish] { finish(true); });
    QObject::connect(socket, &QLocalSocket::errorOccurred, socket, [finish] { finish(true); });
    socket->connectToServer(path);
}

bool hasEnded(int pidfd)
{
    pollfd ended{pidfd, POLLIN, 0};
    return ::poll(&ended, 1, 0) != 0;
}

// One round of close requests: what it asks, how many have answered, and the wait for all of it.
class CloseRound
{
public:
    // Asks the updater serving `path` once.
    void askOnce(const QString& path)
    {
        ++m_waiting;
        askToClose(&m_owner, path, [this](bool ok) {
            m_answered += ok ? 1 : 0;
            doneOne();
        });
    }

    // Asks a started updater, again and again while it does not answer, until it has ended, which
    // `ended` (a pidfd) tells: one just started may not serve its channel yet.
    void askUntilEnded(const QString& path, int ended)
    {
        ++m_waiting;
        auto hasGone = std::make_shared<bool>(false);
        auto* notifier = new QSocketNotifier(ended, QSocketNotifier::Read, &m_owner);
        QObject::connect(notifier, &QSocketNotifier::activated, &m_owner, [this, notifier, hasGone] {
            notifier->setEnabled(false);
            *hasGone = true;
            doneOne();
        });
        auto ask = std::make_shared<std::function<void()>>();
        m_askers.push_back(ask);
        const std::weak_ptr<std::function<void()>> again = ask;
        *ask = [this, path, hasGone, again] {
            askToClose(&m_owner, path, [this, hasGone, again](bool ok) {
                m_answered += ok ? 1 : 0;
                if (!ok && !*hasGone)
                    Clock::current().callAfter(askAgainPause, &m_owner, [again] {
                        if (const auto next = again.lock())
                            (*next)();
                    });
            });
        };
        (*ask)();
    }

    // Waits for what was asked, for `deadlineMs` at most, and returns how many answered.
    int wait(int deadlineMs)
    {
        if (m_waiting > 0) {
            Clock::current().callAfter(std::chrono::milliseconds(deadlineMs), &m_owner,
                                       [this] { m_loop.quit(); });
            m_loop.exec(QEventLoop::ExcludeUserInputEvents);
        }
        // What has not answered by now goes unheard.
        for (QLocalSocket* socket : m_owner.findChildren<QLocalSocket*>())
            socket->disconnect();
        return m_answered;
    }

private:
    void doneOne()
    {
        if (--m_waiting == 0)
            m_loop.quit();
    }

    QEventLoop m_loop;
    QObject m_owner; // owns all the round makes: nothing of it outlives the round
    int m_answered = 0;
    int m_waiting = 0;
    std::vector<std::shared_ptr<std::function<void()>>> m_askers;
};

} // namespace

int requestCloseByTitle(const QString& title, int deadlineMs, const QList<StartedUpdater>& started)
{
    const QString prefix = channelPrefix(title);
    const QString folder = localChannelFolder();
    if (folder.isEmpty())
        return 0;
    const QDir runtimeDir(folder);
    QSet<QString> startedPaths;
    for (const StartedUpdater& updater : started)
        startedPaths.insert(runtimeDir.filePath(prefix + QString::number(updater.pid)));

    CloseRound round;
    const QStringList names = runtimeDir.entryList({prefix + u'*'}, QDir::System | QDir::Files, QDir::Name);
    for (const QString& name : names) {
        bool isPid = false;
        name.mid(prefix.size()).toLongLong(&isPid);
        const QString path = runtimeDir.filePath(name);
        if (isPid && !startedPaths.contains(path))
            round.askOnce(path);
    }
    for (const StartedUpdater& updater : started) {
        if (updater.ended >= 0 && !hasEnded(updater.ended))
            round.askUntilEnded(runtimeDir.filePath(prefix + QString::number(updater.pid)), updater.ended);
    }
    return round.wait(deadlineMs);
}
