#include "core/deletion/DeletionEngine.h"

#include "core/base/TextUtils.h"
#include "core/deletion/internal/DeletionInternals.h"
#include "core/deletion/internal/Foresight.h"
#include "core/deletion/internal/ListedPath.h"
#include "core/deletion/internal/ThreadedRemoval.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <utility>

using namespace deletion;

namespace {

constexpr std::size_t entryBufferSize = 128 * 1024;

} // namespace

std::optional<std::string> homeFolder()
{
    if (const char* home = std::getenv("HOME"); home && *home)
        return std::string(home);
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    if (size <= 0)
        size = 16384;
    std::vector<char> buffer(static_cast<std::size_t>(size));
    struct passwd entry
    {
    };
    struct passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found ||
        !found->pw_dir || !*found->pw_dir)
        return std::nullopt;
    return std::string(found->pw_dir);
}

ListedPath resolveListed(std::string_view path, bool cwdJoined, const ResolveCheck& gone)
{
    ListedPath listed;
    if (path.empty() || path.find('\0') != std::string_view::npos)
        return listed;
    std::string expanded;
    if (path == "~" || path.starts_with("~/")) {
        const std::optional<std::string> home = homeFolder();
        if (!home)
            return listed;
        expanded = *home + std::string(path.substr(1));
        path = expanded;
    }
    const bool absolute = path.front() == '/';
    // "." and ".." are resolved by name, as the path reads, so a line always names what it spells.
    std::vector<std::string_view> parts;
    std::string_view lastRaw;
    for (std::size_t begin = 0; begin <= path.size();) {
        std::size_t end = path.find('/', begin);
        if (end == std::string_view::npos)
            end = path.size();
        const std::string_view part = path.substr(begin, end - begin);
        begin = end + 1;
        if (part.empty())
            continue;
        lastRaw = part;
        if (part == ".")
            continue;
        if (part == "..") {
            if (!parts.empty() && parts.back() != "..")
                parts.pop_back();
            else if (!absolute)
                parts.push_back(part);
            continue;
        }
        parts.push_back(part);
    }
    if (lastRaw == "." || lastRaw == ".." || (absolute && parts.empty())) {
        listed.kind = ListedPath::Kind::Refused;
        return listed;
    }
    listed.mustBeFolder = path.back() == '/';

    if (!absolute && parts.front() == "..") {
        // A folder above the current one: only its full name says which entry of which folder it is.
        if (cwdJoined)
            return listed;
        char* cwd = ::getcwd(nullptr, 0);
        if (!cwd)
            return listed;
        std::string joined(cwd);
        std::free(cwd);
        joined += '/';
        joined += path;
        ListedPath resolved = resolveListed(joined, true, gone);
        resolved.mustBeFolder = resolved.mustBeFolder || listed.mustBeFolder;
        return resolved;
    }

    FileDescriptor folder(::open(absolute ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (folder.fd() < 0)
        return listed;
    // One component at a time, so a path longer than PATH_MAX still resolves.
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        const std::string component(parts[i]);
        if (gone && gone(folder.fd(), component.c_str())) {
            listed.kind = ListedPath::Kind::Missing;
            return listed;
        }
        const int next = ::openat(folder.fd(), component.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (next < 0) {
            if (errno == ENOENT || errno == ENOTDIR)
                listed.kind = ListedPath::Kind::Missing;
            return listed;
        }
        folder.reset(next);
    }
    listed.kind = ListedPath::Kind::Entry;
    listed.parent = std::move(folder);
    listed.name = std::string(parts.back());
    return listed;
}

DeletionEngine::DeletionEngine() : m_buffer(entryBufferSize)
{
    // A quarter of the descriptor limit is left to the walk; deeper folders are reached again through "..".
    // Descriptors the rest of the process holds are not known here: a shortage lowers this as it comes.
    struct rlimit limit
    {
    };
    rlim_t available = 1024;
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0)
        available = limit.rlim_cur;
    m_maxOpen = std::clamp<rlim_t>(available / 4, 1, 256);
}

unsigned DeletionEngine::defaultJobs()
{
    cpu_set_t cores;
    CPU_ZERO(&cores);
    if (::sched_getaffinity(0, sizeof cores, &cores) != 0)
        return 1;
    return std::clamp<unsigned>(unsigned(CPU_COUNT(&cores)), 1, maxJobs);
}

unsigned DeletionEngine::jobs() const
{
    return m_jobs == 0 ? defaultJobs() : std::min(m_jobs, jobLimit);
}

DeletionEngine::~DeletionEngine()
{
    closeFrames();
    releaseReserve();
}

bool DeletionEngine::forEachListed(const std::vector<std::string>& lines, const ListedStep& step)
{
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (stopRequested())
            return false;
        m_lineInHand.store(i, std::memory_order_relaxed);
        const std::string_view path = trimmedOfControl(std::string_view(lines[i]));
        if (!path.empty() && !step(path, i))
            return false;
    }
    return true;
}

