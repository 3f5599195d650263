#include "common/LocalChannel.h"

#include "core/base/FormTimer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <QLockFile>
#include <QStandardPaths>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The record of the folder made in the temporary folder, in the user's cache folder.
const QString folderRecordName = QStringLiteral("DeleteQuorlen-channels");

bool statEntry(const QString& path, struct stat& info)
{
    return !path.isEmpty() && ::lstat(QFile::encodeName(path).constData(), &info) == 0;
}

// A real folder (no link) of the effective user's own, that nobody else may even enter.
bool isPrivateFolder(const QString& path)
{
    struct stat info = {};
    return statEntry(path, info) && S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() &&
           (info.st_mode & 077) == 0;
}

// A real folder of the effective user's own that nobody else may write to.
bool isOwnFolder(const QString& path)
{
    struct stat info = {};
    return statEntry(path, info) && S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() &&
           (info.st_mode & 022) == 0;
}

// The user's cache folder, made if need be, when only the user can write to it; else empty.
QString ownCacheFolder()
{
    const QString cache = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    if (cache.isEmpty())
        return {};
    struct stat info = {};
    if (!statEntry(cache, info)) {
        // Made only inside a folder of our own: under su the home folder may be another user's.
        if (!isOwnFolder(QFileInfo(cache).absolutePath()) ||
            ::mkdir(QFile::encodeName(cache).constData(), 0700) != 0)
            return {};
    }
    return isOwnFolder(cache) ? cache : QString();
}

QString readFolderRecord(const QString& record)
{
    const int fd = ::open(QFile::encodeName(record).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return {};
    QFile file;
    struct stat info = {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid() ||
        !file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return {};
    }
    return QFile::decodeName(file.read(4096).trimmed());
}

// Replaces the record whole, and whatever stands in its place, a link included, without following it.
bool writeFolderRecord(const QString& record, const QByteArray& folder)
{
    const QByteArray target = QFile::encodeName(record);
    const QByteArray temporary = target + ".new";
    ::unlink(temporary.constData());
    const int fd = ::open(temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    const QByteArray text = folder + '\n';
    const bool written = ::write(fd, text.constData(), size_t(text.size())) == ssize_t(text.size());
    if (::close(fd) != 0 || !written || ::rename(temporary.constData(), target.constData()) != 0) {
        ::unlink(temporary.constData());
        return false;
    }
    return true;
}

// The private folder recorded in the user's cache folder, or a new one, recorded there.
QString recordedFolder()
{
    const QString cache = ownCacheFolder();
    if (cache.isEmpty())
        return {};
    const QString record = cache + u'/' + folderRecordName;
    // Two programs starting together must end up in the same folder.
    QLockFile lock(record + QStringLiteral(".lock"));
    if (!lock.tryLock(5000))
        return {};
    const QString recorded = readFolderRecord(record);
    if (isPrivateFolder(recorded))
        return recorded;
    // A fresh name no other user can have taken first; mkdtemp makes the folder private.
    QByteArray name = QFile::encodeName(QDir::tempPath() + QStringLiteral("/DeleteQuorlen-XXXXXX"));
    if (::mkdtemp(name.data()) == nullptr)
        return {};
    if (!writeFolderRecord(record, name)) {
        ::rmdir(name.constData());
        return {};
    }
    return QFile::decodeName(name);
}

} // namespace

QString localChannelFolder()
{
    const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (isPrivateFolder(runtime))
        return runtime;
    // Without XDG_RUNTIME_DIR (under sudo or su), Qt's own stand-in may be another user's, or none.
    const QString folder = recordedFolder();
    if (folder.isEmpty()) {
        static bool said = false;
        if (!std::exchange(said, true))
            std::fprintf(stderr, "%s\n",
                         "No hay una carpeta privada para los canales entre procesos: cada programa "
                         "sigue sin ellos.");
    }
    return folder;
}

QString localChannelPath(const QString& name)
{
    const QString folder = localChannelFolder();
    return folder.isEmpty() ? QString() : folder + u'/' + name;
}

bool listenOnLocalChannel(QLocalServer& server, const QString& path)
{
    if (path.isEmpty())
        return false;
    server.setSocketOptions(QLocalServer::UserAccessOption);
    if (server.listen(path))
        return true;
    if (server.serverError() != QAbstractSocket::AddressInUseError)
        return false;
    QLocalSocket probe;
    probe.connectToServer(path);
    if (probe.waitForConnected(500))
        return false;
    QLocalServer::removeServer(path);
    return server.listen(path);
}

GuardedChannel::GuardedChannel(const PeerLimits& limits, QObject* parent) : QObject(parent), m_limits(limits)
{
    connect(&m_server, &QLocalServer::newConnection, this, &GuardedChannel::onNewConnection);
}

GuardedChannel::~GuardedChannel()
{
    // Peers still connected go without a word.
    for (QLocalSocket* peer : m_server.findChildren<QLocalSocket*>())
        peer->disconnect(this);
}

bool GuardedChannel::listen(const QString& path)
{
    return listenOnLocalChannel(m_server, path);
}

void GuardedChannel::keep(QLocalSocket* peer)
{
    if (auto* patience = peer->findChild<FormTimer*>(QString(), Qt::FindDirectChildrenOnly))
        patience->setEnabled(false);
}

bool GuardedChannel::makeRoom()
{
    if (m_peers.size() < m_limits.maxPeers)
        return true;
    for (QLocalSocket* peer : std::as_const(m_peers)) {
        const auto* patience = peer->findChild<FormTimer*>(QString(), Qt::FindDirectChildrenOnly);
        if (patience && patience->isEnabled()) {
            m_peers.removeOne(peer);
            peer->abort();
            return true;
        }
    }
    return false;
}

void GuardedChannel::onNewConnection()
{
    struct Peer
    {
        QByteArray sent;
        bool over = false;
    };
    while (QLocalSocket* socket = m_server.nextPendingConnection()) {
        if (!makeRoom()) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        m_peers.append(socket);
        connect(socket, &QLocalSocket::disconnected, this, [this, socket] { m_peers.removeOne(socket); });
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        // Never more unread in memory than one message may hold.
        socket->setReadBufferSize(m_limits.maxMessage + 1);
        auto* patience = new FormTimer(m_limits.patience, true, socket);
        connect(patience, &FormTimer::timeout, socket, [socket, patience] {
            patience->setEnabled(false);
            socket->abort();
        });
        auto peer = std::make_shared<Peer>();
        const auto take = [this, socket, peer](bool ended) {
            if (peer->over)
                return;
            // An answer that failed (the peer gone first) may have closed the socket already.
            if (socket->bytesAvailable() > 0)
                peer->sent += socket->read(m_limits.maxMessage + 1 - peer->sent.size());
            if (peer->sent.size() > m_limits.maxMessage) {
                peer->over = true;
                socket->abort();
                return;
            }
            peer->over = ended;
            Q_EMIT received(socket, peer->sent, ended);
        };
        connect(socket, &QLocalSocket::readyRead, this, [take] { take(false); });
        connect(socket, &QLocalSocket::disconnected, this, [take] { take(true); });
        if (socket->bytesAvailable() > 0)
            take(false);
    }
}
