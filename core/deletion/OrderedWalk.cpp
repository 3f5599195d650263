#include "core/deletion/internal/OrderedWalk.h"

#include "core/deletion/internal/Foresight.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <sys/resource.h>
#include <utility>

namespace deletion {

namespace {

constexpr std::size_t entryBufferSize = 128 * 1024;

} // namespace

// The line a step works for, from its start to every way out of it.
struct OrderedWalk::LineInHand
{
    LineInHand(OrderedWalk& walker, Survey& line, Foresight* foresight) : owner(walker)
    {
        owner.m_line = &line;
        owner.m_foresight = foresight;
    }
    // Every descriptor goes and every granted mode is given back, whichever way the line's step
    // ended, an exception included.
    ~LineInHand()
    {
        owner.closeFrames();
        owner.m_reserve.reset();
        owner.m_line = nullptr;
        owner.m_foresight = nullptr;
    }
    LineInHand(const LineInHand&) = delete;
    LineInHand& operator=(const LineInHand&) = delete;
    OrderedWalk& owner;
};

OrderedWalk::OrderedWalk(const std::atomic<bool>& stop, std::atomic<std::uint64_t>& removed)
    : m_stop(stop), m_removed(removed), m_buffer(entryBufferSize)
{
    // A quarter of the descriptor limit is left to the walk; deeper folders are reached again through "..".
    // Descriptors the rest of the process holds are not known here: a shortage lowers this as it comes.
    struct rlimit limit
    {
    };
    rlim_t available = 1024;
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0)
        available = limit.rlim_cur;
    m_maxOpen = std::clamp<rlim_t>(available / 4, 1, 256);
}

OrderedWalk::~OrderedWalk()
{
    closeFrames();
}

int OrderedWalk::removeListedEntry(Survey& line, Foresight* foresight, const Place& holder, const char* name,
                                   const struct statx& status)
{
    const LineInHand inHand(*this, line, foresight);
    return removeEntry(holder, name, false, &status);
}

int OrderedWalk::removeFolder(Survey& line, Foresight* foresight, const Place& holder, const char* name,
                              const Identity& identity, const struct statx& status,
                              const std::function<void()>& betweenPasses)
{
    const LineInHand inHand(*this, line, foresight);
    try {
        return walkListed(holder, name, identity, status, betweenPasses);
    } catch (const std::bad_alloc&) {
        // Where the walk stood is told while the frames still say it, if there is memory left to
        // tell it; the line fails where it is run.
        try {
            stopAt(nullptr, ENOMEM);
        } catch (const std::bad_alloc&) {
        }
        throw;
    }
}

int OrderedWalk::walkListed(const Place& holder, const char* name, const Identity& identity,
                            const struct statx& status, const std::function<void()>& betweenPasses)
{
    closeFrames();
    m_framesWithMore = 0;
    m_removeWhileLeaving = false;
    m_pass = Pass::Files;
    m_line->walkedInOrder = true;
    OpenFolder folder;
    if (const int error = openFolder(holder.fd, name, identity, need(), folder)) {
        if (goneBeforeItsWalk(error))
            return 0;
        if (isShortage(error))
            return error;
        m_line->unreadable.emplace_back(".");
        // Another user's empty folder can refuse to be opened and still be removable from a folder
        // we may write: its removal is all the walk would have done. Whether it is empty cannot be
        // seen without reading it, so the dry run says it stays.
        if (m_foresight)
            return EACCES;
        return removeEntry(holder, name, true, &status);
    }
    // Without a descriptor to spare, a step deep in the walk could fail after some files are gone:
    // the line fails here instead, before anything is deleted.
    if (const int error = takeReserve())
        return error;
    int error = pushFrame(std::move(folder), identity, status);
    if (error != 0) {
        m_line->unreadable.emplace_back(".");
        return stopAt(".", error);
    }
    error = walk(Pass::Files);
    if (error == 0) {
        if (betweenPasses)
            betweenPasses();
        m_pass = Pass::Folders;
        error = readTopAgain();
        if (error != 0)
            stopAt(".", error);
        else
            error = walk(Pass::Folders);
    }
    closeFrames();
    m_reserve.reset();
    if (error != 0)
        return error;
    if (const int removal = removeEntry(holder, name, true, &status))
        return stopAt(".", removal);
    return 0;
}