DeletionEngine::Summary DeletionEngine::deleteLines(const std::vector<std::string>& lines,
                                                    const FailureHandler& onFailure)
{
    Summary summary;
    const SurveyTotals totals = runLines(lines, Mode::Delete, [&](const Survey& line, std::size_t i) {
        if (!line.failure) {
            ++summary.deleted;
            return;
        }
        ++summary.errors;
        if (onFailure)
            onFailure(*line.failure, i);
    });
    summary.stopped = totals.stopped;
    summary.removedOfStoppedLine = totals.removedOfStoppedLine;
    return summary;
}

DeletionEngine::SurveyTotals DeletionEngine::runLines(const std::vector<std::string>& lines, Mode mode,
                                                      const SurveyHandler& onLine)
{
    m_mode = mode;
    if (mode == Mode::Foresee)
        m_foresight = std::make_unique<Foresight>();
    SurveyTotals totals;
    totals.stopped = !forEachListed(lines, [&](std::string_view path, std::size_t i) {
        const Survey line = runLine(path);
        if (line.missing && m_ignoreMissing)
            return true;
        // A stop inside a folder leaves its line undecided: it is neither deleted nor failed, but
        // what it has lost so far is told.
        if (line.stopped) {
            totals.removedOfStoppedLine = line.files + line.folders;
            return false;
        }
        ++totals.lines;
        if (line.failure)
            ++totals.failing;
        totals.files += line.files;
        totals.folders += line.folders;
        totals.bytes += line.bytes;
        if (onLine)
            onLine(line, i);
        return true;
    });
    m_foresight.reset();
    m_mode = Mode::Delete;
    return totals;
}

std::optional<DeletionEngine::Failure> DeletionEngine::deletePath(std::string_view path)
{
    return runLine(path).failure;
}

DeletionEngine::Survey DeletionEngine::survey(std::string_view path)
{
    m_mode = Mode::Foresee;
    m_foresight = std::make_unique<Foresight>();
    Survey line = runLine(path);
    m_foresight.reset();
    m_mode = Mode::Delete;
    return line;
}

DeletionEngine::Survey DeletionEngine::runLine(std::string_view path)
{
    Survey line;
    m_line = &line;
    const Located listed = locate(path);
    switch (listed.kind) {
    case Located::Kind::Missing:
        line.missing = true;
        [[fallthrough]];
    case Located::Kind::Invalid:
        line.failure = Failure::InvalidPath;
        break;
    case Located::Kind::Refused:
        line.kind = Survey::Kind::Folder;
        line.failure = Failure::Folder;
        break;
    case Located::Kind::Link:
    case Located::Kind::File:
    case Located::Kind::Folder:
        line.kind = listed.kind == Located::Kind::Link     ? Survey::Kind::Link
                    : listed.kind == Located::Kind::Folder ? Survey::Kind::Folder
                                                           : Survey::Kind::File;
        if (!removeListed(listed)) {
            line.error = errno;
            line.failure = listed.kind == Located::Kind::File                           ? Failure::File
                           : listed.kind == Located::Kind::Link && !listed.linkToFolder ? Failure::File
                                                                                        : Failure::Folder;
        }
        break;
    }
    line.stopped = line.failure && stopRequested();
    m_line = nullptr;
    return line;
}

