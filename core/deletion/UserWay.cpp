#include "core/deletion/internal/UserWay.h"

#include <cerrno>
#include <fcntl.h>
#include <linux/openat2.h>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <vector>

namespace {

using ForUser = DeletionEngine::Survey::ForUser;

constexpr int folderFlags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// One folder below `folder`, refusing a link of any kind, magic ones included. Kernels before 5.6 have
// no openat2; there O_NOFOLLOW on the one name does the same, since no other name is resolved.
int openFolderBelow(int folder, const char* name)
{
    struct open_how how
    {
    };
    how.flags = folderFlags;
    how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    const long fd = ::syscall(SYS_openat2, folder, name, &how, sizeof how);
    if (fd >= 0 || errno != ENOSYS)
        return int(fd);
    return ::openat(folder, name, folderFlags);
}

bool ownedByRootOr(int folder, uid_t user)
{
    struct stat status
    {
    };
    return ::fstat(folder, &status) == 0 && S_ISDIR(status.st_mode) &&
           (status.st_uid == 0 || status.st_uid == user);
}

// The names of an absolute path, or none when it is not plain: relative, holding a NUL, or with a
// "." or ".." that a root helper must not resolve for its caller.
std::optional<std::vector<std::string_view>> plainNames(std::string_view path)
{
    if (path.empty() || path.front() != '/' || path.find('\0') != std::string_view::npos)
        return std::nullopt;
    std::vector<std::string_view> parts;
    for (std::size_t begin = 0; begin <= path.size();) {
        std::size_t end = path.find('/', begin);
        if (end == std::string_view::npos)
            end = path.size();
        const std::string_view part = path.substr(begin, end - begin);
        begin = end + 1;
        if (part.empty())
            continue;
        if (part == "." || part == "..")
            return std::nullopt;
        parts.push_back(part);
    }
    return parts;
}

// Why a folder on the way could not be entered: a link there is refused, a missing one ends the way.
void notEntered(ListedPath& listed, std::optional<ForUser>& refused, int folder, const std::string& name,
                int error)
{
    struct stat status
    {
    };
    if (::fstatat(folder, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(status.st_mode)) {
        listed.kind = ListedPath::Kind::Refused;
        refused = ForUser::Link;
    } else if (error == ENOENT || error == ENOTDIR) {
        listed.kind = ListedPath::Kind::Missing;
    } else {
        listed.error = error;
    }
}

} // namespace

ListedPath resolveForUser(std::string_view path, uid_t user, std::optional<ForUser>& refused)
{
    ListedPath listed;
    refused.reset();
    const std::optional<std::vector<std::string_view>> parts = plainNames(path);
    if (!parts) {
        listed.kind = ListedPath::Kind::Refused;
        refused = ForUser::NotPlain;
        return listed;
    }
    if (parts->empty()) {
        listed.kind = ListedPath::Kind::Refused;
        return listed;
    }
    listed.mustBeFolder = path.back() == '/';

    FileDescriptor folder(::open("/", folderFlags));
    if (folder.fd() < 0) {
        listed.error = errno;
        return listed;
    }
    for (std::size_t i = 0;; ++i) {
        if (!ownedByRootOr(folder.fd(), user)) {
            listed.kind = ListedPath::Kind::Refused;
            refused = ForUser::ForeignFolder;
            return listed;
        }
        if (i + 1 == parts->size())
            break;
        const std::string name((*parts)[i]);
        const int next = openFolderBelow(folder.fd(), name.c_str());
        if (next < 0) {
            notEntered(listed, refused, folder.fd(), name, errno);
            return listed;
        }
        folder.reset(next);
    }
    listed.kind = ListedPath::Kind::Entry;
    listed.parent = std::move(folder);
    listed.name = std::string(parts->back());
    return listed;
}

bool isAsSeen(const struct statx& entry, const DeletionEngine::Seen& seen)
{
    using Kind = DeletionEngine::Survey::Kind;
    const Kind kind = S_ISLNK(entry.stx_mode)   ? Kind::Link
                      : S_ISDIR(entry.stx_mode) ? Kind::Folder
                                                : Kind::File;
    return kind == seen.kind && entry.stx_ino == seen.inode &&
           std::uint64_t(makedev(entry.stx_dev_major, entry.stx_dev_minor)) == seen.device;
}