int OrderedWalk::walk(Pass pass)
{
    for (;;) {
        if (m_stop.load(std::memory_order_relaxed))
            return EINTR;
        Frame& frame = m_stack[m_depth - 1];
        if (frame.foldersLeft > 0) {
            const std::uint32_t at = frame.folders[--frame.foldersLeft];
            // An empty folder needs no visit: removing it at once is what the visit would end with.
            if (pass == Pass::Folders && removeIfEmpty(frame, frame.names.data() + at))
                continue;
            // A folder that cannot be entered keeps its files; the folder pass then fails on it.
            int error = 0;
            const Entry entry = enter(frame.names.data() + at, error);
            if (entry == Entry::Entered)
                continue;
            // Entering may have grown the stack and moved every frame's names: the name is found again.
            const char* name = m_stack[m_depth - 1].names.data() + at;
            if (entry == Entry::Short || entry == Entry::Unlisted || pass == Pass::Folders)
                return stopAt(name, error);
            if (entry == Entry::MountPoint)
                m_line->mounts.push_back(relativeOf(name));
            else if (!isGoneOrReplaced(error))
                m_line->unreadable.push_back(relativeOf(name));
            continue;
        }
        if (pass == Pass::Files) {
            if (const int error = deleteFiles(frame))
                return error;
        }
        if (m_depth == 1)
            return 0;
        const struct statx child = frame.status;
        if (!leave())
            return stopAt(nullptr, ESTALE);
        if (pass == Pass::Folders || m_removeWhileLeaving) {
            const Frame& parent = m_stack[m_depth - 1];
            const char* name = parent.names.data() + parent.folders[parent.foldersLeft];
            if (const int error = removeEntry(parent.place(), name, true, &child))
                return stopAt(name, error);
        }
    }
}

// Foreseeing, a folder is known empty without a visit when the file pass emptied it and its link
// count says it holds no folder; otherwise the visit tells, as it does when the run cannot remove it.
bool OrderedWalk::removeIfEmpty(const Frame& frame, const char* name)
{
    if (!m_foresight)
        return removeEntry(frame.place(), name, true, nullptr) == 0;
    Child child;
    if (lookAtChild(frame.place(), name, child) != 0 || child.status.stx_nlink != 2)
        return false;
    const Foresight::Files* files = m_foresight->filesOf(child.identity);
    return files && files->cleared && removeEntry(frame.place(), name, true, &child.status) == 0;
}

// The file pass in one folder: from the last file to the first, stopping at the first that stays.
int OrderedWalk::deleteFiles(Frame& frame)
{
    for (auto file = frame.files.rbegin(); file != frame.files.rend(); ++file) {
        if (m_stop.load(std::memory_order_relaxed))
            return EINTR;
        if (const int error = deleteFile(frame, frame.names.data() + *file)) {
            stopAt(frame.names.data() + *file, error);
            if (m_foresight) {
                for (auto removed = frame.files.rbegin(); removed != file; ++removed)
                    m_foresight->rememberFile(keyOf(frame.status), frame.names.data() + *removed);
            }
            return error;
        }
    }
    if (m_foresight)
        m_foresight->clearedFiles(keyOf(frame.status));
    return 0;
}

OrderedWalk::Entry OrderedWalk::enter(const char* name, int& error)
{
    Child child;
    error = enterChild(m_stack[m_depth - 1].place(), name, need(), child, [this] { return giveBack(); });
    if (error != 0)
        return isShortage(error) ? Entry::Short : child.mountRoot ? Entry::MountPoint : Entry::Refused;
    error = pushFrame(std::move(child.folder), child.identity, child.status);
    if (m_reserve.fd() < 0)
        takeReserve();
    // Opened but not read: a failing disk, or a folder removed meanwhile. Unlike a folder that
    // refuses to be opened, nothing says what it holds, so the line stops there.
    if (error != 0)
        return isShortage(error) ? Entry::Short : Entry::Unlisted;
    return Entry::Entered;
}

