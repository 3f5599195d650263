// Makes the removal of any entry named "slow-..." take a while, as on a slow or network disk. Linked
// into a test, it stands before the C library's unlinkat(); built as a module, it is preloaded into
// a program with LD_PRELOAD.
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <unistd.h>

extern "C" int unlinkat(int folderFd, const char* name, int flags)
{
    using Unlinkat = int (*)(int, const char*, int);
    static const auto real = reinterpret_cast<Unlinkat>(::dlsym(RTLD_NEXT, "unlinkat"));
    static const long delayMs = [] {
        const char* set = std::getenv("DQ_SLOW_UNLINK_MS");
        return set ? std::atol(set) : 150L;
    }();
    const char* base = std::strrchr(name, '/');
    if (std::strncmp(base ? base + 1 : name, "slow-", 5) == 0)
        ::usleep(useconds_t(delayMs * 1000));
    return real(folderFd, name, flags);
}
