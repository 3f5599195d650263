#include "core/deletion/DeletionEngine.h"

#include "core/base/TextUtils.h"
#include "core/deletion/internal/DeletionInternals.h"
#include "core/deletion/internal/Foresight.h"
#include "core/deletion/internal/ListedPath.h"
#include "core/deletion/internal/OrderedWalk.h"
#include "core/deletion/internal/ThreadedRemoval.h"
#include "core/deletion/internal/UserWay.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <new>
#include <sched.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <utility>

using namespace deletion;

std::optional<std::string> DeletionEngine::tildeFolder()
{
    return homeFolder();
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
    summary.removed = totals.files + totals.folders + totals.removedOfStoppedLine;
    return summary;
}

DeletionEngine::SurveyTotals DeletionEngine::runLines(const std::vector<std::string>& lines, Mode mode,
                                                      const SurveyHandler& onLine)
{
    m_mode = mode;
    m_protectedFound = false;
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
    m_protectedFound = false;
    return runLine(path).failure;
}

DeletionEngine::Survey DeletionEngine::survey(std::string_view path)
{
    m_mode = Mode::Foresee;
    m_protectedFound = false;
    Survey line = runLine(path);
    m_foresight.reset();
    m_mode = Mode::Delete;
    return line;
}

// Which of the design's texts a failing line is told with: a link by what it leads to.
DeletionEngine::Failure DeletionEngine::failureOf(const Located& listed)
{
    switch (listed.kind) {
    case Located::Kind::Invalid:
    case Located::Kind::Missing:
        return Failure::InvalidPath;
    case Located::Kind::File:
        return Failure::File;
    case Located::Kind::Link:
        return listed.linkToFolder ? Failure::Folder : Failure::File;
    case Located::Kind::Folder:
        break;
    }
    return Failure::Folder;
}

// What the line was found to be, before anything of it is touched: the identity a later retry must
// find again, the real place a link on the way led to, and its kind.
void DeletionEngine::describe(Located& listed, Survey& line)
{
    if (listed.status.stx_ino != 0) {
        line.device = makedev(listed.status.stx_dev_major, listed.status.stx_dev_minor);
        line.inode = listed.status.stx_ino;
    }
    line.realPlace = std::move(listed.realPlace);
    line.kind = listed.kind == Located::Kind::Link     ? Survey::Kind::Link
                : listed.kind == Located::Kind::Folder ? Survey::Kind::Folder
                                                       : Survey::Kind::File;
}

DeletionEngine::Survey DeletionEngine::runLine(std::string_view path)
{
    Survey line;
    Located listed;
    // Memory that runs out anywhere in a line, in this thread, fails that line as a shortage of it:
    // the walk has given back what it held on its way out, and the next line is taken as any other.
    try {
        if (m_mode == Mode::Foresee && !m_foresight)
            m_foresight = std::make_unique<Foresight>();
        if (!m_protectedFound)
            findProtectedFolders();
        listed = locate(path);
        describe(listed, line);
        if (listed.refusedForUser) {
            // Said as the user's own run said it: the kind that user saw.
            const std::size_t index = m_lineInHand.load(std::memory_order_relaxed);
            line.refusedForUser = listed.refusedForUser;
            line.kind = index < m_seen.size() ? m_seen[index].kind : Survey::Kind::File;
            line.failure = line.kind == Survey::Kind::Folder ? Failure::Folder : Failure::File;
            return line;
        }
        if (listed.refusal) {
            line.refusal = std::move(listed.refusal);
            line.failure = failureOf(listed);
            return line;
        }
        switch (listed.kind) {
        case Located::Kind::Missing:
            line.missing = true;
            [[fallthrough]];
        case Located::Kind::Invalid:
            line.error = listed.error;
            line.failure = failureOf(listed);
            break;
        case Located::Kind::Link:
        case Located::Kind::File:
        case Located::Kind::Folder:
            if (const int error = removeListed(listed, line)) {
                line.error = error;
                line.failure = failureOf(listed);
            }
            break;
        }
    } catch (const std::bad_alloc&) {
        line.error = ENOMEM;
        line.failure = failureOf(listed);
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
        if (const int error = lookAt(holder.fd, status))
            return error;
        holder.identity = identityOf(status);
        holder.access = accessOf(holder.fd, status, false, m_foresight->powers());
    }
    // A file needs nothing of its own to be unlinked, so there is nothing to grant it.
    if (listed.kind != Located::Kind::Folder)
        return m_walk->removeListedEntry(line, m_foresight.get(), holder, listed.name.c_str(), listed.status);
    return removeListedFolder(holder, listed, line);
}

