// The cleaner's administrator helper: started by pkexec alone, it deletes, as root, the lines the
// user chose to retry, each only if it is still what the user saw and the way to it holds no link
// and no other user's folder. See core/admin/AdminHelper.h for the checks.
#include "core/admin/AdminHelper.h"
#include "core/deletion/DeletionEngine.h"

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <sys/prctl.h>
#include <unistd.h>

namespace {

std::atomic<DeletionEngine*> signalledEngine{nullptr};

extern "C" void onStop(int)
{
    if (DeletionEngine* engine = signalledEngine.load())
        engine->requestStop();
}

} // namespace

int main()
{
    // Taken first, so a caller that goes while this starts is seen as gone below.
    const pid_t caller = ::getppid();
    DeletionEngine engine;
    signalledEngine.store(&engine);
    struct sigaction action
    {
    };
    action.sa_handler = onStop;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    for (const int each : {SIGTERM, SIGINT, SIGHUP})
        ::sigaction(each, &action, nullptr);
    // A write to a caller that went away fails instead of ending the process mid-entry.
    ::signal(SIGPIPE, SIG_IGN);
    // The caller's death stops the run after the entry in hand.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    const int status = admin::runHelper(STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO,
                                        admin::askingUser(std::getenv("PKEXEC_UID")), caller, engine);
    signalledEngine.store(nullptr);
    return status;
}
