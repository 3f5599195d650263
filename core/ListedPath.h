// Where a list line leads, without touching it: the deletion run acts on this, and the fuzzer checks it.
#pragma once

#include "FileDescriptor.h"

#include <string>
#include <string_view>

// The folder that holds the line's last component, opened with O_PATH (no read permission needed),
// and that component's name.
struct ListedPath
{
    enum class Kind
    {
        Invalid,
        Root,
        Entry
    };
    Kind kind = Kind::Invalid;
    FileDescriptor parent;
    std::string name;
    bool mustBeFolder = false;
};

// "." and ".." are taken by name, as the line reads; links before the last component are followed.
// A relative line is taken from the current folder. cwdJoined is for the function's own retry.
ListedPath resolveListed(std::string_view path, bool cwdJoined = false);
