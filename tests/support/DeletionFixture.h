// Small trees for the deletion tests: built from one line per entry, listed without following links,
// made undeletable even for root, and the order of deletion worked out from a plain listing; and
// children that change user, namespace or descriptor limit without touching the test process.
#pragma once

#include "core/base/TextUtils.h"

#include <QByteArray>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QSet>
#include <QString>
#include <QStringList>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <grp.h>
#include <memory>
#include <optional>
#include <sched.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fixture {

// From <linux/fs.h>, which cannot be included beside <sys/mount.h>.
constexpr unsigned long getFlagsRequest = _IOR('f', 1, long);
constexpr unsigned long setFlagsRequest = _IOW('f', 2, long);
constexpr int immutableFlag = 0x00000010;
constexpr int appendOnlyFlag = 0x00000020;

// Paths as the program takes list lines: bytes that are not UTF-8 are U+DC80..U+DCFF in the text.
inline QByteArray bytes(const QString& path)
{
    return bytesFromText(path);
}

// One entry per line: "[0mode] [+i|+a] path[/] [-> target]" or "path |". A trailing "/" makes a
// folder, "->" a link, "|" a FIFO; modes are applied last and "+i" entries are returned, to be made
// immutable by the caller, "+a" ones in `appendOnly`, to be made append-only.
inline bool build(const QString& root, const QStringList& layout, QStringList* immutable = nullptr,
                  QStringList* appendOnly = nullptr)
{
    QList<QPair<QString, mode_t>> modes;
    for (const QString& entry : layout) {
        QStringList words = entry.split(u' ', Qt::SkipEmptyParts);
        std::optional<mode_t> mode; // 0000 is a mode too
        bool isImmutable = false;
        bool isAppendOnly = false;
        while (!words.isEmpty() &&
               (words.first().startsWith(u'0') || words.first() == u"+i" || words.first() == u"+a")) {
            if (words.first() == u"+i")
                isImmutable = true;
            else if (words.first() == u"+a")
                isAppendOnly = true;
            else
                mode = mode_t(words.first().toUInt(nullptr, 8));
            words.removeFirst();
        }
        if (words.isEmpty())
            return false;
        // A name may hold spaces; only a link's line has more than its name.
        const QString rest = words.join(u' ');
        const qsizetype arrow = rest.indexOf(QStringLiteral(" -> "));
        const bool isLink = arrow > 0;
        const bool isFifo = rest.endsWith(QStringLiteral(" |"));
        const QString relative = isLink ? rest.first(arrow) : isFifo ? rest.chopped(2) : rest;
        const QString path = root + u'/' + relative;
        if (isLink) {
            if (::symlink(bytes(rest.sliced(arrow + 4)).constData(), bytes(path).constData()) != 0)
                return false;
        } else if (isFifo) {
            if (::mkfifo(bytes(path).constData(), 0600) != 0)
                return false;
        } else if (relative.endsWith(u'/')) {
            if (!QDir().mkpath(path))
                return false;
        } else {
            const int fd = ::open(bytes(path).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            const bool written = fd >= 0 && ::write(fd, "contents\n", 9) == 9;
            if (fd >= 0)
                ::close(fd);
            if (!written)
                return false;
        }
        if (mode)
            modes.append({path, *mode});
        if (isImmutable && immutable)
            immutable->append(relative.endsWith(u'/') ? path.chopped(1) : path);
        if (isAppendOnly && appendOnly)
            appendOnly->append(relative.endsWith(u'/') ? path.chopped(1) : path);
    }
    for (auto it = modes.crbegin(); it != modes.crend(); ++it) {
        if (::chmod(bytes(it->first).constData(), it->second) != 0)
            return false;
    }
    return true;
}

// Gives the owner write and search on every folder under root, so that a fixture a failing line
// left with a folder of mode 0500 can be removed by a test that does not run as root.
inline void makeRemovable(const QString& root)
{
    QDirIterator folders(root, QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                         QDirIterator::Subdirectories);
    while (folders.hasNext()) {
        const QByteArray path = bytes(folders.next());
        struct stat status
        {
        };
        if (::lstat(path.constData(), &status) == 0 && S_ISDIR(status.st_mode))
            ::chmod(path.constData(), status.st_mode | S_IRWXU);
    }
}

// The names of a folder in the order the file system enumerates them, as a listing sees them.
inline QStringList namesInOrder(const QString& folder)
{
    QStringList names;
    if (DIR* dir = ::opendir(bytes(folder).constData())) {
        while (const dirent* entry = ::readdir(dir)) {
            const QByteArray name(entry->d_name);
            if (name != "." && name != "..")
                names.append(textFromBytes(name));
        }
        ::closedir(dir);
    }
    return names;
}

inline bool isRealFolder(const QString& path)
{
    struct stat status
    {
    };
    return ::lstat(bytes(path).constData(), &status) == 0 && S_ISDIR(status.st_mode);
}

// Every entry under root, links not followed, folders with a trailing "/", sorted.
inline QStringList entriesUnder(const QString& root, const QString& prefix = QString())
{
    QStringList entries;
    for (const QString& name : namesInOrder(root)) {
        const QString path = root + u'/' + name;
        if (isRealFolder(path)) {
            entries.append(prefix + name + u'/');
            entries.append(entriesUnder(path, prefix + name + u'/'));
        } else {
            entries.append(prefix + name);
        }
    }
    entries.sort();
    return entries;
}

// What a run over `folder` leaves, worked out the plain way: a depth-first listing of the files
// (a folder's own files, then each sub-folder's in turn), deleted from the last to the first until
// one is undeletable; then the sub-folders (each before those inside it), removed from the last to
// the first until one is undeletable. Returned relative to root, sorted.
inline QStringList expectedLeftovers(const QString& root, const QString& folder,
                                     const QSet<QString>& undeletable)
{
    QStringList files;
    QStringList folders;
    const std::function<void(const QString&)> list = [&](const QString& path) {
        QStringList inner;
        for (const QString& name : namesInOrder(path)) {
            const QString entry = path + u'/' + name;
            if (isRealFolder(entry))
                inner.append(entry);
            else
                files.append(entry);
        }
        for (const QString& sub : inner) {
            folders.append(sub);
            list(sub);
        }
    };
    list(folder);

    QStringList left;
    const auto relative = [&](const QString& path, bool isFolder) -> QString {
        return path.mid(root.size() + 1) + (isFolder ? QStringLiteral("/") : QString());
    };
    qsizetype stop = -1;
    for (qsizetype i = files.size() - 1; i >= 0 && stop < 0; --i) {
        if (undeletable.contains(files[i]))
            stop = i;
    }
    if (stop >= 0) {
        for (qsizetype i = 0; i <= stop; ++i)
            left.append(relative(files[i], false));
        for (const QString& sub : folders)
            left.append(relative(sub, true));
    } else {
        for (qsizetype i = folders.size() - 1; i >= 0 && stop < 0; --i) {
            if (undeletable.contains(folders[i]))
                stop = i;
        }
        for (qsizetype i = 0; i <= stop; ++i)
            left.append(relative(folders[i], true));
    }
    if (stop >= 0)
        left.append(relative(folder, true));
    left.sort();
    return left;
}

enum class Built
{
    Ok,
    Failed,
    NeedsRoot,
    CannotLock
};
constexpr const char* cannotLock =
    "this file system cannot make an entry immutable, so no failure would hold for root";

// The immutable flag holds even against root. Cleared again on destruction, so a failing test
// still leaves a fixture that its temporary folder can remove.
class Immutable
{
public:
    Immutable() = default;
    ~Immutable()
    {
        for (const auto& [path, flag] : m_paths)
            change(path, flag, false);
    }
    Immutable(const Immutable&) = delete;
    Immutable& operator=(const Immutable&) = delete;

    bool set(const QString& path, int flag = immutableFlag)
    {
        const QByteArray encoded = bytes(path);
        if (!change(encoded, flag, true))
            return false;
        m_paths.append({encoded, flag});
        return true;
    }

    // Builds the layout and makes its "+i" entries immutable; those paths go to `locked`.
    Built build(const QString& root, const QStringList& layout, QStringList* locked = nullptr)
    {
        QStringList marked;
        QStringList appendOnly;
        if (!fixture::build(root, layout, &marked, &appendOnly))
            return Built::Failed;
        if ((!marked.isEmpty() || !appendOnly.isEmpty()) && ::geteuid() != 0)
            return Built::NeedsRoot;
        for (const QString& path : marked) {
            if (!set(path))
                return Built::CannotLock;
        }
        for (const QString& path : appendOnly) {
            if (!set(path, appendOnlyFlag))
                return Built::CannotLock;
        }
        if (locked)
            *locked = marked;
        return Built::Ok;
    }

private:
    static bool change(const QByteArray& path, int flag, bool on)
    {
        const int fd = ::open(path.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0)
            return false;
        int flags = 0;
        bool done = ::ioctl(fd, getFlagsRequest, &flags) == 0;
        if (done) {
            flags = on ? (flags | flag) : (flags & ~flag);
            done = ::ioctl(fd, setFlagsRequest, &flags) == 0;
        }
        ::close(fd);
        return done;
    }

    QList<QPair<QByteArray, int>> m_paths;
};

// The child's end of the channel of inChild, which work that gives back descriptors must keep.
inline int childChannel = -1;

// In a child of inChild: closes every descriptor but the standard three, moves the channel above
// `limit` and lowers the descriptor limit to it, so the work has what a program started under
// `ulimit -n limit` has, whatever the test process held.
inline bool limitDescriptors(rlim_t limit)
{
    struct rlimit lowered
    {
    };
    if (::getrlimit(RLIMIT_NOFILE, &lowered) != 0)
        return false;
    // Room for the channel above the limit, where the soft limit is no higher (a session's 1024).
    if (lowered.rlim_cur <= limit) {
        lowered.rlim_cur = limit + 1;
        if (lowered.rlim_max < lowered.rlim_cur || ::setrlimit(RLIMIT_NOFILE, &lowered) != 0)
            return false;
    }
    const int moved = ::fcntl(childChannel, F_DUPFD_CLOEXEC, int(limit));
    if (moved < 0 || ::close_range(3, unsigned(moved) - 1, 0) != 0 ||
        ::close_range(unsigned(moved) + 1, ~0U, 0) != 0)
        return false;
    childChannel = moved;
    lowered.rlim_cur = limit;
    return ::setrlimit(RLIMIT_NOFILE, &lowered) == 0;
}

struct ChildOutcome
{
    bool skipped = false;
    bool passed = false;
    QString message;
};

// Runs work in a forked child, where a namespace, a root or a user can change without touching the
// test process. The work returns an empty text on success, "SKIP: why" when the system cannot host
// it, or what went wrong.
inline ChildOutcome inChild(const std::function<QString()>& work)
{
    int channel[2];
    if (::pipe2(channel, O_CLOEXEC) != 0)
        return {false, false, QStringLiteral("pipe failed")};
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(channel[0]);
        childChannel = channel[1];
        const QByteArray text = work().toUtf8();
        const ssize_t written = ::write(childChannel, text.constData(), size_t(text.size()));
        ::_exit(written == text.size() ? 0 : 1);
    }
    ::close(channel[1]);
    QByteArray text;
    char buffer[4096];
    for (ssize_t n; (n = ::read(channel[0], buffer, sizeof buffer)) > 0;)
        text.append(buffer, n);
    ::close(channel[0]);
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return {false, false, QStringLiteral("child did not finish cleanly: ") + QString::fromUtf8(text)};
    const QString message = QString::fromUtf8(text);
    if (message.startsWith(u"SKIP: "))
        return {true, false, message.mid(6)};
    return {false, message.isEmpty(), message};
}

