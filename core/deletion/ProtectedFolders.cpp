/*
 * Collects what must not be deleted into a table keyed by device and inode, then answers whether
 * an entry is in it. Building the table does the file system work: each rule turns paths into
 * identities through add, and the first rule to claim an identity keeps it, so the order of the
 * rules decides which reason is given. Patterns in the last component of a named path are kept
 * apart, tied to the identity of their folder. A later find looks only at the table and those
 * patterns, so it sees the folders as they were when the table was built.
 */
#include "core/deletion/ProtectedFolders.h"

#include "core/base/TextUtils.h"

#include <QByteArray>
#include <QFile>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <glob.h>
#include <memory>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace protection;

namespace {

// The folders whose every child folder is the system's own.
constexpr const char* systemParents[] = {"/usr", "/usr/local", "/var", "/"};

// Looking never mounts what an automounter would mount there.
bool look(const std::string& path, bool followLinks, struct stat& status)
{
    // AT_SYMLINK_NOFOLLOW concerns the last component alone; links earlier in the path are
    // followed either way.
    const int flags = AT_NO_AUTOMOUNT | (followLinks ? 0 : AT_SYMLINK_NOFOLLOW);
    return ::fstatat(AT_FDCWD, path.c_str(), &status, flags) == 0;
}

// Both numbers are needed: inode numbers are unique only within one file system.
FolderId idOf(const struct stat& status)
{
    return {status.st_dev, status.st_ino};
}

std::string currentFolder()
{
    // Given a null buffer and size 0, glibc's getcwd allocates as much as the path needs, and free
    // must release it. On failure the result is empty.
    std::unique_ptr<char, decltype(&std::free)> cwd(::getcwd(nullptr, 0), &std::free);
    return cwd ? std::string(cwd.get()) : std::string();
}

// The path from "/", with "." and ".." taken by name.
std::string absoluteClean(const std::string& path)
{
    // "/usr//lib/../bin/." splits into usr, an empty part, lib, "..", bin and ".". The empty part
    // and "." are skipped and ".." removes lib, leaving "/usr/bin".
    const std::string full = path.starts_with('/') ? path : currentFolder() + '/' + path;
    std::vector<std::string> parts;
    for (std::size_t begin = 0; begin <= full.size();) {
        std::size_t end = full.find('/', begin);
        if (end == std::string::npos)
            end = full.size();
        const std::string part = full.substr(begin, end - begin);
        begin = end + 1;
        if (part.empty() || part == ".")
            continue;
        // At the root there is nothing left to remove, so "/.." stays "/", as it does for the
        // kernel.
        if (part == "..") {
            if (!parts.empty())
                parts.pop_back();
            continue;
        }
        parts.push_back(part);
    }
    std::string clean;
    for (const std::string& part : parts)
        clean += '/' + part;
    return clean.empty() ? std::string("/") : clean;
}

// Expects an absolute path with no slash at its end. "/usr/bin" gives "/usr", and "/usr" gives
// "/". "/" gives itself, so a loop that climbs has to stop there.
std::string folderOf(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    return slash == 0 || slash == std::string::npos ? std::string("/") : path.substr(0, slash);
}

bool hasPattern(std::string_view text)
{
    return text.find_first_of("*?[") != std::string_view::npos;
}

std::string configHome()
{
    // A relative XDG_CONFIG_HOME is ignored, as the XDG specification asks, and $HOME/.config is
    // used. With neither variable the result is empty and the caller leaves that file out.
    if (const char* config = std::getenv("XDG_CONFIG_HOME"); config && *config == '/')
        return config;
    const char* home = std::getenv("HOME");
    return home && *home ? std::string(home) + "/.config" : std::string();
}

void addAccount(Context& context, const struct passwd& account)
{
    // Both lists grow together, so one index serves both; an account without a name therefore gets
    // an empty one instead of none.
    if (account.pw_dir && *account.pw_dir == '/') {
        context.accountHomes.emplace_back(account.pw_dir);
        context.accountNames.emplace_back(account.pw_name ? account.pw_name : "");
    }
}

// The accounts of /etc/passwd, read as a file: enumerating every source of accounts could mean a
// whole network directory at each run. The running user's own account comes from wherever it is.
void readAccounts(Context& context)
{
    // sysconf gives -1 when the system sets no size, hence the fallback.
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(std::size_t(size > 0 ? size : 16384));
    struct passwd entry
    {
    };
    struct passwd* found = nullptr;
    bool ownSeen = false;
    if (std::FILE* accounts = std::fopen("/etc/passwd", "re")) {
        for (;;) {
            const int error = ::fgetpwent_r(accounts, &entry, buffer.data(), buffer.size(), &found);
            // ERANGE says the buffer is too small for the entry, so it doubles. Another error, or
            // the end of the file, ends the loop and keeps the accounts read so far.
            if (error == ERANGE) {
                buffer.resize(buffer.size() * 2);
                continue;
            }
            if (error != 0 || !found)
                break;
            addAccount(context, *found);
            ownSeen = ownSeen || found->pw_uid == ::getuid();
        }
        std::fclose(accounts);
    }
    // getpwuid_r asks the configured name services, so it can find an account that /etc/passwd
    // does not list. It reuses the buffer at whatever size the loop left it.
    if (!ownSeen && ::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found)
        addAccount(context, *found);
}

} // namespace

