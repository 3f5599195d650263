// One step on one folder, as every walk of the deletion core takes it: a folder opened only if it is
// still the one its parent listed (no link followed, same device, inode and mount), a mount root
// never entered, the owner's rights granted where a run grants them and given back when the walk
// leaves, an entry removed, or its removal foreseen. Errors come back as values, never through errno:
// the system calls the walks make go through here.
#pragma once

#include "core/base/FileDescriptor.h"

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <dirent.h>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <sys/types.h>
#include <utility>

namespace deletion {

// A file or folder by device and inode, whichever mount it is seen through: what the dry run
// remembers gone.
struct Key
{
    dev_t device = 0;
    ino_t inode = 0;
    bool operator==(const Key&) const = default;
};

// A folder as a walk opens it: its key and the mount it was listed on, checked again wherever it is
// opened, since a bind mount shows the same folder under another mount.
struct Identity : Key
{
    std::uint64_t mount = 0;
    bool operator==(const Identity&) const = default;
};

Identity identityOf(const struct statx& status);
Key keyOf(const struct statx& status);

// What a look asks of every entry.
constexpr unsigned lookedFields =
    STATX_TYPE | STATX_MODE | STATX_INO | STATX_MNT_ID | STATX_SIZE | STATX_UID | STATX_NLINK | STATX_BLOCKS;

// What the walks look at, without following a link or setting off an automount: 0 or the errno.
// Taken for every entry of a dry run, so it costs no call of its own.
inline int lookAt(int folderFd, const char* name, struct statx& status)
{
    return ::statx(folderFd, name, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT | AT_STATX_SYNC_AS_STAT,
                   lookedFields, &status) == 0
               ? 0
               : errno;
}
// The open descriptor itself.
int lookAt(int fd, struct statx& status);
// Through a link, to what it leads to.
int lookThrough(int folderFd, const char* name, struct statx& status);

// The next part of the listing of the folder open as `fd`, into `buffer`: 0 or the errno, with
// `length` 0 once the listing is read.
int readListing(int fd, char* buffer, std::size_t size, std::size_t& length);
// The listing read again from its first entry.
int rewindListing(int fd);

// Each entry of one part of a listing but "." and "..", until `each` returns false.
template <typename Each> void forEachEntry(const char* buffer, std::size_t length, Each each)
{
    for (std::size_t offset = 0; offset < length;) {
        const auto* entry = reinterpret_cast<const struct dirent64*>(buffer + offset);
        offset += entry->d_reclen;
        const char* name = entry->d_name;
        const bool dots = name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
        if (!dots && !each(*entry))
            return;
    }
}

// Whether a listed entry is a folder, in `folder`, looked at only where the listing does not say.
// 0, or the errno of the look when the entry could not be looked at.
int isFolderEntry(int folderFd, const struct dirent64& entry, bool& folder);

// A descriptor set aside, so that a shortage met later can be got over by giving it up: `like`
// duplicated, or the root opened as a path when none is given. 0 or the errno.
int spareDescriptor(FileDescriptor& spare, int like = -1);

// Whether entries may be removed from a folder, as the kernel would answer for each of them before
// looking at the entry itself: `denied` is 0 or the errno it would give. Only the dry run and the
// threads' plan, which foresee removals, fill it.
struct FolderAccess
{
    int denied = 0;
    bool sticky = false;
    uid_t owner = 0;
};

// What this process may do beyond a folder's permission bits, as foreseeing needs to know it.
struct Powers
{
    uid_t user = 0;
    bool owner = false; // CAP_FOWNER: the owner's rights everywhere, and the sticky rule waived
    static Powers ofThisProcess();
};

// `walked`: a folder the run walks, whose owner it grants read, write and search; never the folder
// holding a listed line. `folder` is its status from before any grant.
FolderAccess accessOf(int folderFd, const struct statx& folder, bool walked, const Powers& powers);

// 0 when the kernel would let `entry` be removed from a folder with `holder` access, otherwise the
// errno it would answer. A folder must also be empty, which the walk sees to.
int foreseenAnswer(const FolderAccess& holder, const struct statx& entry, bool mountRoot,
                   const Powers& powers);

// A mount root, or a folder on another mount than the folder holding it: never entered or removed.
bool isMountRoot(const struct statx& status, const Identity& holder);

// Out of descriptors or kernel memory: a state of the process or the system, never of a folder.
bool isShortage(int error);

// A sub-folder gone or replaced since its folder was listed is nothing left behind.
bool isGoneOrReplaced(int error);

// 0 when `name` in `parentFd` is still the folder `expected` names, otherwise the errno that says
// why not (ESTALE when something else is there now). Links are not followed.
int checkInPlace(int parentFd, const char* name, const Identity& expected);

// The mode a run gives a folder so that its owner may read, write and search it; nothing when the
// owner already may. Group and others are never widened.
std::optional<mode_t> grantedMode(mode_t mode);

// What a walk needs of a folder it opens.
enum class Need
{
    Removal, // its entries removed: the owner is granted read, write and search where any lacks
    Reading, // its entries read, as the dry run does: granted only what this process cannot do
    Looking  // read if this process may as it is; never granted anything
};

// A folder opened for a walk. Closing it gives the folder back the mode it had before a grant,
// unless it was removed meanwhile; so does the destructor, also when something throws.
class OpenFolder
{
public:
    OpenFolder() = default;
    OpenFolder(int fd, std::optional<mode_t> formerMode) : m_fd(fd), m_formerMode(formerMode) {}
    ~OpenFolder() { close(); }
    OpenFolder(const OpenFolder&) = delete;
    OpenFolder& operator=(const OpenFolder&) = delete;
    OpenFolder(OpenFolder&& other) noexcept
        : m_fd(std::exchange(other.m_fd, -1)), m_formerMode(std::exchange(other.m_formerMode, std::nullopt))
    {
    }
    OpenFolder& operator=(OpenFolder&& other) noexcept
    {
        close();
        m_fd = std::exchange(other.m_fd, -1);
        m_formerMode = std::exchange(other.m_formerMode, std::nullopt);
        return *this;
    }

