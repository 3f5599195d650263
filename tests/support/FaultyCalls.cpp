// The C library calls the deletion tests replace, standing before the C library's own in the test
// program: a stop can come at an exact point of a run shared by threads, and one call can fail as it
// would on a failing system; otherwise they only count and forward.
#include "tests/support/FaultyCalls.h"

#include "core/deletion/DeletionEngine.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <fcntl.h>
#include <new>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

std::atomic<DeletionEngine*> stopping{nullptr};
std::atomic<int> looksBeforeStop{-1};
std::atomic<int> unlinksBeforeStop{-1};
std::atomic<Faulty> faulty{Faulty::Nothing};
std::atomic<int> faultAfter{0};
std::atomic<int> faultError{0};
std::atomic<int> faultsMade{0};
std::string faultAt;
std::thread::id testThread;
std::atomic<std::thread::id> memoryThread;

namespace {

void countTowardsStop(std::atomic<int>& left)
{
    DeletionEngine* engine = stopping.load();
    if (engine && left.fetch_sub(1) == 1)
        engine->requestStop();
}

// Whether this call is the one to fail; each fault is made once.
bool faultNow(Faulty call)
{
    if (faulty.load(std::memory_order_relaxed) != call || faultAfter.fetch_sub(1) != 0)
        return false;
    faulty = Faulty::Nothing;
    ++faultsMade;
    return true;
}

// The next definition of a replaced call: a sanitizer's, where one stands between this program and
// the C library, else the C library's.
template <typename Function> Function nextDefinition(const char* name)
{
    const std::string wrapped = std::string("__interceptor_") + name;
    if (void* sanitizer = ::dlsym(RTLD_DEFAULT, wrapped.c_str()))
        return reinterpret_cast<Function>(sanitizer);
    return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}

std::string folderOfDescriptor(int fd)
{
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    char target[4096];
    const ssize_t length = ::readlink(link, target, sizeof target);
    return length > 0 ? std::string(target, std::size_t(length)) : std::string();
}

} // namespace

void disarmFault()
{
    faulty = Faulty::Nothing;
    faultAfter = 0;
    faultsMade = 0;
}

extern "C" int statx(int folderFd, const char* name, int flags, unsigned int mask, struct statx* status)
{
    using Statx = int (*)(int, const char*, int, unsigned int, struct statx*);
    static const auto real = nextDefinition<Statx>("statx");
    const int result = real(folderFd, name, flags, mask, status);
    countTowardsStop(looksBeforeStop);
    return result;
}

extern "C" int unlinkat(int folderFd, const char* name, int flags)
{
    using Unlinkat = int (*)(int, const char*, int);
    static const auto real = nextDefinition<Unlinkat>("unlinkat");
    const Faulty armed = faulty.load(std::memory_order_relaxed);
    const bool named = flags == 0 && (armed == Faulty::Unlink || armed == Faulty::FolderInPlace) &&
                       faultAt.substr(faultAt.rfind('/') + 1) == name;
    if (named && faultNow(Faulty::Unlink)) {
        errno = faultError;
        return -1;
    }
    if (named && faultNow(Faulty::FolderInPlace) &&
        (real(folderFd, name, 0) != 0 || ::mkdirat(folderFd, name, 0700) != 0))
        std::abort(); // the fixture could not be changed: nothing the test says would hold
    const int result = real(folderFd, name, flags);
    if (result == 0)
        countTowardsStop(unlinksBeforeStop);
    return result;
}

extern "C" ssize_t getdents64(int fd, void* buffer, size_t length)
{
    using Getdents = ssize_t (*)(int, void*, size_t);
    static const auto real = nextDefinition<Getdents>("getdents64");
    // A listing starts where the folder's position is 0.
    const Faulty armed = faulty.load(std::memory_order_relaxed);
    const bool starting = (armed == Faulty::Listing || armed == Faulty::ListingThenMemory) &&
                          ::lseek(fd, 0, SEEK_CUR) == 0 && folderOfDescriptor(fd) == faultAt;
    if (starting && armed == Faulty::Listing && faultNow(Faulty::Listing)) {
        errno = faultError;
        return -1;
    }
    const ssize_t read = real(fd, buffer, length);
    if (starting && armed == Faulty::ListingThenMemory && read > 0) {
        memoryThread = std::this_thread::get_id();
        Faulty listing = Faulty::ListingThenMemory;
        faulty.compare_exchange_strong(listing, Faulty::ThreadMemory);
    }
    return read;
}

extern "C" int openat(int folderFd, const char* name, int flags, ...)
{
    using Openat = int (*)(int, const char*, int, ...);
    static const auto real = nextDefinition<Openat>("openat");
    mode_t mode = 0;
    if (flags & (O_CREAT | O_TMPFILE)) {
        va_list arguments;
        va_start(arguments, flags);
        mode = va_arg(arguments, mode_t);
        va_end(arguments);
    }
    if ((flags & O_DIRECTORY) && faultNow((flags & O_PATH) ? Faulty::WayOpen : Faulty::FolderOpen)) {
        errno = faultError;
        return -1;
    }
    return real(folderFd, name, flags, mode);
}

extern "C" int fcntl(int fd, int command, ...)
{
    using Fcntl = int (*)(int, int, ...);
    static const auto real = nextDefinition<Fcntl>("fcntl");
    // The C library reads the one argument there may be as a pointer, whatever the command.
    va_list arguments;
    va_start(arguments, command);
    void* argument = va_arg(arguments, void*);
    va_end(arguments);
    if ((command == F_DUPFD || command == F_DUPFD_CLOEXEC) && faultNow(Faulty::Duplicate)) {
        errno = faultError;
        return -1;
    }
    return real(fd, command, argument);
}

extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attributes, void* (*start)(void*),
                              void* argument)
{
    using Create = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
    static const auto real = nextDefinition<Create>("pthread_create");
    if (faulty.load(std::memory_order_relaxed) == Faulty::Thread && faultAfter.load() <= 0) {
        // Refused from then on, as a process at its limit of tasks is.
        ++faultsMade;
        return faultError;
    }
    if (faulty.load(std::memory_order_relaxed) == Faulty::Thread)
        --faultAfter;
    return real(thread, attributes, start, argument);
}

#if DQ_MEMORY_FAULTS
// Memory runs out for one allocation of a thread of the engine's: a helper thread, the test's own
// thread being spared as it checks what happened, or one thread named while the engine runs in it.
void* operator new(std::size_t size)
{
    const Faulty armed = faulty.load(std::memory_order_relaxed);
    const std::thread::id self = std::this_thread::get_id();
    if ((armed == Faulty::Memory && self != testThread && faultNow(Faulty::Memory)) ||
        (armed == Faulty::ThreadMemory && self == memoryThread.load() && faultNow(Faulty::ThreadMemory)))
        throw std::bad_alloc();
    if (void* memory = std::malloc(size ? size : 1))
        return memory;
    throw std::bad_alloc();
}

void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    return std::malloc(size ? size : 1);
}

void operator delete(void* memory) noexcept
{
    std::free(memory);
}

void operator delete(void* memory, std::size_t) noexcept
{
    std::free(memory);
}

void operator delete(void* memory, const std::nothrow_t&) noexcept
{
    std::free(memory);
}
#endif