std::vector<std::string> protection::protectedPathFiles()
{
    // The order matters when two files name the same path: the first one is reported as its
    // source. The names are only gathered here; addNamedIn passes over a file it cannot open.
    std::vector<std::string> files{"/etc/delete-quorlen/protected"};
    if (const std::string config = configHome(); !config.empty())
        files.push_back(config + "/delete-quorlen/protected");
    // safe-rm's own, read as safe-rm reads them.
    files.emplace_back("/etc/safe-rm.conf");
    files.emplace_back("/usr/local/etc/safe-rm.conf");
    if (const char* home = std::getenv("HOME"); home && *home == '/') {
        files.push_back(std::string(home) + "/.config/safe-rm");
        files.push_back(std::string(home) + "/.safe-rm");
    }
    return files;
}

Context Context::ofThisProcess()
{
    Context context;
    char program[PATH_MAX];
    // readlink writes no terminating null, so the length it returns sets the end of the text. On
    // failure programFile stays empty and the constructor skips that rule.
    if (const ssize_t length = ::readlink("/proc/self/exe", program, sizeof program); length > 0)
        context.programFile.assign(program, std::size_t(length));
    readAccounts(context);
    if (const char* home = std::getenv("HOME"); home && *home)
        context.ownHome = home;
    context.protectedFiles = protectedPathFiles();
    return context;
}

ProtectedFolders::ProtectedFolders(const Context& context)
{
    // The root goes first so that later rules, which climb up to "/", cannot give it another
    // reason. In the same way, a $HOME that is also an account's home stays under Kind::Home, and
    // a home directly under "/" stays under Kind::System.
    add("/", Kind::Root);
    for (const char* parent : systemParents)
        addChildFolders(parent);
    // A caller may fill a Context by hand, so a missing name is taken as empty instead of being
    // read past the end.
    for (std::size_t i = 0; i < context.accountHomes.size(); ++i)
        add(context.accountHomes[i], Kind::Home,
            i < context.accountNames.size() ? context.accountNames[i] : "");
    if (!context.ownHome.empty())
        add(absoluteClean(context.ownHome), Kind::OwnHome);
    if (!context.listFile.empty())
        addWithFoldersAbove(context.listFile, Kind::ListFolder);
    if (!context.programFile.empty())
        addWithFoldersAbove(context.programFile, Kind::ProgramFolder);
    if (!context.lockFolder.empty())
        add(absoluteClean(context.lockFolder), Kind::LockFolder);
    for (const std::string& file : context.protectedFiles)
        addNamedIn(file);
}

// A path that is a link protects both the link and where it leads: removing /bin, a link to
// /usr/bin, breaks the system as surely as removing /usr/bin. One look for a path that is no link.
void ProtectedFolders::add(const std::string& path, Kind kind, const std::string& source, bool foldersOnly)
{
    // The index stored is the size of m_all before the push, which is the place the new element
    // takes. An identity already known adds nothing to either container, and that keeps them in
    // step.
    const auto record = [&](const struct stat& status) {
        if (m_byId.emplace(idOf(status), m_all.size()).second)
            m_all.push_back({kind, path, source});
    };
    struct stat status
    {
    };
    // A path that does not exist has no identity, so there is nothing to record.
    if (!look(path, false, status))
        return;
    if (!S_ISLNK(status.st_mode)) {
        if (!foldersOnly || S_ISDIR(status.st_mode))
            record(status);
        return;
    }
    struct stat target
    {
    };
    // A link that leads nowhere is still protected itself, unless only folders are wanted. When
    // both are recorded, both carry the path of the link.
    const bool leads = look(path, true, target);
    if (foldersOnly && !(leads && S_ISDIR(target.st_mode)))
        return;
    record(status);
    if (leads)
        record(target);
}

