// What the deletion run and its survey share inside the core: system calls as both make them, and
// where a listed line leads. Not for use outside DeletionEngine.
#pragma once

#include "core/base/FileDescriptor.h"
#include "core/deletion/DeletionEngine.h"
#include "core/deletion/internal/FolderStep.h"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <optional>
#include <string>
#include <string_view>
#include <sys/stat.h>

namespace deletion {

// O_NONBLOCK keeps a FIFO swapped in for a folder from blocking the open; O_DIRECTORY refuses it anyway.
constexpr int openFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
constexpr unsigned statxFields =
    STATX_TYPE | STATX_MODE | STATX_INO | STATX_MNT_ID | STATX_SIZE | STATX_UID | STATX_NLINK | STATX_BLOCKS;

inline bool statAt(int dirFd, const char* name, int flags, struct statx& out)
{
    return ::statx(dirFd, name, flags | AT_STATX_SYNC_AS_STAT, statxFields, &out) == 0;
}

inline bool statFd(int fd, struct statx& out)
{
    return statAt(fd, "", AT_EMPTY_PATH, out);
}

inline bool isDotOrDotDot(const char* name)
{
    return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

// Each entry of one getdents64() read but "." and "..", until `each` returns false.
template <typename Each> void forEachEntry(const char* buffer, ssize_t length, Each each)
{
    for (ssize_t offset = 0; offset < length;) {
        const auto* entry = reinterpret_cast<const struct dirent64*>(buffer + offset);
        offset += entry->d_reclen;
        if (!isDotOrDotDot(entry->d_name) && !each(*entry))
            return;
    }
}

// Whether a listed entry is a folder, in `folder`, looked at only where the listing does not say.
// 0, or the errno of the look when the entry could not be looked at.
inline int isFolderEntry(int folderFd, const struct dirent64& entry, bool& folder)
{
    if (entry.d_type != DT_UNKNOWN) {
        folder = entry.d_type == DT_DIR;
        return 0;
    }
    struct stat status
    {
    };
    if (::fstatat(folderFd, entry.d_name, &status, AT_SYMLINK_NOFOLLOW) != 0)
        return errno;
    folder = S_ISDIR(status.st_mode);
    return 0;
}

} // namespace deletion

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
