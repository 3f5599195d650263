// Where a listed line leads, as the deletion run and its survey find it. Not for use outside
// DeletionEngine.
#pragma once

#include "core/base/FileDescriptor.h"
#include "core/deletion/DeletionEngine.h"
#include "core/deletion/internal/FolderStep.h"

#include <optional>
#include <string>
#include <sys/stat.h>

// What a listed line names, found the one way both the run and its survey find it. Only a folder
// that may be walked is `Folder` without a `refusal`.
struct DeletionEngine::Located
{
    enum class Kind
    {
        Invalid,
        Missing, // nothing is there: invalid too, but passed over when missing lines are ignored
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
    // Refused, whatever the kind: a refusal of the path itself leaves it Folder (root, ".", "..")
    // or Invalid (a link on the way that is not followed).
    std::optional<ListedRefusal> refusal;
    std::string realPlace;
    std::optional<DeletionEngine::Survey::ForUser> refusedForUser; // Refused for the user it is taken for
};