// The folder that holds `file` and every folder above it, by the path as given and by where it is.
void ProtectedFolders::addWithFoldersAbove(const std::string& file, Kind kind)
{
    // For "/opt/app/bin/tool" this adds /opt/app/bin, /opt/app, /opt and "/". If a link on the way
    // puts the file elsewhere, realpath gives a second chain to climb. When realpath fails, as for
    // a file that is gone, only the first chain is added.
    std::vector<std::string> folders{folderOf(absoluteClean(file))};
    if (std::unique_ptr<char, decltype(&std::free)> real(::realpath(file.c_str(), nullptr), &std::free);
        real && folderOf(real.get()) != folders.front())
        folders.push_back(folderOf(real.get()));
    for (std::string folder : folders) {
        for (;;) {
            add(folder, kind);
            if (folder == "/")
                break;
            folder = folderOf(folder);
        }
    }
}

void ProtectedFolders::addChildFolders(const std::string& folder)
{
    struct Close
    {
        void operator()(DIR* listing) const { ::closedir(listing); }
    };
    std::unique_ptr<DIR, Close> listing(::opendir(folder.c_str()));
    if (!listing)
        return;
    const std::string prefix = folder == "/" ? std::string("/") : folder + '/';
    std::vector<std::string> children;
    // The name is copied at once, because the next readdir may overwrite the entry.
    while (const dirent* entry = ::readdir(listing.get())) {
        const std::string_view name(entry->d_name);
        if (name != "." && name != "..")
            children.push_back(prefix + std::string(name));
    }
    // Asking for folders only drops plain files, yet keeps a link such as /bin that leads to a
    // folder.
    for (const std::string& child : children)
        add(child, Kind::System, {}, true);
}

// safe-rm's format: one absolute path per line, whose components may be shell patterns.
void ProtectedFolders::addNamedIn(const std::string& file)
{
    QFile named(QFile::decodeName(QByteArray::fromStdString(file)));
    if (!named.open(QIODevice::ReadOnly))
        return;
    const QByteArray text = named.readAll();
    for (const QByteArray& line : text.split('\n')) {
        const QByteArrayView path = trimmedOfControl(QByteArrayView(line));
        // Lines that do not start with a slash, such as blank ones, remarks and relative paths,
        // are skipped.
        if (path.startsWith('/'))
            addNamed(path.toByteArray().toStdString(), file);
    }
}

void ProtectedFolders::addNamed(const std::string& line, const std::string& file)
{
    const std::string path = absoluteClean(line);
    if (!hasPattern(path)) {
        add(path, Kind::Named, file);
        return;
    }
    const std::string folderPattern = folderOf(path);
    const std::string last = path.substr(path.rfind('/') + 1);
    std::vector<std::string> folders;
    glob_t found{};
    if (hasPattern(folderPattern)) {
        if (::glob(folderPattern.c_str(), GLOB_NOSORT | GLOB_ONLYDIR, nullptr, &found) == 0)
            folders.assign(found.gl_pathv, found.gl_pathv + found.gl_pathc);
        ::globfree(&found);
    } else {
        folders.push_back(folderPattern);
    }
    for (const std::string& folder : folders) {
        if (!hasPattern(last)) {
            add(folder + '/' + last, Kind::Named, file);
            continue;
        }
        // Matched when a line names it, as safe-rm matches: a folder may hold thousands.
        if (struct stat holder{}; look(folder, true, holder))
            m_patterns.push_back({idOf(holder), last, {Kind::Named, folder + '/' + last, file}});
    }
}

std::optional<Protected> ProtectedFolders::find(const Entry& entry) const
{
    // Identity comes first, so an entry that also matches a pattern is reported under the rule
    // that recorded it.
    if (const auto found = m_byId.find(entry.identity); found != m_byId.end())
        return m_all[found->second];
    if (m_patterns.empty())
        return std::nullopt;
    // fnmatch needs a null-terminated string, which a string_view does not promise.
    const std::string name(entry.name);
    // A pattern counts only inside its own folder. FNM_PERIOD makes a leading dot match only a
    // written one: "*" passes over ".cache", while ".*" matches it.
    for (const Pattern& pattern : m_patterns) {
        if (pattern.holder == entry.holder &&
            ::fnmatch(pattern.pattern.c_str(), name.c_str(), FNM_PERIOD) == 0)
            return pattern.protectedAs;
    }
    return std::nullopt;
}

// Builds the whole table for a single question. To ask about many entries, keep one
// ProtectedFolders and call find on it.
std::optional<Protected> protection::protectedFolder(const Entry& entry, const Context& context)
{
    return ProtectedFolders(context).find(entry);
}