int OrderedWalk::pushFrame(OpenFolder&& folder, const Identity& identity, const struct statx& status)
{
    if (m_depth == m_stack.size())
        m_stack.emplace_back();
    Frame& frame = m_stack[m_depth++];
    frame.folder = std::move(folder);
    frame.identity = identity;
    frame.status = status;
    if (m_foresight)
        frame.access = accessOf(frame.folder.fd(), status, true, m_foresight->powers());
    if (const int error = readEntries(frame)) {
        frame.folder.close();
        --m_depth;
        return error;
    }
    frame.foldersLeft = frame.folders.size();
    frame.onlyOneFolder = frame.folders.size() == 1 && frame.files.empty();
    if (!frame.onlyOneFolder)
        ++m_framesWithMore;
    // A chain of folders, each holding only the next, ending in an empty one: no file anywhere, so the
    // folder pass would remove exactly this chain from the bottom up. Doing it on the way back saves
    // walking the chain twice.
    if (frame.folders.empty() && frame.files.empty() && m_framesWithMore == 1)
        m_removeWhileLeaving = true;
    if (m_depth - m_lowestOpen > m_maxOpen) {
        m_stack[m_lowestOpen].folder.closeKeepingMode();
        ++m_lowestOpen;
    }
    return 0;
}

bool OrderedWalk::leave()
{
    Frame& child = m_stack[m_depth - 1];
    Frame& parent = m_stack[m_depth - 2];
    bool back = true;
    if (!parent.folder.isOpen()) {
        // Climbing back is checked: if the folder above is no longer the one we came from, the tree
        // was moved under us and the walk stops rather than work on whatever is there now.
        int fd = -1;
        const int error = untilSupplied([&] { return openAbove(child.folder.fd(), parent.identity, fd); },
                                        [this] { return giveBack(); });
        if (error == 0) {
            parent.folder.adopt(fd);
            m_lowestOpen = m_depth - 2;
        } else {
            back = false;
        }
    }
    // Only now: reaching the folder above through ".." needed the child's search right.
    child.folder.close();
    if (!child.onlyOneFolder)
        --m_framesWithMore;
    --m_depth;
    if (m_reserve.fd() < 0)
        takeReserve();
    return back;
}

// Deeper folders are listed when they are entered; the listed folder itself was listed before the file
// pass, so it is listed again for the folder pass, which then also removes a folder that appeared since.
int OrderedWalk::readTopAgain()
{
    Frame& top = m_stack.front();
    if (const int error = rewindListing(top.folder.fd()))
        return error;
    if (const int error = readEntries(top))
        return error;
    top.foldersLeft = top.folders.size();
    const bool onlyOneFolder = top.folders.size() == 1 && top.files.empty();
    if (onlyOneFolder != top.onlyOneFolder)
        onlyOneFolder ? --m_framesWithMore : ++m_framesWithMore;
    top.onlyOneFolder = onlyOneFolder;
    return 0;
}

int OrderedWalk::readEntries(Frame& frame)
{
    frame.names.clear();
    frame.folders.clear();
    frame.files.clear();
    // Foreseeing, what was foreseen removed is not listed: by the file pass before the folder pass,
    // by earlier lines before later ones.
    const Key key = keyOf(frame.status);
    const bool filesGone = m_foresight && m_pass == Pass::Folders;
    const Foresight::Files* removedFiles = m_foresight && !filesGone ? m_foresight->filesOf(key) : nullptr;
    const bool foldersChecked = m_foresight && m_foresight->remembersAnything();
    const int fd = frame.folder.fd();
    for (;;) {
        std::size_t length = 0;
        if (const int error = readListing(fd, m_buffer.data(), m_buffer.size(), length))
            return error;
        if (length == 0)
            return 0;
        forEachEntry(m_buffer.data(), length, [&](const struct dirent64& entry) {
            const char* name = entry.d_name;
            bool folder = false;
            if (isFolderEntry(fd, entry, folder) != 0 ||
                (folder ? foldersChecked && m_foresight->isRemovedFolder({key.device, entry.d_ino})
                        : filesGone || (removedFiles && removedFiles->contains(name))))
                return true;
            const auto position = static_cast<std::uint32_t>(frame.names.size());
            frame.names.append(name, std::strlen(name) + 1);
            (folder ? frame.folders : frame.files).push_back(position);
            return true;
        });
    }
}

