#include "core/deletion/internal/FolderStep.h"

#include "core/base/FileDescriptor.h"
#include "core/deletion/internal/DeletionInternals.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#ifndef SYS_fchmodat2
#define SYS_fchmodat2 452
#endif

namespace deletion {

namespace {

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

// 0 when the open folder `fd` is `expected`, with its status in `status`.
int checkIdentity(int fd, const Identity& expected, struct statx& status)
{
    if (!statFd(fd, status))
        return isShortage(errno) ? errno : ESTALE;
    return identityOf(status) == expected ? 0 : ESTALE;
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
        if (!statFd(folder.fd(), status))
            return isShortage(errno) ? errno : EACCES;
        if (identityOf(status) != expected)
            return ESTALE;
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

Identity identityOf(const struct statx& status)
{
    return {makedev(status.stx_dev_major, status.stx_dev_minor), status.stx_ino,
            (status.stx_mask & STATX_MNT_ID) ? status.stx_mnt_id : 0};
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
    if (!statAt(parentFd, name, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, status))
        return errno;
    return identityOf(status) == expected ? 0 : ESTALE;
}

std::optional<mode_t> grantedMode(mode_t mode)
{
    if ((mode & S_IRWXU) == S_IRWXU)
        return std::nullopt;
    return (mode & 07777) | S_IRWXU;
}

void OpenFolder::close()
{
    if (m_fd < 0)
        return;
    giveBackMode(m_fd, m_formerMode);
    ::close(m_fd);
    m_fd = -1;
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

} // namespace deletion
