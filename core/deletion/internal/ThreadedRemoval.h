// A listed folder removed by several threads at once. Threads cannot keep the ordered walk's
// promise about what stays after a failure (everything listed before the entry that stays), so
// only a tree that a plan, made just before, finds removable entry by entry is given to them.
#pragma once

#include "core/deletion/internal/FolderStep.h"

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace deletion {

class ThreadedRemoval
{
public:
    struct Limits
    {
        unsigned threads = 1;
        std::size_t descriptors = 1;    // the most the walk may hold open at once
        std::uint64_t threadedFrom = 0; // the entries a tree must hold before threads are worth it
        std::atomic<std::uint64_t>* read =
            nullptr; // counts the entries the plan reads, for a progress display
    };

    ThreadedRemoval(const Limits& limits, const std::atomic<bool>& stop, std::atomic<std::uint64_t>& removed);
    ~ThreadedRemoval();
    ThreadedRemoval(const ThreadedRemoval&) = delete;
    ThreadedRemoval& operator=(const ThreadedRemoval&) = delete;

    enum class Verdict
    {
        Threaded, // every entry removable as the tree is now, and enough of them
        Ordered,  // something stays, or cannot be known, or the tree is small or too deep
        Failed,   // a listing could not be read: the line fails with nothing removed
        Stopped
    };

    // Reads the tree under `name` in the folder `holderFd`, whose status is `status`, removing and changing
    // nothing, with the same checks of identity, links and mounts as a removal.
    Verdict plan(int holderFd, const char* name, const struct statx& status);

    enum class Outcome
    {
        Removed,
        Failed, // on a failure the plan did not foresee: error() and stays() tell it
        // A shortage of descriptors or memory stopped the threads before any failure: before the
        // first removal when what the removal needs could not be set aside (no thread ran then),
        // otherwise only once what was set aside was spent.
        Unfinished,
        Stopped
    };

    // Removes the tree and the listed folder itself. What the removal may need at once, descriptors
    // and memory, is set aside before its first unlink and given up a piece at a time when the
    // system runs short, so that a shortage met once part of the tree is gone is got over there.
    Outcome remove(int holderFd, const char* name, const struct statx& status);

    std::uint64_t files() const { return m_files.load(std::memory_order_relaxed); }
    std::uint64_t folders() const { return m_folders.load(std::memory_order_relaxed); }
    // The failure's errno, and its entry relative to the listed folder.
    int error() const { return m_error; }
    const std::string& stays() const { return m_stays; }
    // The threads the last phase ran with, the calling one included: fewer than asked for when
    // the system refused to start more, none when the removal could not set aside what it needs.
    unsigned threadsRun() const { return m_threadsRun; }

private:
    struct Node;
    struct Task
    {
        Node* node = nullptr;
        std::string files; // names each ended by a NUL; empty: the node's folder is to be listed
    };
    enum class Phase
    {
        Count, // only how many entries, up to the number that makes threads worth it
        Plan,
        Remove
    };

    void begin(Phase phase, int holderFd, const char* name, const struct statx& status);
    int openListed(Node* root, int holderFd, const struct statx& status);
    bool inPlace(const Node* node);
    void startHelpers();
    void work(std::size_t slot);
    int setAside(int holderFd);
    void giveUpSetAside();
    bool giveUpDescriptor();
    bool giveUpMemory();
    // Runs `step`; if memory runs out, once more after giving up memory set aside.
    template <typename Step> void withMemory(Step step);
    void run(Task& task);
    void list(Node* node);
    Node* openChild(Node* parent, const char* name);
    void handleFiles(Node* node, const std::string& files);
    bool offer(Node* node, std::string& files);
    void release(Node* node);
    // The node's folder removed, or listed again when something was made in it meanwhile; false
    // when it was listed again and this hold is not the last any more.
    bool removeFolderOf(Node* node);
    void listBatches(Node* node);
    bool readBatch(Node* node, std::string& folders, std::string& files);
    void enterFolders(Node* node, const std::string& folders);
    void fail(int error, const Node* node, const char* name, bool listing = false);
    bool halted() const { return m_halted.load(std::memory_order_relaxed); }
    void flush(std::uint64_t files, std::uint64_t folders);
    void finish();

    const Limits m_limits;
    const std::atomic<bool>& m_stop;
    std::atomic<std::uint64_t>& m_removed;
    Powers m_powers; // planning only
    Phase m_phase = Phase::Plan;
    int m_holderFd = -1;
    std::uint32_t m_depthLimit = 0;

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<Task> m_tasks;
    std::size_t m_busy = 0;
    std::atomic<std::size_t> m_waiting{0};
    std::vector<std::thread> m_helpers;
    // One listing buffer for each thread, taken before any thread starts.
    std::vector<std::unique_ptr<char[]>> m_buffers;
    std::mutex m_setAsideMutex;
    std::vector<FileDescriptor> m_spareDescriptors;
    std::vector<std::unique_ptr<char[]>> m_spareMemory;
    std::atomic<bool> m_helpersStarted{false};

    std::atomic<bool> m_halted{false};
    bool m_failed = false; // under m_mutex, as the failure's details
    bool m_listingFailed = false;
    int m_error = 0;
    unsigned m_threadsRun = 1;
    std::string m_stays;
    std::atomic<bool> m_rootGone{false};
    std::atomic<std::uint64_t> m_entries{0};
    std::atomic<std::uint64_t> m_files{0};
    std::atomic<std::uint64_t> m_folders{0};
};

} // namespace deletion