    int fd() const { return m_fd; }
    bool isOpen() const { return m_fd >= 0; }
    const std::optional<mode_t>& formerMode() const { return m_formerMode; }
    // The folder is gone: there is no mode left to give back.
    void removed() { m_formerMode.reset(); }
    // Gives back the mode and closes; a mode that has no descriptor left to give it back with is
    // forgotten.
    void close();
    // Closes the descriptor but keeps the mode to give back, for when the folder is opened again.
    void closeKeepingMode();
    // The folder opened again, as `fd`, after closeKeepingMode().
    void adopt(int fd);
    // Hands the descriptor and the mode to give back over to the caller.
    int release(std::optional<mode_t>& formerMode)
    {
        formerMode = std::exchange(m_formerMode, std::nullopt);
        return std::exchange(m_fd, -1);
    }

private:
    int m_fd = -1;
    std::optional<mode_t> m_formerMode;
};

// Opens `name` in `parentFd` as the folder `expected`, granting what `need` allows. 0 or the errno.
int openFolder(int parentFd, const char* name, const Identity& expected, Need need, OpenFolder& out);

// Opens the folder above `childFd` if it is still `expected`, as a walk climbs back to a folder whose
// descriptor it let go. 0 or the errno; ESTALE when the tree was moved under the walk.
int openAbove(int childFd, const Identity& expected, int& fd);

// Gives a granted folder back its former mode; nothing when none was taken.
void giveBackMode(int fd, std::optional<mode_t>& formerMode);

// Runs `step` again for as long as it fails for a shortage and `giveBack` frees something: a lack
// of descriptors or memory says nothing about a folder and must never make a walk pass it over.
template <typename Step, typename GiveBack> int untilSupplied(Step step, GiveBack giveBack)
{
    int error;
    while ((error = step()) != 0 && isShortage(error) && giveBack()) {
    }
    return error;
}

// A folder entries are removed from: one of a walk's, or the one holding a listed line.
struct Place
{
    int fd = -1;
    Identity identity;
    FolderAccess access; // foreseeing only
};

// A listed folder already gone when its walk begins counts as removed: that is all the walk would
// have done.
inline bool goneBeforeItsWalk(int openError)
{
    return openError == ENOENT;
}

// A sub-folder as a walk enters it.
struct Child
{
    OpenFolder folder;
    struct statx status
    {
    }; // links not followed, from before any grant
    Identity identity;
    bool mountRoot = false;
};

// Looks at `name` in `holder` as a walk's step does before entering it: 0 when it is a folder that
// may be entered, ENOTDIR when it is no folder (now), EBUSY when it is a mount root, which is never
// entered, otherwise the errno of the look.
int lookAtChild(const Place& holder, const char* name, Child& child);

// The one way into a sub-folder, for every walk: looked at, then opened only as the folder looked
// at, granted what `need` allows. A shortage is met as untilSupplied() meets it. 0 or the errno.
template <typename GiveBack>
int enterChild(const Place& holder, const char* name, Need need, Child& child, GiveBack giveBack)
{
    if (const int error = lookAtChild(holder, name, child))
        return error;
    return untilSupplied([&] { return openFolder(holder.fd, name, child.identity, need, child.folder); },
                         giveBack);
}

// Removes the entry `name` of `holder`, or, with the `foresee` of a dry run or a plan, asks what the
// kernel would answer; `status` is the entry's, which only foreseeing needs. 0 or the errno.
int removeOrForesee(const Place& holder, const char* name, bool folder, const struct statx* status,
                    const Powers* foresee);

// What became of a file a listing named.
enum class FileStep
{
    Removed,          // or, foreseeing, removable
    Gone,             // since the listing: nothing left to do or count
    FolderInItsPlace, // no file step's to remove: the walk's folders meet it, or their removal fails
    Stays             // `error` says why
};

// The step on a file of a walk: removed, or foreseen removed with `foresee`, and what is there now
// looked at only where the removal failed. `status` is the file's where it was looked at, as
// foreseeing always does.
FileStep removeFile(const Place& holder, const char* name, const Powers* foresee, struct statx& status,
                    int& error);

} // namespace deletion
