#include "core/deletion/ListedRefusal.h"

#include "core/deletion/internal/FolderStep.h"

#include <unistd.h>
#include <utility>

std::optional<ListedRefusal> listedRefusal::ofSpelling(std::string_view last, bool namesRoot)
{
    if (last == "." || last == "..")
        return because(ListedRefusal::Reason::EndsInDot);
    if (namesRoot)
        return because(ListedRefusal::Reason::Root);
    return std::nullopt;
}

std::optional<ListedRefusal> listedRefusal::ofLinkOnTheWay(const struct statx& link, std::string path)
{
    // As root, only root's own: any other owner could point root's run anywhere.
    if (link.stx_uid == 0 || link.stx_uid == ::geteuid())
        return std::nullopt;
    ListedRefusal refusal = because(ListedRefusal::Reason::ForeignLink);
    refusal.link = std::move(path);
    refusal.linkOwner = link.stx_uid;
    return refusal;
}

std::optional<ListedRefusal> listedRefusal::ofEntry(const struct statx& entry, const struct statx& holder,
                                                    std::string_view name,
                                                    const protection::ProtectedFolders& protectedFolders)
{
    const deletion::Identity identity = deletion::identityOf(entry);
    const std::optional<protection::Protected> found = protectedFolders.find(
        {{identity.device, identity.inode}, {deletion::identityOf(holder).device, holder.stx_ino}, name});
    if (found && found->kind == protection::Kind::Root)
        return because(ListedRefusal::Reason::Root);
    if (S_ISDIR(entry.stx_mode) && deletion::isMountRoot(entry, deletion::identityOf(holder)))
        return because(ListedRefusal::Reason::MountRoot);
    if (!found)
        return std::nullopt;
    ListedRefusal refusal = because(ListedRefusal::Reason::Protected);
    refusal.protectedAs = *found;
    return refusal;
}
