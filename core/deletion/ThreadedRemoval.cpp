#include "core/deletion/internal/ThreadedRemoval.h"

#include "core/deletion/internal/DeletionInternals.h"
#include "core/deletion/internal/Foresight.h"

#include <algorithm>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <new>
#include <optional>
#include <system_error>
#include <unistd.h>

namespace deletion {

namespace {

// Large enough that a folder of many files is read in few calls, small enough to hold one per thread.
constexpr std::size_t listingBufferSize = 32 * 1024;
// Progress is told in steps this size, so threads do not queue on one counter for every entry.
constexpr std::uint64_t progressStep = 64;
// A folder found not empty at its removal (something was created in it meanwhile, or its listing
// missed an entry) is listed again this many times before the line fails.
constexpr std::uint8_t relistings = 2;

template <typename Each> void forEachName(const std::string& names, Each each)
{
    for (std::size_t at = 0; at < names.size();) {
        const char* name = names.data() + at;
        const std::size_t length = std::strlen(name);
        if (!each(name))
            return;
        at += length + 1;
    }
}

} // namespace

// A folder in the walk. It holds itself open while its listing, its batches of files and its
// sub-folders are in hand (each a hold), and is removed, or closed, when the last hold goes.
struct ThreadedRemoval::Node
{
    OpenFolder folder;
    Node* parent = nullptr;
    std::string name;
    Identity identity;
    FolderAccess access; // planning only
    std::atomic<std::uint32_t> holds{1};
    std::uint32_t depth = 1;
    std::uint8_t listings = 0;

    int fd() const { return folder.fd(); }
};

ThreadedRemoval::ThreadedRemoval(const Limits& limits, const std::atomic<bool>& stop,
                                 std::atomic<std::uint64_t>& removed)
    : m_limits(limits), m_stop(stop), m_removed(removed)
{
    // Every thread, and every task waiting in the queue, holds the folders from the listed one
    // down to its own: the depth is bounded so that together they stay within the descriptors.
    const std::size_t threads = std::max(1U, limits.threads);
    const std::size_t chains = threads * 2; // the threads, and as many waiting tasks
    m_depthLimit = limits.descriptors > threads ? std::uint32_t((limits.descriptors - threads) / chains) : 0;
}

ThreadedRemoval::~ThreadedRemoval()
{
    finish();
}

ThreadedRemoval::Verdict ThreadedRemoval::plan(int holderFd, const char* name, const struct statx& status)
{
    if (m_limits.threads < 2 || m_depthLimit < 2)
        return Verdict::Ordered;
    // A small tree is told by its listing alone, before any entry of it is looked at.
    if (m_limits.threadedFrom > 1) {
        begin(Phase::Count, holderFd, name, status);
        if (m_stop.load(std::memory_order_relaxed))
            return Verdict::Stopped;
        if (m_listingFailed)
            return Verdict::Failed;
        if (m_entries.load() < m_limits.threadedFrom)
            return Verdict::Ordered;
    }
    m_foresight = std::make_unique<Foresight>();
    begin(Phase::Plan, holderFd, name, status);
    m_foresight.reset();
    if (m_stop.load(std::memory_order_relaxed))
        return Verdict::Stopped;
    if (m_listingFailed)
        return Verdict::Failed;
    return halted() ? Verdict::Ordered : Verdict::Threaded;
}

ThreadedRemoval::Outcome ThreadedRemoval::remove(int holderFd, const char* name, const struct statx& status)
{
    begin(Phase::Remove, holderFd, name, status);
    if (m_failed)
        return isShortage(m_error) ? Outcome::Unfinished : Outcome::Failed;
    // Only a stop leaves the listed folder without a failure.
    return m_rootGone ? Outcome::Removed : Outcome::Stopped;
}

void ThreadedRemoval::begin(Phase phase, int holderFd, const char* name, const struct statx& status)
{
    m_phase = phase;
    m_holderFd = holderFd;
    m_halted = false;
    m_failed = false;
    m_listingFailed = false;
    m_error = 0;
    m_stays.clear();
    m_entries = 0;
    m_helpersStarted = false;
    m_threadsRun = 1;
    std::unique_ptr<Node> root;
    try {
        root = std::make_unique<Node>();
        root->name = name;
    } catch (const std::bad_alloc&) {
        fail(ENOMEM, nullptr, ".");
        return;
    }
    root->identity = identityOf(status);
    if (const int error = open(root.get(), holderFd, status)) {
        // A listed folder already gone counts as removed, as in the ordered walk.
        if (phase == Phase::Remove && error == ENOENT)
            m_rootGone = true;
        else
            fail(error, nullptr, ".");
        return;
    }
    try {
        std::lock_guard lock(m_mutex);
        m_tasks.push_back({root.get(), {}});
    } catch (const std::bad_alloc&) {
        fail(ENOMEM, nullptr, ".");
        return;
    }
    root.release();
    if (phase != Phase::Count)
        startHelpers();
    work();
    finish();
}

void ThreadedRemoval::startHelpers()
{
    if (m_helpersStarted.exchange(true))
        return;
    // A system that refuses another thread (a limit on tasks, no memory for a stack) leaves the
    // work to the threads already running, down to this one alone.
    for (unsigned i = 1; i < m_limits.threads; ++i) {
        try {
            m_helpers.emplace_back([this] { work(); });
        } catch (const std::system_error&) {
            return;
        } catch (const std::bad_alloc&) {
            return;
        }
        ++m_threadsRun;
    }
}

void ThreadedRemoval::finish()
{
    for (std::thread& helper : m_helpers)
        helper.join();
    m_helpers.clear();
}

// Each thread takes tasks until the queue is empty and no thread holds one that could add more.
void ThreadedRemoval::work()
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        if (!m_tasks.empty()) {
            Task task = std::move(m_tasks.front());
            m_tasks.pop_front();
            ++m_busy;
            lock.unlock();
            run(task);
            lock.lock();
            --m_busy;
            continue;
        }
        if (m_busy == 0) {
            m_wake.notify_all();
            return;
        }
        m_waiting.fetch_add(1, std::memory_order_relaxed);
        m_wake.wait(lock);
        m_waiting.fetch_sub(1, std::memory_order_relaxed);
    }
}

