#include "core/deletion/internal/Foresight.h"

namespace deletion {

namespace {

std::uint64_t spaceOf(const struct statx& entry)
{
    // stx_blocks counts 512-byte units whatever the file system's block size: 8 blocks are 4096
    // bytes, and holes in a sparse file add nothing.
    return std::uint64_t(entry.stx_blocks) * 512;
}

} // namespace

Foresight::Foresight() : m_powers(Powers::ofThisProcess()) {}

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
    if (lookAt(folderFd, status) != 0)
        return false;
    const Key folder = keyOf(status);
    if (isRemovedFolder(folder))
        return true;
    if (lookAt(folderFd, name, status) != 0)
        return false;
    if (S_ISDIR(status.stx_mode))
        return isRemovedFolder(keyOf(status));
    const Files* files = filesOf(folder);
    return files && files->contains(name);
}

} // namespace deletion
