#include "core/deletion/internal/ListedPath.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <deque>
#include <fcntl.h>
#include <memory>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

// As many links as the kernel follows on one path.
constexpr unsigned maxLinks = 40;

struct ByName
{
    std::vector<std::string_view> parts;
    std::string_view lastRaw; // the last component as written, "." and ".." included
};

// "." and ".." taken by name, as the path reads, so a line always names what it spells.
ByName splitByName(std::string_view path, bool absolute)
{
    ByName split;
    for (std::size_t begin = 0; begin <= path.size();) {
        std::size_t end = path.find('/', begin);
        if (end == std::string_view::npos)
            end = path.size();
        const std::string_view part = path.substr(begin, end - begin);
        begin = end + 1;
        if (part.empty())
            continue;
        split.lastRaw = part;
        if (part == ".")
            continue;
        if (part == "..") {
            if (!split.parts.empty() && split.parts.back() != "..")
                split.parts.pop_back();
            else if (!absolute)
                split.parts.push_back(part);
            continue;
        }
        split.parts.push_back(part);
    }
    return split;
}

std::vector<std::string> componentsOf(std::string_view path)
{
    std::vector<std::string> components;
    for (const std::string_view part : splitByName(path, true).parts)
        components.emplace_back(part);
    return components;
}

// The walk from a line's first folder to the one holding its last component: the folder in hand,
// where it is from "/", and whether a link led there.
class Way
{
public:
    Way(FileDescriptor start, bool fromRoot, const ResolveCheck& gone)
        : m_folder(std::move(start)), m_fromRoot(fromRoot), m_gone(gone)
    {
    }

    // Takes every component; false, with `listed` saying why, where one could not be taken.
    bool follow(std::deque<std::string> pending, ListedPath& listed);
    FileDescriptor take() { return std::move(m_folder); }
    std::string realPlace(const std::string& name) const;

private:
    enum class Step
    {
        Entered,
        Link,
        Failed
    };
    // Entered, or a link (`link`, with its status) to follow, or Failed with `listed` saying why.
    Step enter(const std::string& name, FileDescriptor& link, struct statx& status, ListedPath& listed);
    bool followLink(const FileDescriptor& link, const struct statx& status, const std::string& name,
                    std::deque<std::string>& pending, ListedPath& listed);
    void anchor();
    std::string placeOf(const std::string& name) const;

    FileDescriptor m_folder;
    std::vector<std::string> m_place; // from "/", or from the current folder until anchored
    bool m_fromRoot;
    bool m_throughLink = false;
    unsigned m_links = 0;
    const ResolveCheck& m_gone;
};

bool Way::follow(std::deque<std::string> pending, ListedPath& listed)
{
    while (!pending.empty()) {
        const std::string name = std::move(pending.front());
        pending.pop_front();
        FileDescriptor link;
        struct statx status
        {
        };
        switch (enter(name, link, status, listed)) {
        case Step::Entered:
            break;
        case Step::Link:
            if (!followLink(link, status, name, pending, listed))
                return false;
            break;
        case Step::Failed:
            return false;
        }
    }
    return true;
}