bool DeletionEngine::removeListed(const Located& listed)
{
    Place holder;
    holder.fd = listed.parent.fd();
    if (m_mode == Mode::Foresee) {
        struct statx status
        {
        };
        if (!statFd(holder.fd, status))
            return false;
        holder.identity = identityOf(status);
        holder.access = m_foresight->accessOf(holder.fd, status, false);
    }
    // A file needs nothing of its own to be unlinked, so there is nothing to grant it.
    if (listed.kind != Located::Kind::Folder)
        return removeEntry(holder, listed.name.c_str(), false, &listed.status);
    return BorrarCarpeta(holder, listed);
}

DeletionEngine::Located DeletionEngine::locate(std::string_view path) const
{
    Located located;
    // The dry run sees gone what it foresaw removed, on the way to the line's entry too.
    ResolveCheck gone;
    if (m_foresight && m_foresight->remembersAnything())
        gone = [this](int folderFd, const char* name) { return m_foresight->isGone(folderFd, name); };
    ListedPath listed = resolveListed(path, false, gone);
    switch (listed.kind) {
    case ListedPath::Kind::Invalid:
        return located;
    case ListedPath::Kind::Missing:
        located.kind = Located::Kind::Missing;
        return located;
    case ListedPath::Kind::Refused:
        located.kind = Located::Kind::Refused;
        return located;
    case ListedPath::Kind::Entry:
        break;
    }
    located.parent = std::move(listed.parent);
    located.name = std::move(listed.name);
    const int parent = located.parent.fd();
    const char* name = located.name.c_str();
    if (!statAt(parent, name, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, located.status)) {
        if (errno == ENOENT)
            located.kind = Located::Kind::Missing;
        return located;
    }
    if (gone && gone(parent, name)) {
        located.kind = Located::Kind::Missing;
        return located;
    }

    if (S_ISLNK(located.status.stx_mode)) {
        // Only the link itself is ever removed, whether or not what it leads to is there. A line
        // ending in "/" means the folder it leads to, so there it must lead to one.
        struct stat target
        {
        };
        const bool leads = ::fstatat(parent, name, &target, 0) == 0;
        located.linkToFolder = leads && S_ISDIR(target.st_mode);
        if (!listed.mustBeFolder || located.linkToFolder)
            located.kind = Located::Kind::Link;
        else if (!leads && errno == ENOENT)
            located.kind = Located::Kind::Missing;
        return located;
    }
    if (!S_ISDIR(located.status.stx_mode)) {
        if (!listed.mustBeFolder)
            located.kind = Located::Kind::File;
        return located;
    }

    located.kind = Located::Kind::Refused;
    struct statx holder
    {
    };
    struct statx root
    {
    };
    if (!statFd(parent, holder) || !statAt(AT_FDCWD, "/", 0, root))
        return located;
    const Identity folder = identityOf(located.status);
    const Identity rootFolder = identityOf(root);
    if (isMountRoot(located.status, identityOf(holder)) ||
        (folder.device == rootFolder.device && folder.inode == rootFolder.inode))
        return located;
    located.kind = Located::Kind::Folder;
    located.identity = folder;
    return located;
}

