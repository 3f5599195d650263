#include "core/deletion/DeletionEngine.h"

#include "core/base/TextUtils.h"
#include "core/deletion/internal/DeletionInternals.h"
#include "core/deletion/internal/Foresight.h"
#include "core/deletion/internal/ListedPath.h"
#include "core/deletion/internal/OrderedWalk.h"
#include "core/deletion/internal/ThreadedRemoval.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <new>
#include <pwd.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

using namespace deletion;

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
    if (folder.fd() < 0) {
        listed.error = errno;
        return listed;
    }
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
            else
                listed.error = errno;
            return listed;
        }
        folder.reset(next);
    }
    listed.kind = ListedPath::Kind::Entry;
    listed.parent = std::move(folder);
    listed.name = std::string(parts.back());
    return listed;
}

DeletionEngine::DeletionEngine() : m_walk(std::make_unique<OrderedWalk>(m_stopRequested, m_removed)) {}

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

DeletionEngine::~DeletionEngine() = default;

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
            onFailure(line, i);
    });
    summary.stopped = totals.stopped;
    summary.removedOfStoppedLine = totals.removedOfStoppedLine;
    return summary;
}

DeletionEngine::SurveyTotals DeletionEngine::runLines(const std::vector<std::string>& lines, Mode mode,
                                                      const SurveyHandler& onLine)
{
    m_mode = mode;
    SurveyTotals totals;
    // Taking the list needs no memory of its own, so that only a line can run short of it.
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (stopRequested()) {
            totals.stopped = true;
            break;
        }
        m_lineInHand.store(i, std::memory_order_relaxed);
        const std::string_view path = trimmedOfControl(std::string_view(lines[i]));
        if (path.empty())
            continue;
        const Survey line = runLine(path);
        if (line.missing && m_ignoreMissing)
            continue;
        // A stop inside a folder leaves its line undecided: it is neither deleted nor failed, but
        // what it has lost so far is told.
        if (line.stopped) {
            totals.removedOfStoppedLine = line.files + line.folders;
            totals.stopped = true;
            break;
        }
        ++totals.lines;
        if (line.failure)
            ++totals.failing;
        totals.files += line.files;
        totals.folders += line.folders;
        totals.bytes += line.bytes;
        if (onLine)
            onLine(line, i);
    }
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
    Survey line = runLine(path);
    m_foresight.reset();
    m_mode = Mode::Delete;
    return line;
}

DeletionEngine::Survey DeletionEngine::runLine(std::string_view path)
{
    Survey line;
    Located listed;
    const auto failureOf = [&listed] {
        switch (listed.kind) {
        case Located::Kind::Invalid:
        case Located::Kind::Missing:
            return Failure::InvalidPath;
        case Located::Kind::File:
            return Failure::File;
        case Located::Kind::Link:
            return listed.linkToFolder ? Failure::Folder : Failure::File;
        case Located::Kind::Refused:
        case Located::Kind::Folder:
            break;
        }
        return Failure::Folder;
    };
    // Memory that runs out anywhere in a line, in this thread, fails that line as a shortage of it:
    // the walk has given back what it held on its way out, and the next line is taken as any other.
    try {
        if (m_mode == Mode::Foresee && !m_foresight)
            m_foresight = std::make_unique<Foresight>();
        listed = locate(path);
        switch (listed.kind) {
        case Located::Kind::Missing:
            line.missing = true;
            [[fallthrough]];
        case Located::Kind::Invalid:
            line.error = listed.error;
            line.failure = failureOf();
            break;
        case Located::Kind::Refused:
            line.kind = Survey::Kind::Folder;
            line.failure = failureOf();
            break;
        case Located::Kind::Link:
        case Located::Kind::File:
        case Located::Kind::Folder:
            line.kind = listed.kind == Located::Kind::Link     ? Survey::Kind::Link
                        : listed.kind == Located::Kind::Folder ? Survey::Kind::Folder
                                                               : Survey::Kind::File;
            if (const int error = removeListed(listed, line)) {
                line.error = error;
                line.failure = failureOf();
            }
            break;
        }
    } catch (const std::bad_alloc&) {
        line.error = ENOMEM;
        line.failure = failureOf();
    }
    line.stopped = line.failure && stopRequested();
    return line;
}

