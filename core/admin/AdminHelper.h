// The administrator helper's whole work once it runs as root, apart from the process set-up its
// program does: who asked, what was asked, and the deletion of what that user saw, answered line by
// line. Kept here, with the descriptors and the engine handed in, so tests drive it without root.
#pragma once

#include "core/deletion/DeletionEngine.h"

#include <optional>
#include <string>
#include <sys/types.h>

namespace admin {

enum HelperStatus
{
    AllDeleted = 0,
    SomeFailed = 1,
    BadRequest = 2, // nothing deleted: the request was malformed or too big
    NoCaller = 3,   // nothing deleted: no user asked (no PKEXEC_UID), or the caller is gone
    Stopped = 4,    // the caller went away or closed the helper's input during the run
    // pkexec itself ends with 126 and 127 when the user is not authorised: the helper never does.
};

// The user pkexec says asked, from the value of PKEXEC_UID: decimal digits only.
std::optional<uid_t> askingUser(const char* pkexecUid);

// Reads the request from `in` (up to its "end" line), checks the caller, deletes each path for
// `user` with `engine` and writes one answer per path to `out`, then "end" or "end stopped". The
// run stops after the entry in hand as soon as `in` closes or reaches its end, or the caller is no
// longer this process's parent. Errors that end the helper are written to `errors`.
int runHelper(int in, int out, int errors, std::optional<uid_t> user, pid_t caller, DeletionEngine& engine);

} // namespace admin