// Two passes over the same tree, holding only the folders on the current path, so that a failure
// leaves what it always has: first every file, from the last to the first of a depth-first listing,
// stopping at the first that stays; then every sub-folder, deepest first; then the folder itself.
bool DeletionEngine::BorrarCarpeta(const Place& holder, const Located& listed)
{
    if (const unsigned threads = jobs(); m_mode == Mode::Delete && threads > 1) {
        ThreadedRemoval threaded({threads, m_maxOpen, m_threadedFrom, &m_read}, m_stopRequested, m_removed);
        switch (threaded.plan(holder.fd, listed.name.c_str(), listed.status)) {
        case ThreadedRemoval::Verdict::Stopped:
            m_read.store(0, std::memory_order_relaxed);
            errno = EINTR;
            return false;
        case ThreadedRemoval::Verdict::Failed:
            m_read.store(0, std::memory_order_relaxed);
            // A listing the plan could not read fails the line before anything is removed: read
            // again by the ordered walk, it might pass and hide a failing disk.
            m_line->stays = threaded.stays();
            errno = threaded.error();
            return false;
        case ThreadedRemoval::Verdict::Ordered:
            m_read.store(0, std::memory_order_relaxed);
            break;
        case ThreadedRemoval::Verdict::Threaded: {
            if (m_betweenPasses)
                m_betweenPasses();
            m_read.store(0, std::memory_order_relaxed);
            const ThreadedRemoval::Outcome outcome =
                threaded.remove(holder.fd, listed.name.c_str(), listed.status);
            m_line->threads = threaded.threadsRun();
            m_line->files += threaded.files();
            m_line->folders += threaded.folders();
            switch (outcome) {
            case ThreadedRemoval::Outcome::Removed:
                return true;
            case ThreadedRemoval::Outcome::Stopped:
                errno = EINTR;
                return false;
            case ThreadedRemoval::Outcome::Failed:
                m_line->stays = threaded.stays();
                errno = threaded.error();
                return false;
            case ThreadedRemoval::Outcome::Unfinished:
                // A shortage stopped the threads: the ordered walk, which holds what its next step
                // needs, takes what they left.
                break;
            }
            break;
        }
        }
    }
    closeFrames();
    m_framesWithMore = 0;
    m_removeWhileLeaving = false;
    m_pass = Pass::Files;
    const char* name = listed.name.c_str();
    m_line->walkedInOrder = true;
    std::optional<mode_t> formerMode;
    int fd = -1;
    if (const int error = openFolder(holder.fd, name, listed.identity, fd, formerMode)) {
        errno = error;
        if (errno == ENOENT)
            return true; // a folder already gone counts as deleted
        if (isShortage(errno))
            return false;
        m_line->unreadable.emplace_back(".");
        // Another user's empty folder can refuse to be opened and still be removable from a folder
        // we may write: its removal is all the walk would have done. Whether it is empty cannot be
        // seen without reading it, so the dry run says it stays.
        if (m_mode == Mode::Foresee) {
            errno = EACCES;
            return false;
        }
        return removeEntry(holder, name, true, &listed.status);
    }
    // Without a descriptor to spare, a step deep in the walk could fail after some files are gone:
    // the line fails here instead, before anything is deleted.
    if (!takeReserve()) {
        const int error = errno;
        OpenFolder(fd, formerMode).close();
        errno = error;
        return false;
    }
    bool done = pushFrame(fd, listed.identity, formerMode, listed.status);
    if (!done) {
        m_line->unreadable.emplace_back(".");
        stopAt(".");
    }
    done = done && walk(Pass::Files);
    if (done) {
        if (m_betweenPasses)
            m_betweenPasses();
        m_pass = Pass::Folders;
        done = readTopAgain();
        if (!done)
            stopAt(".");
        done = done && walk(Pass::Folders);
    }
    const int error = errno;
    closeFrames();
    releaseReserve();
    errno = error;
    if (done && !removeEntry(holder, name, true, &listed.status)) {
        stopAt(".");
        return false;
    }
    return done;
}

bool DeletionEngine::walk(Pass pass)
{
    for (;;) {
        if (stopRequested())
            return false;
        Frame& frame = m_stack[m_depth - 1];
        if (frame.foldersLeft > 0) {
            const std::uint32_t at = frame.folders[--frame.foldersLeft];
            // An empty folder needs no visit: removing it at once is what the visit would end with.
            if (pass == Pass::Folders && removeIfEmpty(frame, frame.names.data() + at))
                continue;
            // A folder that cannot be entered keeps its files; the folder pass then fails on it.
            const Entry entry = enter(frame.names.data() + at);
            if (entry == Entry::Entered)
                continue;
            // Entering may have grown the stack and moved every frame's names: the name is found again.
            const char* name = m_stack[m_depth - 1].names.data() + at;
            if (entry == Entry::Short || entry == Entry::Unlisted || pass == Pass::Folders) {
                if (entry == Entry::MountPoint)
                    errno = EBUSY;
                stopAt(name);
                return false;
            }
            if (entry == Entry::MountPoint)
                m_line->mounts.push_back(relativeOf(name));
            else if (!isGoneOrReplaced(errno))
                m_line->unreadable.push_back(relativeOf(name));
            continue;
        }
        if (pass == Pass::Files && !deleteFiles(frame))
            return false;
        if (m_depth == 1)
            return true;
        const struct statx child = frame.status;
        if (!leave()) {
            errno = ESTALE;
            stopAt(nullptr);
            return false;
        }
        if (pass == Pass::Folders || m_removeWhileLeaving) {
            const Frame& parent = m_stack[m_depth - 1];
            const char* name = parent.names.data() + parent.folders[parent.foldersLeft];
            if (!removeEntry(parent, name, true, &child)) {
                stopAt(name);
                return false;
            }
        }
    }
}