inline int openDescriptors()
{
    return int(
        QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).size());
}

// Builds a chain of nested folders with 40-character names through descriptors, since its full
// path is too long for any call that takes one. Every `fileEvery` levels a file and a side folder
// with a file of its own are added, so the walk has work on the way back up too.
inline bool buildChain(const QString& root, int depth, int fileEvery)
{
    int fd = ::open(bytes(root).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (int level = 0; fd >= 0 && level < depth; ++level) {
        if (fileEvery && level % fileEvery == 0) {
            const int file = ::openat(fd, "file", O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
            const bool side = ::mkdirat(fd, "side", 0700) == 0;
            const int inner = side ? ::openat(fd, "side/inner", O_WRONLY | O_CREAT | O_CLOEXEC, 0600) : -1;
            if (file < 0 || inner < 0)
                return false;
            ::close(file);
            ::close(inner);
        }
        std::string name = "level" + std::to_string(level);
        name.resize(40, 'x');
        const int next = ::mkdirat(fd, name.c_str(), 0700) == 0
                             ? ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)
                             : -1;
        ::close(fd);
        fd = next;
    }
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}

// Root passes every permission check, so the cases about permissions run as this unprivileged user.
constexpr uid_t nobody = 65534;

// Hands root and everything under it to nobody, links themselves included.
inline bool giveToNobody(const QString& root)
{
    if (::chown(bytes(root).constData(), nobody, nobody) != 0)
        return false;
    for (const QString& entry : entriesUnder(root)) {
        const QByteArray path = bytes(root + u'/' + entry);
        if (::lchown(path.constData(), nobody, nobody) != 0)
            return false;
    }
    return true;
}

// For a child: empty when it now runs as nobody, otherwise why the test is skipped.
inline QString becomeNobody()
{
    if (::setgroups(0, nullptr) != 0 || ::setresgid(nobody, nobody, nobody) != 0 ||
        ::setresuid(nobody, nobody, nobody) != 0)
        return QStringLiteral("SKIP: cannot become an unprivileged user (%1)")
            .arg(QString::fromLocal8Bit(strerror(errno)));
    return {};
}

inline QString enterPrivateMountNamespace()
{
    if (::unshare(CLONE_NEWNS) != 0)
        return QStringLiteral("SKIP: no private mount namespace here (%1)")
            .arg(QString::fromLocal8Bit(strerror(errno)));
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return QStringLiteral("SKIP: mounts cannot be made private (%1)")
            .arg(QString::fromLocal8Bit(strerror(errno)));
    return {};
}

} // namespace fixture

