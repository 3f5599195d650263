// The folders no line may delete, told apart by identity (device and inode), so that no spelling of
// a path, relative, with blanks or reached through a link, gets past them. Needs nothing of the
// deletion run: a helper that deletes on another's behalf asks the same question with the same answer.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <unordered_map>
#include <vector>

namespace protection {

struct FolderId
{
    dev_t device = 0;
    ino_t inode = 0;
    bool operator==(const FolderId&) const = default;
};

// Why a folder is protected.
enum class Kind
{
    Root,          // the file system's root
    System,        // directly under "/", /usr, /usr/local and /var
    Home,          // an account's home folder in the password database
    OwnHome,       // the running user's $HOME
    ListFolder,    // holds the list file in use, or a folder above it
    ProgramFolder, // holds the program, or a folder above it
    LockFolder,    // holds the run's own lock
    Named          // named in a protected-paths file
};

struct Protected
{
    Kind kind = Kind::Root;
    std::string path;   // as the rule found it
    std::string source; // Home: the account's name; Named: the file that names it
};

// Everything the rule needs to know about the run it guards. Paths are bytes.
struct Context
{
    std::string listFile;                    // the list in use; empty for standard input
    std::string programFile;                 // the running program
    std::string lockFolder;                  // the folder of the run's own lock
    std::vector<std::string> accountHomes;   // from the password database
    std::vector<std::string> accountNames;   // beside accountHomes, one for one
    std::string ownHome;                     // $HOME
    std::vector<std::string> protectedFiles; // protected-paths files, in safe-rm's format

    // This process's program, accounts, $HOME and protected-paths files; no list and no lock.
    static Context ofThisProcess();
};

// The system's and the user's own protected-paths files, and safe-rm's, as this process finds them.
std::vector<std::string> protectedPathFiles();

// A located entry as the rule needs it: itself, links not followed, and the folder that holds it.
struct Entry
{
    FolderId identity;
    FolderId holder;
    std::string_view name;
};

class ProtectedFolders
{
public:
    ProtectedFolders() = default;
    // Finds every protected folder now: a run builds this once, and each line asks it once.
    explicit ProtectedFolders(const Context& context);

    std::optional<Protected> find(const Entry& entry) const;
    // What is protected, in the rule's order: each identity once, under the first path found for it.
    const std::vector<Protected>& all() const { return m_all; }

private:
    struct FolderIdHash
    {
        std::size_t operator()(const FolderId& id) const noexcept
        {
            return std::size_t(id.inode) * 31 + std::size_t(id.device);
        }
    };
    struct Pattern
    {
        FolderId holder;
        std::string pattern; // the last component, in the shell's pattern language
        Protected protectedAs;
    };

    void add(const std::string& path, Kind kind, const std::string& source = {}, bool foldersOnly = false);
    void addWithFoldersAbove(const std::string& path, Kind kind);
    void addChildFolders(const std::string& folder);
    void addNamedIn(const std::string& file);
    void addNamed(const std::string& line, const std::string& file);

    std::unordered_map<FolderId, std::size_t, FolderIdHash> m_byId; // index into m_all
    std::vector<Protected> m_all;
    std::vector<Pattern> m_patterns;
};

// The rule in one call: whether the entry is protected in this context, and why.
std::optional<Protected> protectedFolder(const Entry& entry, const Context& context);

} // namespace protection
