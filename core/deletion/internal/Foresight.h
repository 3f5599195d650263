// What the dry run asks the kernel instead of acting, and what it remembers it "removed", so that
// the later steps of a line and the later lines see those entries gone, as they would after a run.
#pragma once

#include "core/deletion/internal/FolderStep.h"

#include <cstdint>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>
#include <unordered_map>
#include <unordered_set>

namespace deletion {

struct KeyHash
{
    std::size_t operator()(const Key& key) const noexcept
    {
        return std::hash<std::uint64_t>()(std::uint64_t(key.inode) * 0x9E3779B97F4A7C15ULL ^ key.device);
    }
};

class Foresight
{
public:
    Foresight();

    // What the kernel is asked about for every removal foreseen: see accessOf() and foreseenAnswer().
    const Powers& powers() const { return m_powers; }

    // A removal foreseen: its space freed (0 for a link of a file that keeps other links). A
    // removed folder is remembered gone with all it held.
    std::uint64_t removedFile(const struct statx& entry);
    std::uint64_t removedFolder(const struct statx& folder);
    // What later steps and lines must see gone of the files: one by name, or every file of a
    // folder that a file pass went through. A file pass remembers names only where it stopped, so
    // a tree's worth of names is never held.
    void rememberFile(Key folder, const char* name);
    void clearedFiles(Key folder);

    struct Files
    {
        bool cleared = false;
        std::unordered_set<std::string> names;
        bool contains(const char* name) const { return cleared || names.contains(name); }
    };
    // What is remembered of a folder's files; null when nothing is.
    const Files* filesOf(Key folder) const;

    bool remembersAnything() const { return !m_removedFolders.empty() || !m_files.empty(); }
    bool isRemovedFolder(Key folder) const { return m_removedFolders.contains(folder); }
    // Whether `name` in the folder open as `folderFd` is gone, or the folder itself is.
    bool isGone(int folderFd, const char* name) const;

private:
    Powers m_powers;
    std::unordered_set<Key, KeyHash> m_removedFolders;
    std::unordered_map<Key, Files, KeyHash> m_files;
    std::unordered_map<Key, std::uint32_t, KeyHash> m_linksRemoved; // files with several links
};

} // namespace deletion
