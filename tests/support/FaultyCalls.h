// The deletion tests' hold on the C library: a stop asked for from inside a run, after so many
// looks or unlinks, and one system call made to fail as a damaged disk, a full process table or a
// spent memory limit makes it fail. The replacements themselves are in FaultyCalls.cpp.
#pragma once

#include <atomic>
#include <string>
#include <thread>

class DeletionEngine;

// ThreadSanitizer's runtime defines operator new for good, and cannot stand aside for another one:
// under it, memory does not run out on request.
#if defined(__SANITIZE_THREAD__)
#define DQ_MEMORY_FAULTS 0
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define DQ_MEMORY_FAULTS 0
#endif
#endif
#ifndef DQ_MEMORY_FAULTS
#define DQ_MEMORY_FAULTS 1
#endif

// Set by a test that wants a stop from inside a threaded run: after so many more entries are looked
// at (as a plan does) or unlinked, by whichever thread, that thread asks the engine to stop.
extern std::atomic<DeletionEngine*> stopping;
extern std::atomic<int> looksBeforeStop;
extern std::atomic<int> unlinksBeforeStop;

// One system call made to fail, the way a damaged disk, a full process table or a spent memory
// limit makes it fail: which call, from when, on which folder or name, and with what error.
enum class Faulty
{
    Nothing,
    Listing,    // getdents64 starting a listing of `faultAt`
    Thread,     // pthread_create, after `faultAfter` more threads were started
    FolderOpen, // openat of a folder to walk, after `faultAfter` more opens
    WayOpen,    // openat of a folder on the way to the line (O_PATH), after `faultAfter` more opens
    Memory,     // operator new in any thread but the test's own, after `faultAfter` more
    Unlink,     // unlinkat of a file named as the last component of `faultAt`
    // unlinkat of that file finding an empty folder put in its place since it was listed
    FolderInPlace,
    Duplicate, // fcntl duplicating a descriptor, after `faultAfter` more
    // operator new in the thread `memoryThread`, after `faultAfter` more: the test's own, which runs
    // the engine and its ordered walk, unless a listing named another
    ThreadMemory,
    // getdents64 reading the first part of a listing of `faultAt`, then memory running out, as
    // ThreadMemory, in the thread that read it
    ListingThenMemory
};

extern std::atomic<Faulty> faulty;
extern std::atomic<int> faultAfter;
extern std::atomic<int> faultError;
extern std::atomic<int> faultsMade;
extern std::string faultAt; // set before arming
extern std::thread::id testThread;
extern std::atomic<std::thread::id> memoryThread;

void disarmFault();