// Foreseeing, a folder is known empty without a visit when the file pass emptied it and its link
// count says it holds no folder; otherwise the visit tells, as it does when the run cannot remove it.
bool DeletionEngine::removeIfEmpty(const Frame& frame, const char* name)
{
    if (m_mode == Mode::Delete)
        return removeEntry(frame, name, true, nullptr);
    struct statx status
    {
    };
    if (!statAt(frame.fd, name, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, status) || !S_ISDIR(status.stx_mode) ||
        status.stx_nlink != 2 || isMountRoot(status, frame.identity))
        return false;
    const Foresight::Files* files = m_foresight->filesOf(keyOf(status));
    return files && files->cleared && removeEntry(frame, name, true, &status);
}

// The file pass in one folder: from the last file to the first, stopping at the first that stays.
bool DeletionEngine::deleteFiles(Frame& frame)
{
    for (auto file = frame.files.rbegin(); file != frame.files.rend(); ++file) {
        if (stopRequested())
            return false;
        if (!deleteFile(frame, frame.names.data() + *file)) {
            stopAt(frame.names.data() + *file);
            if (m_foresight) {
                for (auto removed = frame.files.rbegin(); removed != file; ++removed)
                    m_foresight->rememberFile(keyOf(frame.status), frame.names.data() + *removed);
            }
            return false;
        }
    }
    if (m_foresight)
        m_foresight->clearedFiles(keyOf(frame.status));
    return true;
}

DeletionEngine::Entry DeletionEngine::enter(const char* name)
{
    const auto refused = [] { return isShortage(errno) ? Entry::Short : Entry::Refused; };
    const int parentFd = m_stack[m_depth - 1].fd;
    const Identity parentIdentity = m_stack[m_depth - 1].identity;
    struct statx status
    {
    };
    if (!statAt(parentFd, name, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, status))
        return refused();
    if (!S_ISDIR(status.stx_mode)) {
        errno = ENOTDIR;
        return Entry::Refused;
    }
    if (isMountRoot(status, parentIdentity))
        return Entry::MountPoint;
    const Identity identity = identityOf(status);
    std::optional<mode_t> formerMode;
    int fd = -1;
    int error;
    while ((error = openFolder(parentFd, name, identity, fd, formerMode)) != 0 && isShortage(error) &&
           giveBack()) {
    }
    if (error != 0) {
        errno = error;
        return refused();
    }
    const bool pushed = pushFrame(fd, identity, formerMode, status);
    error = errno;
    if (m_reserve < 0)
        takeReserve();
    errno = error;
    // Opened but not read: a failing disk, or a folder removed meanwhile. Unlike a folder that
    // refuses to be opened, nothing says what it holds, so the line stops there.
    if (!pushed)
        return isShortage(error) ? Entry::Short : Entry::Unlisted;
    return Entry::Entered;
}

bool DeletionEngine::pushFrame(int fd, const Identity& identity, std::optional<mode_t> formerMode,
                               const struct statx& status)
{
    if (m_depth == m_stack.size())
        m_stack.emplace_back();
    Frame& frame = m_stack[m_depth++];
    frame.fd = fd;
    frame.identity = identity;
    frame.formerMode = formerMode;
    frame.status = status;
    if (m_foresight) {
        frame.access = m_foresight->accessOf(fd, status, true);
    }
    if (!readEntries(frame)) {
        const int error = errno;
        giveBackMode(frame);
        ::close(frame.fd);
        errno = error;
        frame.fd = -1;
        --m_depth;
        return false;
    }
    frame.foldersLeft = frame.folders.size();
    frame.onlyOneFolder = frame.folders.size() == 1 && frame.files.empty();
    if (!frame.onlyOneFolder)
        ++m_framesWithMore;
    // A chain of folders, each holding only the next, ending in an empty one: no file anywhere, so the
    // folder pass would remove exactly this chain from the bottom up. Doing it on the way back saves
    // walking the chain twice.
    if (frame.folders.empty() && frame.files.empty() && m_framesWithMore == 1)
        m_removeWhileLeaving = true;
    if (m_depth - m_lowestOpen > m_maxOpen) {
        ::close(m_stack[m_lowestOpen].fd);
        m_stack[m_lowestOpen].fd = -1;
        ++m_lowestOpen;
    }
    return true;
}

