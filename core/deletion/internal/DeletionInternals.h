// Where a listed line leads, as the deletion run and its survey find it. Not for use outside
// DeletionEngine.
#pragma once

#include "core/base/FileDescriptor.h"
#include "core/deletion/DeletionEngine.h"
#include "core/deletion/internal/FolderStep.h"

#include <string>
#include <sys/stat.h>

// What a listed line names, found the one way both the run and its survey find it. Only a folder
// that may be walked is `Folder`: the file system's root and a mount root are `Refused`.
struct DeletionEngine::Located
{
    enum class Kind
    {
        Invalid,
        Missing, // nothing is there: invalid too, but passed over when missing lines are ignored
        Refused,
        Link,
        File,
        Folder
    };
    Kind kind = Kind::Invalid;
    FileDescriptor parent; // the folder holding the entry, opened without needing read permission
    std::string name;
    struct statx status
    {
    }; // of the entry itself, links not followed
    bool linkToFolder = false;
    deletion::Identity identity; // of a folder
    int error = 0;               // Invalid: why the entry could not be reached, where the system said
};