// One component: a folder is entered at once, as it always was; anything else is looked at.
Way::Step Way::enter(const std::string& name, FileDescriptor& link, struct statx& status, ListedPath& listed)
{
    if (name == "..") {
        // Only a link's target holds "..": it is taken where the link led.
        anchor();
        m_folder.reset(::openat(m_folder.fd(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (!m_place.empty())
            m_place.pop_back();
        listed.error = m_folder.fd() < 0 ? errno : 0;
        return m_folder.fd() < 0 ? Step::Failed : Step::Entered;
    }
    if (m_gone && m_gone(m_folder.fd(), name.c_str())) {
        listed.kind = ListedPath::Kind::Missing;
        return Step::Failed;
    }
    const int next = ::openat(m_folder.fd(), name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (next >= 0) {
        m_folder.reset(next);
        m_place.push_back(name);
        return Step::Entered;
    }
    int error = errno;
    if (error == ENOTDIR) {
        link.reset(::openat(m_folder.fd(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        if (link.fd() >= 0 && ::statx(link.fd(), "", AT_EMPTY_PATH, STATX_TYPE | STATX_UID, &status) == 0 &&
            S_ISLNK(status.stx_mode))
            return Step::Link;
        error = link.fd() < 0 ? errno : ENOTDIR;
    }
    if (error == ENOENT || error == ENOTDIR)
        listed.kind = ListedPath::Kind::Missing;
    else
        listed.error = error;
    return Step::Failed;
}

bool Way::followLink(const FileDescriptor& link, const struct statx& status, const std::string& name,
                     std::deque<std::string>& pending, ListedPath& listed)
{
    anchor();
    if (std::optional<ListedRefusal> refused = listedRefusal::ofLinkOnTheWay(status, placeOf(name))) {
        listed.kind = ListedPath::Kind::Refused;
        listed.refusal = std::move(*refused);
        return false;
    }
    if (++m_links > maxLinks) {
        listed.error = ELOOP;
        return false;
    }
    char target[PATH_MAX];
    const ssize_t length = ::readlinkat(link.fd(), "", target, sizeof target);
    if (length <= 0 || std::size_t(length) == sizeof target) {
        listed.error = length < 0 ? errno : length == 0 ? ENOENT : ENAMETOOLONG;
        return false;
    }
    const std::string_view text(target, std::size_t(length));
    if (text.front() == '/') {
        m_folder.reset(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
        m_place.clear();
        if (m_folder.fd() < 0) {
            listed.error = errno;
            return false;
        }
    }
    // The target's own "..", kept for where the link led, not taken by name.
    std::vector<std::string> inTarget;
    for (std::size_t begin = 0; begin <= text.size();) {
        std::size_t end = text.find('/', begin);
        if (end == std::string_view::npos)
            end = text.size();
        if (const std::string_view part = text.substr(begin, end - begin); !part.empty() && part != ".")
            inTarget.emplace_back(part);
        begin = end + 1;
    }
    pending.insert(pending.begin(), inTarget.begin(), inTarget.end());
    m_throughLink = true;
    return true;
}

// A relative line's place is told from "/" too once a link is on its way.
void Way::anchor()
{
    if (m_fromRoot)
        return;
    std::unique_ptr<char, decltype(&std::free)> cwd(::getcwd(nullptr, 0), &std::free);
    std::vector<std::string> place = cwd ? componentsOf(cwd.get()) : std::vector<std::string>{};
    place.insert(place.end(), m_place.begin(), m_place.end());
    m_place = std::move(place);
    m_fromRoot = true;
}

std::string Way::placeOf(const std::string& name) const
{
    std::string place;
    for (const std::string& part : m_place)
        place += '/' + part;
    return place + '/' + name;
}

std::string Way::realPlace(const std::string& name) const
{
    return m_throughLink ? placeOf(name) : std::string();
}

// A folder above the current one: only its full name says which entry of which folder it is.
ListedPath fromCurrentFolder(std::string_view path, bool mustBeFolder, const ResolveCheck& gone)
{
    std::unique_ptr<char, decltype(&std::free)> cwd(::getcwd(nullptr, 0), &std::free);
    if (!cwd)
        return ListedPath();
    const std::string joined = std::string(cwd.get()) + '/' + std::string(path);
    ListedPath resolved = resolveListed(joined, true, gone);
    resolved.mustBeFolder = resolved.mustBeFolder || mustBeFolder;
    return resolved;
}

} // namespace

std::optional<std::string> homeFolder()
{
    if (const char* home = std::getenv("HOME"); home && *home)
        return std::string(home);
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    if (size <= 0)
        size = 16384;
    std::vector<char> buffer(static_cast<std::size_t>(size));
    struct passwd entry
    {
    };
    struct passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found ||
        !found->pw_dir || !*found->pw_dir)
        return std::nullopt;
    return std::string(found->pw_dir);
}

ListedPath resolveListed(std::string_view path, bool cwdJoined, const ResolveCheck& gone)
{
    if (path.empty() || path.find('\0') != std::string_view::npos)
        return ListedPath();
    std::string expanded;
    if (path == "~" || path.starts_with("~/")) {
        const std::optional<std::string> home = homeFolder();
        if (!home)
            return ListedPath();
        expanded = *home + std::string(path.substr(1));
        path = expanded;
    }
    const bool absolute = path.front() == '/';
    const ByName byName = splitByName(path, absolute);
    if (std::optional<ListedRefusal> refusal =
            listedRefusal::ofSpelling(byName.lastRaw, absolute && byName.parts.empty())) {
        ListedPath listed;
        listed.kind = ListedPath::Kind::Refused;
        listed.refusal = std::move(*refusal);
        return listed;
    }
    const bool mustBeFolder = path.back() == '/';
    if (!absolute && byName.parts.front() == "..")
        return cwdJoined ? ListedPath() : fromCurrentFolder(path, mustBeFolder, gone);

    ListedPath listed;
    listed.mustBeFolder = mustBeFolder;
    FileDescriptor start(::open(absolute ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (start.fd() < 0) {
        listed.error = errno;
        return listed;
    }
    // One component at a time, so a path longer than PATH_MAX still resolves.
    Way way(std::move(start), absolute, gone);
    if (!way.follow({byName.parts.begin(), byName.parts.end() - 1}, listed))
        return listed;
    listed.kind = ListedPath::Kind::Entry;
    listed.name = std::string(byName.parts.back());
    listed.realPlace = way.realPlace(listed.name);
    listed.parent = way.take();
    return listed;
}
