// Why a listed line is refused before anything of it is touched or looked into: decided here for
// every walk (in order, by threads, foreseen) and worded from this value alone.
#pragma once

#include "core/deletion/ProtectedFolders.h"

#include <optional>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <sys/types.h>

struct ListedRefusal
{
    enum class Reason
    {
        // The line's last component is "." or "..", which would name the folder it is read from
        // or the one above, as rm refuses them too.
        EndsInDot,
        Root,       // the file system's root
        MountRoot,  // the root of a mounted file system
        Protected,  // a protected folder: `protectedAs` says which and why
        ForeignLink // the way passes through a link of a user other than root and this one
    };
    Reason reason = Reason::Root;
    protection::Protected protectedAs;
    std::string link; // ForeignLink: the link, as the way reached it
    uid_t linkOwner = 0;
};

namespace listedRefusal {

inline ListedRefusal because(ListedRefusal::Reason reason)
{
    ListedRefusal refusal;
    refusal.reason = reason;
    return refusal;
}

// The refusal a line's spelling alone decides: `last` is its last component as written, and
// `namesRoot` says that nothing is left of it but "/".
std::optional<ListedRefusal> ofSpelling(std::string_view last, bool namesRoot);

// A link on the way may be followed only if root or this process's user owns it.
std::optional<ListedRefusal> ofLinkOnTheWay(const struct statx& link, std::string path);

// The refusal of the located entry, or nothing: `entry` is its status (links not followed) and
// `holder` that of the folder holding it.
std::optional<ListedRefusal> ofEntry(const struct statx& entry, const struct statx& holder,
                                     std::string_view name,
                                     const protection::ProtectedFolders& protectedFolders);

} // namespace listedRefusal
