// Stands in for the updater where a test needs only its processes: it starts one process, as the
// updater starts its browser's, and both wait until they are ended. With "refuse" it then ignores
// the hold's signal, as the updater does while it shows a box; the process it started does not. With
// "exit N" it ends at once with the status N, as an updater tells the outcome of its check.
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

int main(int argc, char** argv)
{
    if (argc > 2 && std::strcmp(argv[1], "exit") == 0)
        return std::atoi(argv[2]);
    if (::fork() == 0) {
        for (;;)
            ::pause();
    }
    if (argc > 1 && std::strcmp(argv[1], "refuse") == 0)
        ::signal(SIGTSTP, SIG_IGN);
    for (;;)
        ::pause();
}
