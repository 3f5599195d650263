#include "core/deletion/internal/ThreadedRemoval.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <system_error>

namespace deletion {

namespace {

// Large enough that a folder of many files is read in few calls, small enough to hold one per thread.
constexpr std::size_t listingBufferSize = 32 * 1024;
// Progress is told in steps this size, so threads do not queue on one counter for every entry.
constexpr std::uint64_t progressStep = 64;
// A folder found not empty at its removal (something was created in it meanwhile, or its listing
// missed an entry) is listed again this many times before the line fails.
constexpr std::uint8_t relistings = 2;
// Memory set aside for each thread of a removal: what one listing in hand holds, twice over.
constexpr std::size_t spareMemoryPerThread = 2 * listingBufferSize;

// The calling thread's listing buffer, one of the removal's.
thread_local char* listingBuffer = nullptr;

// One of the handles set aside given up, which frees what it holds; false when none is left.
template <typename Handles> bool giveUpOne(std::mutex& mutex, Handles& handles)
{
    std::lock_guard lock(mutex);
    if (handles.empty())
        return false;
    handles.pop_back();
    return true;
}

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
    Place place() const { return {fd(), identity, access}; }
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
    giveUpSetAside();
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
    m_powers = Powers::ofThisProcess();
    begin(Phase::Plan, holderFd, name, status);
    if (m_stop.load(std::memory_order_relaxed))
        return Verdict::Stopped;
    if (m_listingFailed)
        return Verdict::Failed;
    return halted() ? Verdict::Ordered : Verdict::Threaded;
}

ThreadedRemoval::Outcome ThreadedRemoval::remove(int holderFd, const char* name, const struct statx& status)
{
    if (const int error = setAside(holderFd)) {
        // Nothing is removed yet: the line is all the ordered walk's.
        giveUpSetAside();
        m_threadsRun = 0;
        fail(error, nullptr, ".");
        return Outcome::Unfinished;
    }
    begin(Phase::Remove, holderFd, name, status);
    giveUpSetAside();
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
        const std::size_t threads = phase == Phase::Count ? 1 : std::max(1U, m_limits.threads);
        while (m_buffers.size() < threads)
            m_buffers.push_back(std::make_unique_for_overwrite<char[]>(listingBufferSize));
        root = std::make_unique<Node>();
        root->name = name;
    } catch (const std::bad_alloc&) {
        fail(ENOMEM, nullptr, ".");
        return;
    }
    root->identity = identityOf(status);
    if (const int error = openListed(root.get(), holderFd, status)) {
        if (phase == Phase::Remove && goneBeforeItsWalk(error))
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
    work(0);
    finish();
}

// Every descriptor the removal may hold at once, and memory for each thread's listing in hand.
int ThreadedRemoval::setAside(int holderFd)
{
    try {
        m_spareDescriptors.reserve(m_limits.descriptors);
        m_spareMemory.reserve(m_limits.threads);
        while (m_spareDescriptors.size() < m_limits.descriptors) {
            FileDescriptor spare;
            if (const int error = spareDescriptor(spare, holderFd))
                return error;
            m_spareDescriptors.push_back(std::move(spare));
        }
        while (m_spareMemory.size() < std::max(1U, m_limits.threads)) {
            // Written, so that the pages are really the process's and not only promised.
            auto memory = std::make_unique_for_overwrite<char[]>(spareMemoryPerThread);
            std::memset(memory.get(), 1, spareMemoryPerThread);
            m_spareMemory.push_back(std::move(memory));
        }
    } catch (const std::bad_alloc&) {
        return ENOMEM;
    }
    return 0;
}

void ThreadedRemoval::giveUpSetAside()
{
    std::lock_guard lock(m_setAsideMutex);
    m_spareDescriptors.clear();
    m_spareMemory.clear();
}

bool ThreadedRemoval::giveUpDescriptor()
{
    return giveUpOne(m_setAsideMutex, m_spareDescriptors);
}

bool ThreadedRemoval::giveUpMemory()
{
    return giveUpOne(m_setAsideMutex, m_spareMemory);
}

template <typename Step> void ThreadedRemoval::withMemory(Step step)
{
    try {
        step();
        return;
    } catch (const std::bad_alloc&) {
        if (!giveUpMemory())
            throw;
    }
    step();
}

void ThreadedRemoval::startHelpers()
{
    if (m_helpersStarted.exchange(true))
        return;
    // A system that refuses another thread (a limit on tasks, no memory for a stack) leaves the
    // work to the threads already running, down to this one alone.
    for (unsigned i = 1; i < m_limits.threads; ++i) {
        try {
            m_helpers.emplace_back([this, i] { work(i); });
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
void ThreadedRemoval::work(std::size_t slot)
{
    listingBuffer = m_buffers[slot].get();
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
        // A push that runs out of memory leaves the task as it was, for the second try.
        Task task{node, std::move(files)};
        withMemory([&] { m_tasks.push_back(std::move(task)); });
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
    std::string folders;
    std::string files;
    while (!halted() && !m_stop.load(std::memory_order_relaxed) && readBatch(node, folders, files)) {
        if (!files.empty() && !offer(node, files)) {
            handleFiles(node, files);
            files.clear();
        }
    }
    enterFolders(node, folders);
}

// One part of the node's listing, its names added to `folders` and `files`; false once the listing
// is read, or it failed.
bool ThreadedRemoval::readBatch(Node* node, std::string& folders, std::string& files)
{
    char* const buffer = listingBuffer;
    std::size_t length = 0;
    if (const int error = readListing(node->fd(), buffer, listingBufferSize, length)) {
        fail(error, node, nullptr, true);
        return false;
    }
    // Only what was read while the folder was in the listed tree is removed.
    if (length == 0 || (m_phase == Phase::Remove && !inPlace(node)))
        return false;
    forEachEntry(buffer, length, [&](const struct dirent64& entry) {
        bool folder = false;
        // An entry that cannot be looked at could not be removed either.
        if (const int error = isFolderEntry(node->fd(), entry, folder)) {
            if (error == ENOENT)
                return true;
            fail(error, node, entry.d_name);
            return false;
        }
        std::string& names = folder ? folders : files;
        withMemory([&] { names.append(entry.d_name, std::strlen(entry.d_name) + 1); });
        return true;
    });
    return true;
}

void ThreadedRemoval::enterFolders(Node* node, const std::string& folders)
{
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
    if (parent->depth + 1 > m_depthLimit) {
        fail(EMFILE, parent, name);
        return nullptr;
    }
    std::unique_ptr<Node> child;
    withMemory([&] {
        child = std::make_unique<Node>();
        child->name = name;
    });
    // Planning, a folder is opened only to be read; removing, the owner is granted what deletion
    // needs, and a shortage is met with what was set aside.
    const Need need = m_phase == Phase::Remove ? Need::Removal : Need::Looking;
    Child entered;
    int error = enterChild(parent->place(), name, need, entered,
                           [this] { return m_phase == Phase::Remove && giveUpDescriptor(); });
    // Gone since the listing: nothing left to remove, and nothing the plan needs to know.
    if (error == ENOENT)
        return nullptr;
    if (m_phase != Phase::Remove && S_ISDIR(entered.status.stx_mode))
        flush(0, 1);
    if (m_phase == Phase::Plan && (error == 0 || entered.mountRoot))
        error = foreseenAnswer(parent->access, entered.status, entered.mountRoot, m_powers);
    if (error != 0) {
        fail(error, parent, name);
        return nullptr;
    }
    child->folder = std::move(entered.folder);
    child->identity = entered.identity;
    child->depth = parent->depth + 1;
    if (m_phase == Phase::Plan)
        child->access = accessOf(child->fd(), entered.status, true, m_powers);
    child->parent = parent;
    parent->holds.fetch_add(1, std::memory_order_relaxed);
    return child.release();
}

// The listed folder, opened by name, must still be the folder `status` describes. The removal grants
// the owner what deletion needs, as the ordered walk does; reading grants nothing, and a folder its
// owner cannot read is left to the ordered walk.
int ThreadedRemoval::openListed(Node* root, int holderFd, const struct statx& status)
{
    const Need need = m_phase == Phase::Remove ? Need::Removal : Need::Looking;
    const int error = untilSupplied(
        [&] { return openFolder(holderFd, root->name.c_str(), root->identity, need, root->folder); },
        [this] { return m_phase == Phase::Remove && giveUpDescriptor(); });
    if (error == 0 && m_phase == Phase::Plan)
        root->access = accessOf(root->fd(), status, true, m_powers);
    return error;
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
    const Powers* foresee = m_phase == Phase::Plan ? &m_powers : nullptr;
    const Place place = node->place();
    std::uint64_t done = 0;
    forEachName(files, [&](const char* name) {
        if (halted() || m_stop.load(std::memory_order_relaxed))
            return false;
        struct statx status; // filled where the file is looked at
        int error = 0;
        switch (removeFile(place, name, foresee, status, error)) {
        case FileStep::Removed:
            break;
        case FileStep::Gone:
            return true;
        case FileStep::FolderInItsPlace:
            // Removing, the folder's own removal finds it and lists the folder again. A plan has
            // not read it, so it cannot promise it: the ordered walk takes the line.
            if (foresee)
                fail(EISDIR, node, name);
            return !foresee;
        case FileStep::Stays:
            fail(error, node, name);
            return false;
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
        if (m_phase == Phase::Remove && !halted() && !m_stop.load(std::memory_order_relaxed) &&
            !removeFolderOf(node))
            return;
        // A folder that stays is given back the rights its owner gave it as it is closed.
        const std::unique_ptr<Node> last(node);
        node = node->parent;
    }
}

bool ThreadedRemoval::removeFolderOf(Node* node)
{
    const Place holder{node->parent ? node->parent->fd() : m_holderFd, {}, {}};
    // What is in the folder's place now, if it was moved away, was never listed.
    int error = checkInPlace(holder.fd, node->name.c_str(), node->identity);
    if (error != 0) {
        fail(isShortage(error) ? error : ESTALE, node, nullptr);
    } else if ((error = removeOrForesee(holder, node->name.c_str(), true, nullptr, nullptr)) == 0) {
        node->folder.removed();
        flush(0, 1);
        if (!node->parent)
            m_rootGone = true;
    } else if (error == ENOTEMPTY && node->listings < relistings) {
        ++node->listings;
        node->holds.store(1, std::memory_order_relaxed);
        if ((error = rewindListing(node->fd())) == 0) {
            list(node);
            return false;
        }
        fail(error, node, nullptr);
    } else {
        fail(error, node, nullptr);
    }
    return true;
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
