// Where a list line leads, without touching it: the deletion run acts on this, and the fuzzer checks it.
#pragma once

#include "core/base/FileDescriptor.h"
#include "core/deletion/ListedRefusal.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>

// The folder that holds the line's last component, opened with O_PATH (no read permission needed),
// and that component's name.
struct ListedPath
{
    enum class Kind
    {
        Invalid,
        Missing, // a folder on the way is not there (or is no folder)
        // Never resolved further: the file system's root, a line whose last component is "." or
        // "..", a way through another user's link. `refusal` says which.
        Refused,
        Entry
    };
    Kind kind = Kind::Invalid;
    FileDescriptor parent;
    std::string name;
    bool mustBeFolder = false;
    ListedRefusal refusal;
    // Where the entry really is, from "/", when the way to it went through a link; empty otherwise.
    std::string realPlace;
    // Invalid because a folder on the way could not be opened for a reason of its own or of the
    // process (no search right, no descriptor left): that errno, so the line can say why.
    int error = 0;
};

// "." and ".." are taken by name, as the line reads; links before the last component are followed,
// those of root and of this process's user only, with a ".." in a link's target taken where the
// link leads.
// A relative line is taken from the current folder; "~" and "~/..." at its start are the home
// folder (HOME, else the password database). cwdJoined is for the function's own retry. A folder
// on the way that `gone` says is gone makes the line Missing, as the dry run needs.
using ResolveCheck = std::function<bool(int folderFd, const char* name)>;
ListedPath resolveListed(std::string_view path, bool cwdJoined = false, const ResolveCheck& gone = {});

// The home folder as "~" names it; nothing when neither HOME nor the password database gives one.
std::optional<std::string> homeFolder();