const Powers* OrderedWalk::foreseeing() const
{
    return m_foresight ? &m_foresight->powers() : nullptr;
}

int OrderedWalk::removeEntry(const Place& place, const char* name, bool folder, const struct statx* entry)
{
    if (const int error = removeOrForesee(place, name, folder, entry, foreseeing()))
        return error;
    count(place, name, folder, entry);
    return 0;
}

void OrderedWalk::count(const Place& place, const char* name, bool folder, const struct statx* entry)
{
    if (m_foresight) {
        m_line->bytes += folder ? m_foresight->removedFolder(*entry) : m_foresight->removedFile(*entry);
        // A listed file is remembered by name; the files of a walk are, by the file pass.
        if (!folder && m_depth == 0)
            m_foresight->rememberFile(place.identity, name);
    }
    ++(folder ? m_line->folders : m_line->files);
    m_removed.fetch_add(1, std::memory_order_relaxed);
}

int OrderedWalk::deleteFile(Frame& frame, const char* name)
{
    struct statx status; // filled where the file is looked at
    int error = 0;
    switch (removeFile(frame.place(), name, foreseeing(), status, error)) {
    case FileStep::Removed:
        count(frame.place(), name, false, &status);
        return 0;
    case FileStep::Gone:
    case FileStep::FolderInItsPlace: // the folder pass meets it
        return 0;
    case FileStep::Stays:
        break;
    }
    return error;
}

std::string OrderedWalk::relativeOf(const char* name) const
{
    std::string relative;
    for (std::size_t i = 0; i + 1 < m_depth; ++i) {
        const Frame& frame = m_stack[i];
        relative += frame.names.data() + frame.folders[frame.foldersLeft];
        relative += '/';
    }
    if (name)
        relative += name;
    else if (!relative.empty())
        relative.pop_back();
    return relative.empty() ? std::string(".") : relative;
}

int OrderedWalk::stopAt(const char* name, int error)
{
    if (m_line->stays.empty())
        m_line->stays = name && std::strcmp(name, ".") == 0 ? std::string(".") : relativeOf(name);
    return error;
}

// From the deepest folder up, each giving back its mode once the one above it is reached: a folder
// whose descriptor was let go is reached again through "..", as the walk climbs back, when it or
// one above it has a mode to be given back.
void OrderedWalk::closeFrames()
{
    std::size_t highestToGiveBack = m_depth; // the shallowest closed frame with a mode to give back
    for (std::size_t i = m_depth; i-- > 0;) {
        if (!m_stack[i].folder.isOpen() && m_stack[i].folder.formerMode())
            highestToGiveBack = i;
    }
    for (std::size_t i = m_depth; i-- > 0;) {
        Frame& frame = m_stack[i];
        if (i > 0 && frame.folder.isOpen() && !m_stack[i - 1].folder.isOpen() && highestToGiveBack <= i - 1) {
            Frame& above = m_stack[i - 1];
            int fd = -1;
            if (openAbove(frame.folder.fd(), above.identity, fd) == 0)
                above.folder.adopt(fd);
        }
        frame.folder.close();
    }
    m_depth = 0;
    m_lowestOpen = 0;
}

// A shortage is met by giving back, first the descriptors of folders higher up the path, which are
// opened again through ".." and checked on the way back, then the reserve. Never the current folder's.
bool OrderedWalk::giveBack()
{
    const std::size_t held = m_depth - m_lowestOpen;
    if (held > 1) {
        m_stack[m_lowestOpen].folder.closeKeepingMode();
        ++m_lowestOpen;
        // What the process could hold is now known: one fewer leaves room for the next step.
        m_maxOpen = std::min(m_maxOpen, std::max<std::size_t>(held - 1, 1));
        return true;
    }
    if (m_reserve.fd() < 0)
        return false;
    m_reserve.reset();
    return true;
}

int OrderedWalk::takeReserve()
{
    return spareDescriptor(m_reserve);
}

} // namespace deletion