void ThreadedRemoval::run(Task& task)
{
    if (task.files.empty()) {
        list(task.node);
        return;
    }
    handleFiles(task.node, task.files);
    release(task.node);
}

// Queues a batch of files, or a sub-folder when `files` is empty, where a thread that runs out of
// work finds it at once. The queue holds no more tasks than there are threads, and what does not fit
// is done by the thread that found it, so what the queue holds, descriptors included, stays bounded.
bool ThreadedRemoval::offer(Node* node, std::string& files)
{
    if (!m_helpersStarted.load(std::memory_order_relaxed))
        return false;
    {
        std::lock_guard lock(m_mutex);
        if (m_tasks.size() >= m_limits.threads)
            return false;
        const bool batch = !files.empty();
        m_tasks.push_back({node, std::move(files)});
        if (batch)
            node->holds.fetch_add(1, std::memory_order_relaxed);
    }
    files.clear();
    if (m_waiting.load(std::memory_order_relaxed) > 0)
        m_wake.notify_one();
    return true;
}

// Memory that runs out halts the threads as any failure does, and the folder is let go all the same.
void ThreadedRemoval::list(Node* node)
{
    try {
        listBatches(node);
    } catch (const std::bad_alloc&) {
        fail(ENOMEM, node, nullptr);
    }
    release(node);
}

