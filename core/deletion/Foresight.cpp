/*
 * Predicts whether removing an entry would be refused and how much space it would free, without
 * changing anything. The outcome of accessOf for a folder goes into refusal with an entry of that
 * folder. Foreseen removals are recorded in tables that isGone reads, so its answers depend on
 * which removals were recorded before the call.
 */
#include "core/deletion/internal/Foresight.h"

#include "core/deletion/internal/DeletionInternals.h"

#include <fcntl.h>
#include <linux/capability.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace deletion {

namespace {

bool hasCapability(int capability)
{
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
    if (::syscall(SYS_capget, &header, data) != 0)
        return false;
    return (data[capability / 32].effective & (1U << (capability % 32))) != 0;
}

constexpr std::uint64_t unchangeable = STATX_ATTR_IMMUTABLE | STATX_ATTR_APPEND;

std::uint64_t spaceOf(const struct statx& entry)
{
    // stx_blocks counts 512-byte units whatever the file system's block size: 8 blocks are 4096
    // bytes, and holes in a sparse file add nothing.
    return std::uint64_t(entry.stx_blocks) * 512;
}

} // namespace

Key keyOf(const struct statx& status)
{
    // The mount ID is left out, unlike in identityOf, so a file reached through two bind mounts
    // has one key.
    return {makedev(status.stx_dev_major, status.stx_dev_minor), status.stx_ino};
}

Foresight::Foresight() : m_user(::geteuid()), m_owner(hasCapability(CAP_FOWNER)) {}

Foresight::FolderAccess Foresight::accessOf(int folderFd, const struct statx& folder, bool walked) const
{
    FolderAccess access;
    access.sticky = (folder.stx_mode & S_ISVTX) != 0;
    access.owner = folder.stx_uid;
    // faccessat with the effective IDs asks what removal asks: permission bits, ACLs, root's
    // capabilities, an immutable folder and a read-only file system.
    if (::faccessat(folderFd, "", W_OK | X_OK, AT_EACCESS | AT_EMPTY_PATH) != 0) {
        // Saved at once, because fstatvfs below may overwrite errno.
        access.refusal = errno;
        // The run widens the owner's rights on a folder it walks, where changing its mode is allowed.
        struct statvfs mount
        {
        };
        // Only EACCES can be cured by a wider mode. A folder of mode 0555 would become 0755 and
        // pass; one already at 0755 has nothing to gain, so its refusal stands.
        if (access.refusal == EACCES && walked && grantedMode(folder.stx_mode) &&
            (folder.stx_uid == m_user || m_owner) && !(folder.stx_attributes & unchangeable) &&
            ::fstatvfs(folderFd, &mount) == 0 && !(mount.f_flag & ST_RDONLY))
            access.refusal = 0;
    }
    // An append-only folder passes the write check, since names may be added, but none may be
    // removed.
    if (access.refusal == 0 && (folder.stx_attributes & STATX_ATTR_APPEND))
        access.refusal = EPERM;
    return access;
}

int Foresight::refusal(const FolderAccess& holder, const struct statx& entry, bool mountRoot) const
{
    if (holder.refusal != 0)
        return holder.refusal;
    // In a sticky folder only the entry's owner, the folder's owner or CAP_FOWNER may remove it.
    if (holder.sticky && entry.stx_uid != m_user && holder.owner != m_user && !m_owner)
        return EPERM;
    if (entry.stx_attributes & unchangeable)
        return EPERM;
    if (mountRoot)
        return EBUSY;
    return 0;
}

std::uint64_t Foresight::removedFile(const struct statx& entry)
{
    if (entry.stx_nlink <= 1)
        return spaceOf(entry);
    // A new key starts at zero. With three links, the first two removals free nothing and the
    // third returns the space; if a link stays, nothing is ever counted.
    std::uint32_t& removed = m_linksRemoved[keyOf(entry)];
    return ++removed == entry.stx_nlink ? spaceOf(entry) : 0;
}

std::uint64_t Foresight::removedFolder(const struct statx& folder)
{
    const Key key = keyOf(folder);
    m_removedFolders.insert(key);
    // What it held is gone with it: no name inside needs remembering any more.
    m_files.erase(key);
    return spaceOf(folder);
}

void Foresight::clearedFiles(Key folder)
{
    Files& files = m_files[folder];
    // Once this is set, rememberFile adds no more names, so the set can be emptied.
    files.cleared = true;
    files.names = {};
}

void Foresight::rememberFile(Key folder, const char* name)
{
    Files& files = m_files[folder];
    if (!files.cleared)
        files.names.emplace(name);
}

const Foresight::Files* Foresight::filesOf(Key folder) const
{
    const auto found = m_files.find(folder);
    return found == m_files.end() ? nullptr : &found->second;
}

bool Foresight::isGone(int folderFd, const char* name) const
{
    struct statx status
    {
    };
    if (!statFd(folderFd, status))
        return false;
    // Taken before statAt reuses status for the entry.
    const Key folder = keyOf(status);
    if (isRemovedFolder(folder))
        return true;
    if (!statAt(folderFd, name, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, status))
        return false;
    // Folders are looked up by their own key, but files by folder and name, because a file's other
    // hard links outlive the removed one.
    if (S_ISDIR(status.stx_mode))
        return isRemovedFolder(keyOf(status));
    const Files* files = filesOf(folder);
    return files && files->contains(name);
}

} // namespace deletion
