// One step on one folder, as every walk of the deletion core takes it: a folder opened only if it is
// still the one its parent listed (no link followed, same device, inode and mount), a mount root
// never entered, the owner's rights granted where a run grants them and given back when the walk
// leaves, an entry removed, or its removal foreseen. Errors come back as values, never through errno.
#pragma once

#include <cstdint>
#include <optional>
#include <sys/stat.h>
#include <sys/types.h>
#include <utility>

namespace deletion {

// A folder by device, inode and mount: what was listed, checked again wherever it is opened.
struct Identity
{
    dev_t device = 0;
    ino_t inode = 0;
    std::uint64_t mount = 0;
    bool operator==(const Identity&) const = default;
};

Identity identityOf(const struct statx& status);

// Whether entries may be removed from a folder, as the kernel would answer for each of them before
// looking at the entry itself: refusal is 0 or the errno it would give. Only the dry run and the
// threads' plan, which foresee removals, fill it.
struct FolderAccess
{
    int refusal = 0;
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
int refusal(const FolderAccess& holder, const struct statx& entry, bool mountRoot, const Powers& powers);

// Removes the entry `name` of `folderFd`, a folder with `folder`. 0 or the errno.
int removeEntryAt(int folderFd, const char* name, bool folder);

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
    void letGo();
    // The folder opened again, as `fd`, after letGo().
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

} // namespace deletion
