#include "core/deletion/internal/FolderStep.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <linux/capability.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#ifndef SYS_fchmodat2
#define SYS_fchmodat2 452
#endif

namespace deletion {

namespace {

// O_NONBLOCK keeps a FIFO swapped in for a folder from blocking the open; O_DIRECTORY refuses it anyway.
constexpr int openFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
int statxAt(int folderFd, const char* name, int flags, struct statx& status)
{
    return ::statx(folderFd, name, flags | AT_STATX_SYNC_AS_STAT, lookedFields, &status) == 0 ? 0 : errno;
}

int removeEntryAt(int folderFd, const char* name, bool folder)
{
    return ::unlinkat(folderFd, name, folder ? AT_REMOVEDIR : 0) == 0 ? 0 : errno;
}

constexpr std::uint64_t unchangeable = STATX_ATTR_IMMUTABLE | STATX_ATTR_APPEND;

bool hasCapability(int capability)
{
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
    if (::syscall(SYS_capget, &header, data) != 0)
        return false;
    return (data[capability / 32].effective & (1U << (capability % 32))) != 0;
}

int changeModeOfPathFd(int pathFd, mode_t mode)
{
    if (::syscall(SYS_fchmodat2, pathFd, "", mode, AT_EMPTY_PATH) == 0)
        return 0;
    if (errno != ENOSYS && errno != EINVAL)
        return errno;
    char procPath[40];
    std::snprintf(procPath, sizeof procPath, "/proc/self/fd/%d", pathFd);
    return ::chmod(procPath, mode) == 0 ? 0 : errno;
}

// 0 when `status` is of the folder `expected`, ESTALE when something else is there now.
int sameFolder(const struct statx& status, const Identity& expected)
{
    return identityOf(status) == expected ? 0 : ESTALE;
}

// 0 when the open folder `fd` is `expected`, with its status in `status`.
int checkIdentity(int fd, const Identity& expected, struct statx& status)
{
    if (const int error = lookAt(fd, status))
        return isShortage(error) ? error : ESTALE;
    return sameFolder(status, expected);
}

// Whether the folder open as `fd`, of mode `mode`, needs a grant before the walk may do what `need` says.
bool wantsGrant(int fd, mode_t mode, Need need)
{
    switch (need) {
    case Need::Removal:
        return grantedMode(mode).has_value();
    case Need::Reading:
        // Opened, so readable; searching is what is left to ask, of this process as it is.
        return ::faccessat(fd, "", X_OK, AT_EACCESS | AT_EMPTY_PATH) != 0 && errno == EACCES &&
               grantedMode(mode).has_value();
    case Need::Looking:
        break;
    }
    return false;
}

int openChecked(int parentFd, const char* name, const Identity& expected, Need need, OpenFolder& out)
{
    FileDescriptor folder(::openat(parentFd, name, openFolderFlags));
    if (folder.fd() < 0)
        return errno;
    struct statx status
    {
    };
    if (const int error = checkIdentity(folder.fd(), expected, status))
        return error;
    std::optional<mode_t> formerMode;
    if (wantsGrant(folder.fd(), status.stx_mode, need) &&
        ::fchmod(folder.fd(), *grantedMode(status.stx_mode)) == 0)
        formerMode = status.stx_mode & 07777;
    out = OpenFolder(folder.release(), formerMode);
    return 0;
}

// A folder its owner cannot read is reached without reading it first, checked, and only then changed.
// It is then opened again by name, so that no more than one descriptor is taken at a time.
int openAfterGranting(int parentFd, const char* name, const Identity& expected, OpenFolder& out)
{
    mode_t mode = 0;
    {
        const FileDescriptor folder(::openat(parentFd, name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (folder.fd() < 0)
            return errno;
        struct statx status
        {
        };
        if (const int error = checkIdentity(folder.fd(), expected, status))
            return error;
        mode = status.stx_mode & 07777;
        // Opening it was refused: whatever its bits say, the owner's are what a run may widen.
        if (const int error = changeModeOfPathFd(folder.fd(), grantedMode(mode).value_or(mode)))
            return error;
    }
    const int error = openChecked(parentFd, name, expected, Need::Looking, out);
    if (error == 0) {
        std::optional<mode_t> none;
        out = OpenFolder(out.release(none), mode);
        return 0;
    }
    // Not walked after all: the folder keeps the mode it had, if it is still the same folder.
    const FileDescriptor folder(::openat(parentFd, name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct statx status
    {
    };
    if (folder.fd() >= 0 && checkIdentity(folder.fd(), expected, status) == 0)
        changeModeOfPathFd(folder.fd(), mode);
    return error;
}

} // namespace

Key keyOf(const struct statx& status)
{
    return {makedev(status.stx_dev_major, status.stx_dev_minor), status.stx_ino};
}

Identity identityOf(const struct statx& status)
{
    return {keyOf(status), (status.stx_mask & STATX_MNT_ID) ? status.stx_mnt_id : 0};
}

int lookAt(int fd, struct statx& status)
{
    return statxAt(fd, "", AT_EMPTY_PATH, status);
}

int lookThrough(int folderFd, const char* name, struct statx& status)
{
    return statxAt(folderFd, name, 0, status);
}

int readListing(int fd, char* buffer, std::size_t size, std::size_t& length)
{
    const ssize_t read = ::getdents64(fd, buffer, size);
    length = read > 0 ? std::size_t(read) : 0;
    return read < 0 ? errno : 0;
}

int rewindListing(int fd)
{
    return ::lseek(fd, 0, SEEK_SET) == 0 ? 0 : errno;
}

int isFolderEntry(int folderFd, const struct dirent64& entry, bool& folder)
{
    if (entry.d_type != DT_UNKNOWN) {
        folder = entry.d_type == DT_DIR;
        return 0;
    }
    struct statx status
    {
    };
    if (const int error = lookAt(folderFd, entry.d_name, status))
        return error;
    folder = S_ISDIR(status.stx_mode);
    return 0;
}

int spareDescriptor(FileDescriptor& spare, int like)
{
    const int fd = like >= 0 ? ::fcntl(like, F_DUPFD_CLOEXEC, 0) : ::open("/", O_PATH | O_CLOEXEC);
    if (fd < 0)
        return errno;
    spare.reset(fd);
    return 0;
}

bool isMountRoot(const struct statx& status, const Identity& holder)
{
    if ((status.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) &&
        (status.stx_attributes & STATX_ATTR_MOUNT_ROOT))
        return true;
    // A bind mount of the same file system shares the device; only the mount ID tells it apart.
    const Identity identity = identityOf(status);
    return identity.device != holder.device || identity.mount != holder.mount;
}

bool isShortage(int error)
{
    return error == EMFILE || error == ENFILE || error == ENOMEM;
}

bool isGoneOrReplaced(int error)
{
    return error == ENOENT || error == ENOTDIR || error == ESTALE || error == ELOOP;
}

int checkInPlace(int parentFd, const char* name, const Identity& expected)
{
    struct statx status
    {
    };
    if (const int error = lookAt(parentFd, name, status))
        return error;
    return sameFolder(status, expected);
}

Powers Powers::ofThisProcess()
{
    return {::geteuid(), hasCapability(CAP_FOWNER)};
}

FolderAccess accessOf(int folderFd, const struct statx& folder, bool walked, const Powers& powers)
{
    FolderAccess access;
    access.sticky = (folder.stx_mode & S_ISVTX) != 0;
    access.owner = folder.stx_uid;
    // faccessat with the effective IDs asks what removal asks: permission bits, ACLs, root's
    // capabilities, an immutable folder and a read-only file system.
    if (::faccessat(folderFd, "", W_OK | X_OK, AT_EACCESS | AT_EMPTY_PATH) != 0) {
        access.denied = errno;
        // The run widens the owner's rights on a folder it walks, where changing its mode is allowed.
        struct statvfs mount
        {
        };
        if (access.denied == EACCES && walked && grantedMode(folder.stx_mode) &&
            (folder.stx_uid == powers.user || powers.owner) && !(folder.stx_attributes & unchangeable) &&
            ::fstatvfs(folderFd, &mount) == 0 && !(mount.f_flag & ST_RDONLY))
            access.denied = 0;
    }
    if (access.denied == 0 && (folder.stx_attributes & STATX_ATTR_APPEND))
        access.denied = EPERM;
    return access;
}

int foreseenAnswer(const FolderAccess& holder, const struct statx& entry, bool mountRoot,
                   const Powers& powers)
{
    if (holder.denied != 0)
        return holder.denied;
    // In a sticky folder only the entry's owner, the folder's owner or CAP_FOWNER may remove it.
    if (holder.sticky && entry.stx_uid != powers.user && holder.owner != powers.user && !powers.owner)
        return EPERM;
    if (entry.stx_attributes & unchangeable)
        return EPERM;
    if (mountRoot)
        return EBUSY;
    return 0;
}

std::optional<mode_t> grantedMode(mode_t mode)
{
    if ((mode & S_IRWXU) == S_IRWXU)
        return std::nullopt;
    return (mode & 07777) | S_IRWXU;
}

void OpenFolder::close()
{
    if (m_fd < 0) {
        m_formerMode.reset();
        return;
    }
    giveBackMode(m_fd, m_formerMode);
    ::close(m_fd);
    m_fd = -1;
}

void OpenFolder::closeKeepingMode()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

void OpenFolder::adopt(int fd)
{
    closeKeepingMode();
    m_fd = fd;
}

int openFolder(int parentFd, const char* name, const Identity& expected, Need need, OpenFolder& out)
{
    out = OpenFolder();
    const int error = openChecked(parentFd, name, expected, need, out);
    if (error == EACCES && need != Need::Looking)
        return openAfterGranting(parentFd, name, expected, out);
    return error;
}

int openAbove(int childFd, const Identity& expected, int& fd)
{
    FileDescriptor above(::openat(childFd, "..", openFolderFlags));
    if (above.fd() < 0)
        return errno;
    struct statx status
    {
    };
    if (const int error = checkIdentity(above.fd(), expected, status))
        return error;
    fd = above.release();
    return 0;
}

void giveBackMode(int fd, std::optional<mode_t>& formerMode)
{
    if (formerMode && fd >= 0)
        ::fchmod(fd, *formerMode);
    formerMode.reset();
}

int lookAtChild(const Place& holder, const char* name, Child& child)
{
    child.mountRoot = false;
    if (const int error = lookAt(holder.fd, name, child.status))
        return error;
    if (!S_ISDIR(child.status.stx_mode))
        return ENOTDIR;
    if (isMountRoot(child.status, holder.identity)) {
        child.mountRoot = true;
        return EBUSY;
    }
    child.identity = identityOf(child.status);
    return 0;
}

int removeOrForesee(const Place& holder, const char* name, bool folder, const struct statx* status,
                    const Powers* foresee)
{
    if (!foresee)
        return removeEntryAt(holder.fd, name, folder);
    return foreseenAnswer(holder.access, *status, isMountRoot(*status, holder.identity), *foresee);
}

FileStep removeFile(const Place& holder, const char* name, const Powers* foresee, struct statx& status,
                    int& error)
{
    if (!foresee) {
        error = removeEntryAt(holder.fd, name, false);
        if (error == 0)
            return FileStep::Removed;
        if (error == ENOENT)
            return FileStep::Gone;
        // The removal failed: what is there now says whether the failure is the file's.
        if (const int looked = lookAt(holder.fd, name, status)) {
            error = looked;
            return looked == ENOENT ? FileStep::Gone : FileStep::Stays;
        }
        return S_ISDIR(status.stx_mode) ? FileStep::FolderInItsPlace : FileStep::Stays;
    }
    if ((error = lookAt(holder.fd, name, status)) != 0)
        return error == ENOENT ? FileStep::Gone : FileStep::Stays;
    if (S_ISDIR(status.stx_mode))
        return FileStep::FolderInItsPlace;
    error = removeOrForesee(holder, name, false, &status, foresee);
    return error == 0 ? FileStep::Removed : FileStep::Stays;
}

} // namespace deletion
