#include "core/listfile/ListLock.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool isPrivateFolder(const QByteArray& path)
{
    struct stat status
    {
    };
    // lstat() makes a link fail the folder test; mode 0750 fails too, as 0750 & 077 is 050.
    return ::lstat(path.constData(), &status) == 0 && S_ISDIR(status.st_mode) &&
           status.st_uid == ::getuid() && (status.st_mode & 077) == 0;
}

} // namespace

// The user's runtime folder; without one (cron, a login without a session), a folder of the user's
// own in the temporary folder, made private and checked, since others may write there.
QString ListLock::folder()
{
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    if (runtime.startsWith('/') && isPrivateFolder(runtime))
        return QFile::decodeName(runtime);
    const QString own = QDir::tempPath() + QStringLiteral("/DeleteQuorlen-%1").arg(::getuid());
    const QByteArray encoded = QFile::encodeName(own);
    ::mkdir(encoded.constData(), 0700);
    return isPrivateFolder(encoded) ? own : QString();
}

QString ListLock::lockFilePath(const QString& listFile)
{
    const QFileInfo info(listFile);
    QString full = info.canonicalFilePath();
    if (full.isEmpty())
        full = QDir::cleanPath(info.absoluteFilePath());
    const QString folder = ListLock::folder();
    if (folder.isEmpty())
        return {};
    const QByteArray digest =
        QCryptographicHash::hash(QFile::encodeName(full), QCryptographicHash::Sha256).toHex().left(32);
    return folder + QStringLiteral("/DeleteQuorlen-lista-") + QString::fromLatin1(digest) +
           QStringLiteral(".lock");
}

ListLock::ListLock(const QString& listFile)
{
    const QString path = lockFilePath(listFile);
    if (path.isEmpty())
        return;
    m_fd.reset(::open(QFile::encodeName(path).constData(),
                      O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600));
    if (m_fd.fd() < 0)
        return;
    // Set first, because tryAgain() makes an attempt only in this state.
    m_state = State::Busy;
    tryAgain();
}

bool ListLock::tryAgain()
{
    if (m_state != State::Busy)
        return m_state == State::Held;
    int result;
    while ((result = ::flock(m_fd.fd(), LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
    }
    // EWOULDBLOCK means the lock is held elsewhere and leaves the state Busy; other errors end the
    // attempts.
    if (result == 0)
        m_state = State::Held;
    else if (errno != EWOULDBLOCK) {
        m_fd.reset();
        m_state = State::Unavailable;
    }
    return m_state == State::Held;
}

void ListLock::release()
{
    m_fd.reset();
    m_state = State::Unavailable;
}