bool DeletionEngine::leave()
{
    Frame& child = m_stack[m_depth - 1];
    Frame& parent = m_stack[m_depth - 2];
    bool back = true;
    if (parent.fd < 0) {
        // Climbing back is checked: if the folder above is no longer the one we came from, the tree
        // was moved under us and the walk stops rather than work on whatever is there now.
        int fd = -1;
        int error;
        while ((error = openAbove(child.fd, parent.identity, fd)) != 0 && isShortage(error) && giveBack()) {
        }
        if (error == 0) {
            parent.fd = fd;
            m_lowestOpen = m_depth - 2;
        } else {
            back = false;
        }
    }
    // Only now: reaching the folder above through ".." needed the child's search right.
    giveBackMode(child);
    ::close(child.fd);
    child.fd = -1;
    if (!child.onlyOneFolder)
        --m_framesWithMore;
    --m_depth;
    if (m_reserve < 0)
        takeReserve();
    return back;
}

// Deeper folders are listed when they are entered; the listed folder itself was listed before the file
// pass, so it is listed again for the folder pass, which then also removes a folder that appeared since.
bool DeletionEngine::readTopAgain()
{
    Frame& top = m_stack.front();
    if (::lseek(top.fd, 0, SEEK_SET) != 0 || !readEntries(top))
        return false;
    top.foldersLeft = top.folders.size();
    const bool onlyOneFolder = top.folders.size() == 1 && top.files.empty();
    if (onlyOneFolder != top.onlyOneFolder)
        onlyOneFolder ? --m_framesWithMore : ++m_framesWithMore;
    top.onlyOneFolder = onlyOneFolder;
    return true;
}

bool DeletionEngine::readEntries(Frame& frame)
{
    frame.names.clear();
    frame.folders.clear();
    frame.files.clear();
    // Foreseeing, what was foreseen removed is not listed: by the file pass before the folder pass,
    // by earlier lines before later ones.
    const Key key = keyOf(frame.status);
    const bool filesGone = m_foresight && m_pass == Pass::Folders;
    const Foresight::Files* removedFiles = m_foresight && !filesGone ? m_foresight->filesOf(key) : nullptr;
    const bool foldersChecked = m_foresight && m_foresight->remembersAnything();
    for (;;) {
        const ssize_t length = ::getdents64(frame.fd, m_buffer.data(), m_buffer.size());
        if (length < 0)
            return false;
        if (length == 0)
            return true;
        forEachEntry(m_buffer.data(), length, [&](const struct dirent64& entry) {
            const char* name = entry.d_name;
            const std::optional<bool> folder = isFolderEntry(frame.fd, entry);
            if (!folder ||
                (*folder ? foldersChecked && m_foresight->isRemovedFolder({key.device, entry.d_ino})
                         : filesGone || (removedFiles && removedFiles->contains(name))))
                return true;
            const auto position = static_cast<std::uint32_t>(frame.names.size());
            frame.names.append(name, std::strlen(name) + 1);
            (*folder ? frame.folders : frame.files).push_back(position);
            return true;
        });
    }
}

bool DeletionEngine::removeEntry(const Place& place, const char* name, bool folder, const struct statx* entry)
{
    std::uint64_t freed = 0;
    if (m_mode == Mode::Delete) {
        if (::unlinkat(place.fd, name, folder ? AT_REMOVEDIR : 0) != 0)
            return false;
    } else {
        if (const int refusal =
                m_foresight->refusal(place.access, *entry, isMountRoot(*entry, place.identity))) {
            errno = refusal;
            return false;
        }
        freed = folder ? m_foresight->removedFolder(*entry) : m_foresight->removedFile(*entry);
        // A listed file is remembered by name; the files of a walk are, by the file pass.
        if (!folder && m_depth == 0)
            m_foresight->rememberFile({place.identity.device, place.identity.inode}, name);
    }
    ++(folder ? m_line->folders : m_line->files);
    m_line->bytes += freed;
    m_removed.fetch_add(1, std::memory_order_relaxed);
    return true;
}