// Files are removed, or checked, as each part of the listing arrives; sub-folders once it is whole,
// each by this thread or one waiting for work.
void ThreadedRemoval::listBatches(Node* node)
{
    thread_local std::vector<char> buffer(listingBufferSize);
    std::string folders;
    std::string files;
    for (;;) {
        if (halted() || m_stop.load(std::memory_order_relaxed))
            break;
        const ssize_t length = ::getdents64(node->fd(), buffer.data(), buffer.size());
        if (length <= 0) {
            if (length < 0)
                fail(errno, node, nullptr, true);
            break;
        }
        // Only what was read while the folder was in the listed tree is removed.
        if (m_phase == Phase::Remove && !inPlace(node))
            break;
        forEachEntry(buffer.data(), length, [&](const struct dirent64& entry) {
            const std::optional<bool> folder = isFolderEntry(node->fd(), entry);
            // An entry that cannot be looked at could not be removed either.
            if (!folder && errno != ENOENT) {
                fail(errno, node, entry.d_name);
                return false;
            }
            if (folder)
                (*folder ? folders : files).append(entry.d_name, std::strlen(entry.d_name) + 1);
            return true;
        });
        if (!files.empty() && !offer(node, files)) {
            handleFiles(node, files);
            files.clear();
        }
    }
    forEachName(folders, [&](const char* name) {
        if (halted() || m_stop.load(std::memory_order_relaxed))
            return false;
        Node* child = openChild(node, name);
        if (!child)
            return !halted();
        std::string none;
        bool queued = false;
        try {
            queued = offer(child, none);
        } catch (const std::bad_alloc&) {
            fail(ENOMEM, child, nullptr);
            release(child);
            throw;
        }
        if (!queued)
            list(child);
        return true;
    });
}

ThreadedRemoval::Node* ThreadedRemoval::openChild(Node* parent, const char* name)
{
    struct statx status
    {
    };
    if (!statAt(parent->fd(), name, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, status)) {
        // Gone since the listing: nothing left to remove, and nothing the plan needs to know.
        if (errno != ENOENT)
            fail(errno, parent, name);
        return nullptr;
    }
    if (!S_ISDIR(status.stx_mode)) {
        fail(ENOTDIR, parent, name);
        return nullptr;
    }
    const bool mountRoot = isMountRoot(status, parent->identity);
    if (m_phase != Phase::Remove)
        flush(0, 1);
    if (m_phase == Phase::Plan) {
        if (const int refusal = m_foresight->refusal(parent->access, status, mountRoot)) {
            fail(refusal, parent, name);
            return nullptr;
        }
    }
    if (mountRoot) {
        fail(EBUSY, parent, name);
        return nullptr;
    }
    if (parent->depth + 1 > m_depthLimit) {
        fail(EMFILE, parent, name);
        return nullptr;
    }
    auto child = std::make_unique<Node>();
    child->name = name;
    child->identity = identityOf(status);
    child->depth = parent->depth + 1;
    if (const int error = open(child.get(), parent->fd(), status)) {
        fail(error, parent, name);
        return nullptr;
    }
    child->parent = parent;
    parent->holds.fetch_add(1, std::memory_order_relaxed);
    return child.release();
}

// Opened by name, it must still be the folder `status` describes. The removal grants the owner what
// deletion needs, as the ordered walk does; reading grants nothing, and a folder its owner cannot
// read is left to the ordered walk.
int ThreadedRemoval::open(Node* node, int parentFd, const struct statx& status)
{
    const Need need = m_phase == Phase::Remove ? Need::Removal : Need::Looking;
    if (const int error = openFolder(parentFd, node->name.c_str(), node->identity, need, node->folder))
        return error;
    if (m_phase == Phase::Plan)
        node->access = m_foresight->accessOf(node->fd(), status, true);
    return 0;
}

// Whether the folder and every one above it, up to the listed one, are still where the listing
// found them: a folder moved out of the tree is no longer the line's to empty.
bool ThreadedRemoval::inPlace(const Node* node)
{
    for (const Node* at = node; at; at = at->parent) {
        const int holder = at->parent ? at->parent->fd() : m_holderFd;
        if (const int error = checkInPlace(holder, at->name.c_str(), at->identity)) {
            fail(isShortage(error) ? error : ESTALE, node, nullptr);
            return false;
        }
    }
    return true;
}