// Skips the calling test, naming what it needs, when it does not run as root: a developer who is not
// root sees these cases as skipped with their reason, never as failures.
#define DQ_NEEDS_ROOT(what)                                                                                  \
    do {                                                                                                     \
        if (::geteuid() != 0)                                                                                \
            QSKIP("needs root: " what);                                                                      \
    } while (false)

// Builds a fixture with immutable entries in the calling test, skipping it where that cannot hold.
#define DQ_BUILD_LOCKED(locks, root, layout, locked)                                                         \
    do {                                                                                                     \
        const fixture::Built built = (locks).build((root), (layout), (locked));                              \
        QVERIFY(built != fixture::Built::Failed);                                                            \
        if (built == fixture::Built::NeedsRoot)                                                              \
            QSKIP("needs root: making an entry immutable (chattr +i)");                                      \
        if (built == fixture::Built::CannotLock)                                                             \
            QSKIP(fixture::cannotLock);                                                                      \
    } while (false)

// Runs work in a child (see inChild) and fails or skips the calling test as the child says.
#define DQ_VERIFY_IN_CHILD(work)                                                                             \
    do {                                                                                                     \
        const fixture::ChildOutcome outcome = fixture::inChild(work);                                        \
        if (outcome.skipped)                                                                                 \
            QSKIP(qPrintable(outcome.message));                                                              \
        QVERIFY2(outcome.passed, qPrintable(outcome.message));                                               \
    } while (false)