bool DeletionEngine::deleteFile(Frame& frame, const char* name)
{
    if (m_mode == Mode::Foresee) {
        struct statx status
        {
        };
        if (!statAt(frame.fd, name, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, status))
            return errno == ENOENT;
        // As below: a folder in a file's place is passed over.
        return S_ISDIR(status.stx_mode) || removeEntry(frame, name, false, &status);
    }
    if (removeEntry(frame, name, false, nullptr) || errno == ENOENT)
        return true;
    // An entry that is no longer a file is passed over; a folder put in its place fails the folder pass.
    const int error = errno;
    struct stat status
    {
    };
    if (::fstatat(frame.fd, name, &status, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT;
    errno = error;
    return S_ISDIR(status.st_mode);
}

std::string DeletionEngine::relativeOf(const char* name) const
{
    std::string relative;
    for (std::size_t i = 0; i + 1 < m_depth; ++i) {
        const Frame& frame = m_stack[i];
        relative += frame.names.data() + frame.folders[frame.foldersLeft];
        relative += '/';
    }
    if (name)
        relative += name;
    else if (!relative.empty())
        relative.pop_back();
    return relative.empty() ? std::string(".") : relative;
}

void DeletionEngine::stopAt(const char* name)
{
    if (!m_line->stays.empty())
        return;
    m_line->error = errno;
    m_line->stays = name && std::strcmp(name, ".") == 0 ? std::string(".") : relativeOf(name);
}

// From the deepest folder up, each giving back its mode once the one above it is reached: a folder
// whose descriptor was let go is reached again through "..", as the walk climbs back, when it or
// one above it has a mode to be given back.
void DeletionEngine::closeFrames()
{
    std::size_t highestToGiveBack = m_depth; // the shallowest closed frame with a mode to give back
    for (std::size_t i = m_depth; i-- > 0;) {
        if (m_stack[i].fd < 0 && m_stack[i].formerMode)
            highestToGiveBack = i;
    }
    for (std::size_t i = m_depth; i-- > 0;) {
        Frame& frame = m_stack[i];
        if (i > 0 && frame.fd >= 0 && m_stack[i - 1].fd < 0 && highestToGiveBack <= i - 1) {
            Frame& above = m_stack[i - 1];
            int fd = -1;
            if (openAbove(frame.fd, above.identity, fd) == 0)
                above.fd = fd;
        }
        giveBackMode(frame);
        if (frame.fd >= 0)
            ::close(frame.fd);
        frame.fd = -1;
        frame.formerMode.reset();
    }
    m_depth = 0;
    m_lowestOpen = 0;
}

void DeletionEngine::giveBackMode(Frame& frame)
{
    deletion::giveBackMode(frame.fd, frame.formerMode);
}

// A shortage is met by giving back, first the descriptors of folders higher up the path, which are
// opened again through ".." and checked on the way back, then the reserve. Never the current folder's.
bool DeletionEngine::giveBack()
{
    const std::size_t held = m_depth - m_lowestOpen;
    if (held > 1) {
        ::close(m_stack[m_lowestOpen].fd);
        m_stack[m_lowestOpen].fd = -1;
        ++m_lowestOpen;
        // What the process could hold is now known: one fewer leaves room for the next step.
        m_maxOpen = std::min(m_maxOpen, std::max<std::size_t>(held - 1, 1));
        return true;
    }
    if (m_reserve < 0)
        return false;
    releaseReserve();
    return true;
}

bool DeletionEngine::takeReserve()
{
    m_reserve = ::open("/", O_PATH | O_CLOEXEC);
    return m_reserve >= 0;
}

void DeletionEngine::releaseReserve()
{
    if (m_reserve >= 0)
        ::close(m_reserve);
    m_reserve = -1;
}

int DeletionEngine::openFolder(int parentFd, const char* name, const Identity& expected, int& fd,
                               std::optional<mode_t>& formerMode) const
{
    OpenFolder folder;
    const int error = deletion::openFolder(parentFd, name, expected,
                                           m_mode == Mode::Foresee ? Need::Reading : Need::Removal, folder);
    fd = folder.release(formerMode);
    return error;
}