int DeletionEngine::removeListed(const Located& listed, Survey& line)
{
    Place holder;
    holder.fd = listed.parent.fd();
    if (m_mode == Mode::Foresee) {
        struct statx status
        {
        };
        if (!statFd(holder.fd, status))
            return errno;
        holder.identity = identityOf(status);
        holder.access = accessOf(holder.fd, status, false, m_foresight->powers());
    }
    // A file needs nothing of its own to be unlinked, so there is nothing to grant it.
    if (listed.kind != Located::Kind::Folder)
        return m_walk->removeListedEntry(line, m_foresight.get(), holder, listed.name.c_str(), listed.status);
    return BorrarCarpeta(holder, listed, line);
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
        located.error = listed.error;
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
        else
            located.error = errno;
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
        const int followed = ::fstatat(parent, name, &target, 0) == 0 ? 0 : errno;
        located.linkToFolder = followed == 0 && S_ISDIR(target.st_mode);
        if (!listed.mustBeFolder || located.linkToFolder)
            located.kind = Located::Kind::Link;
        else if (followed == ENOENT)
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

DeletionEngine::Planned DeletionEngine::plannedSoFar() const
{
    const std::uint64_t total = m_plannedTotal.load(std::memory_order_relaxed);
    if (total == 0)
        return {};
    // Read apart from the total, the removed count may already belong to the walk after it.
    const std::uint64_t done =
        m_removed.load(std::memory_order_relaxed) - m_removedBeforePlan.load(std::memory_order_relaxed);
    return {std::min(done, total), total};
}

// Threads where a plan finds them safe and worth it; the ordered walk for everything else, and for
// what threads short of descriptors or memory could not start.
int DeletionEngine::BorrarCarpeta(const Place& holder, const Located& listed, Survey& line)
{
    if (const unsigned threads = jobs(); m_mode == Mode::Delete && threads > 1) {
        ThreadedRemoval threaded({threads, m_walk->maxOpen(), m_threadedFrom, &m_read}, m_stopRequested,
                                 m_removed);
        const ThreadedRemoval::Verdict verdict = threaded.plan(holder.fd, listed.name.c_str(), listed.status);
        if (verdict == ThreadedRemoval::Verdict::Threaded) {
            m_removedBeforePlan.store(m_removed.load(std::memory_order_relaxed), std::memory_order_relaxed);
            // What the listed folder holds, and the folder itself.
            m_plannedTotal.store(m_read.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
        }
        // What the plan read is told until the removal begins, a hook between the two included.
        if (verdict == ThreadedRemoval::Verdict::Threaded && m_betweenPasses)
            m_betweenPasses();
        m_read.store(0, std::memory_order_relaxed);
        switch (verdict) {
        case ThreadedRemoval::Verdict::Stopped:
            return EINTR;
        case ThreadedRemoval::Verdict::Failed:
            // A listing the plan could not read fails the line before anything is removed: read
            // again by the ordered walk, it might pass and hide a failing disk.
            line.stays = threaded.stays();
            return threaded.error();
        case ThreadedRemoval::Verdict::Ordered:
            break;
        case ThreadedRemoval::Verdict::Threaded: {
            const ThreadedRemoval::Outcome outcome =
                threaded.remove(holder.fd, listed.name.c_str(), listed.status);
            m_plannedTotal.store(0, std::memory_order_relaxed);
            line.threads = threaded.threadsRun();
            line.files += threaded.files();
            line.folders += threaded.folders();
            switch (outcome) {
            case ThreadedRemoval::Outcome::Removed:
                return 0;
            case ThreadedRemoval::Outcome::Stopped:
                return EINTR;
            case ThreadedRemoval::Outcome::Failed:
                line.stays = threaded.stays();
                return threaded.error();
            case ThreadedRemoval::Outcome::Unfinished:
                // A shortage the threads' reserve could not meet: the ordered walk, which holds what
                // its next step needs, takes what they left.
                break;
            }
            break;
        }
        }
    }
    return m_walk->removeFolder(line, m_foresight.get(), holder, listed.name.c_str(), listed.identity,
                                listed.status, m_betweenPasses);
}