void DeletionEngine::findProtectedFolders()
{
    protection::Context context = protection::Context::ofThisProcess();
    context.listFile = m_listFile;
    context.lockFolder = m_lockFolder;
    m_protected = protection::ProtectedFolders(context);
    m_protectedFound = true;
}

DeletionEngine::Located DeletionEngine::locate(std::string_view path) const
{
    Located located;
    // The dry run sees gone what it foresaw removed, on the way to the line's entry too.
    ResolveCheck gone;
    if (m_foresight && m_foresight->remembersAnything())
        gone = [this](int folderFd, const char* name) { return m_foresight->isGone(folderFd, name); };
    ListedPath listed = m_forUser ? resolveForUser(path, *m_forUser, located.refusedForUser)
                                  : resolveListed(path, false, gone);
    if (located.refusedForUser || !takeWay(listed, located))
        return located;
    const int parent = located.parent.fd();
    const char* name = located.name.c_str();
    if (const int error = lookAt(parent, name, located.status)) {
        if (error == ENOENT)
            located.kind = Located::Kind::Missing;
        else
            located.error = error;
        return located;
    }
    if (gone && gone(parent, name)) {
        located.kind = Located::Kind::Missing;
        return located;
    }
    if (m_forUser) {
        const std::size_t index = m_lineInHand.load(std::memory_order_relaxed);
        if (index >= m_seen.size() || !isAsSeen(located.status, m_seen[index])) {
            located.refusedForUser = Survey::ForUser::NotAsSeen;
            return located;
        }
    }

    if (S_ISLNK(located.status.stx_mode)) {
        locateLink(located, listed.mustBeFolder);
    } else if (!S_ISDIR(located.status.stx_mode)) {
        if (!listed.mustBeFolder)
            located.kind = Located::Kind::File;
    } else {
        located.kind = Located::Kind::Folder;
        located.identity = identityOf(located.status);
    }
    if (located.kind != Located::Kind::Invalid && located.kind != Located::Kind::Missing)
        refuseWhereRefused(located);
    return located;
}

// What the way to the line found: true when it reached the folder holding an entry, which `located`
// then holds, to be looked at.
bool DeletionEngine::takeWay(ListedPath& listed, Located& located)
{
    switch (listed.kind) {
    case ListedPath::Kind::Invalid:
        located.error = listed.error;
        return false;
    case ListedPath::Kind::Missing:
        located.kind = Located::Kind::Missing;
        return false;
    case ListedPath::Kind::Refused:
        // A way that is not followed leads nowhere; the root and "." or ".." name folders.
        if (listed.refusal.reason != ListedRefusal::Reason::ForeignLink)
            located.kind = Located::Kind::Folder;
        located.refusal = std::move(listed.refusal);
        return false;
    case ListedPath::Kind::Entry:
        break;
    }
    located.parent = std::move(listed.parent);
    located.name = std::move(listed.name);
    located.realPlace = std::move(listed.realPlace);
    return true;
}

// Only the link itself is ever removed, whether or not what it leads to is there. A line ending in
// "/" means the folder it leads to, so there it must lead to one.
void DeletionEngine::locateLink(Located& located, bool mustBeFolder)
{
    struct statx target
    {
    };
    const int followed = lookThrough(located.parent.fd(), located.name.c_str(), target);
    located.linkToFolder = followed == 0 && S_ISDIR(target.stx_mode);
    if (!mustBeFolder || located.linkToFolder)
        located.kind = Located::Kind::Link;
    else if (followed == ENOENT)
        located.kind = Located::Kind::Missing;
}

// The one look at what a line names before anything of it is touched: the same for every walk.
void DeletionEngine::refuseWhereRefused(Located& located) const
{
    struct statx holder
    {
    };
    if (const int error = lookAt(located.parent.fd(), holder)) {
        located.kind = Located::Kind::Invalid;
        located.error = error;
        return;
    }
    located.refusal = listedRefusal::ofEntry(located.status, holder, located.name, m_protected);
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
int DeletionEngine::removeListedFolder(const Place& holder, const Located& listed, Survey& line)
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