void ThreadedRemoval::handleFiles(Node* node, const std::string& files)
{
    if (m_phase == Phase::Count) {
        flush(std::uint64_t(std::count(files.begin(), files.end(), '\0')), 0);
        return;
    }
    std::uint64_t done = 0;
    forEachName(files, [&](const char* name) {
        if (halted() || m_stop.load(std::memory_order_relaxed))
            return false;
        if (m_phase == Phase::Remove) {
            if (::unlinkat(node->fd(), name, 0) != 0 && errno != ENOENT) {
                fail(errno, node, name);
                return false;
            }
        } else {
            struct statx status
            {
            };
            if (!statAt(node->fd(), name, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, status)) {
                if (errno == ENOENT)
                    return true;
                fail(errno, node, name);
                return false;
            }
            // A folder in a file's place is something the plan did not read: the ordered walk will.
            if (S_ISDIR(status.stx_mode)) {
                fail(EISDIR, node, name);
                return false;
            }
            if (const int refusal =
                    m_foresight->refusal(node->access, status, isMountRoot(status, node->identity))) {
                fail(refusal, node, name);
                return false;
            }
        }
        if (++done == progressStep) {
            flush(done, 0);
            done = 0;
        }
        return true;
    });
    flush(done, 0);
}

void ThreadedRemoval::flush(std::uint64_t files, std::uint64_t folders)
{
    if (m_phase != Phase::Remove) {
        // Counting ends as soon as the tree proves big enough.
        const std::uint64_t entries =
            m_entries.fetch_add(files + folders, std::memory_order_relaxed) + files + folders;
        if (m_phase == Phase::Count && entries >= m_limits.threadedFrom)
            m_halted.store(true, std::memory_order_relaxed);
        if (m_phase == Phase::Plan && m_limits.read)
            m_limits.read->fetch_add(files + folders, std::memory_order_relaxed);
        return;
    }
    if (files != 0)
        m_files.fetch_add(files, std::memory_order_relaxed);
    if (folders != 0)
        m_folders.fetch_add(folders, std::memory_order_relaxed);
    m_removed.fetch_add(files + folders, std::memory_order_relaxed);
}

// The last hold of a folder removes it (or, planning, after a stop or a failure, only closes it)
// and lets go of its hold on the folder above.
void ThreadedRemoval::release(Node* node)
{
    while (node && node->holds.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        Node* parent = node->parent;
        if (m_phase == Phase::Remove && !halted() && !m_stop.load(std::memory_order_relaxed)) {
            const int holder = parent ? parent->fd() : m_holderFd;
            // What is in the folder's place now, if it was moved away, was never listed.
            if (const int error = checkInPlace(holder, node->name.c_str(), node->identity)) {
                fail(isShortage(error) ? error : ESTALE, node, nullptr);
            } else if (::unlinkat(holder, node->name.c_str(), AT_REMOVEDIR) == 0) {
                node->folder.removed();
                flush(0, 1);
                if (!parent)
                    m_rootGone = true;
            } else if (errno == ENOTEMPTY && node->listings < relistings) {
                ++node->listings;
                node->holds.store(1, std::memory_order_relaxed);
                if (::lseek(node->fd(), 0, SEEK_SET) == 0) {
                    list(node);
                    return;
                }
                fail(errno, node, nullptr);
            } else {
                fail(errno, node, nullptr);
            }
        }
        // A folder that stays is given back the rights its owner gave it as it is closed.
        delete node;
        node = parent;
    }
}

void ThreadedRemoval::fail(int error, const Node* node, const char* name, bool listing)
{
    std::lock_guard lock(m_mutex);
    m_halted.store(true, std::memory_order_relaxed);
    if (m_failed)
        return;
    m_failed = true;
    m_error = error;
    m_listingFailed = listing;
    // The entry's path from the listed folder, as the ordered walk tells where it stopped.
    try {
        std::string path = name ? std::string(name) : std::string();
        for (const Node* at = node; at && at->parent; at = at->parent)
            path = at->name + (path.empty() ? "" : "/") + path;
        m_stays = path.empty() ? std::string(".") : path;
    } catch (const std::bad_alloc&) {
        m_stays.clear(); // short of memory: the failure is still told, without its place
    }
}

} // namespace deletion
