// The ordered walk: a listed folder removed, or its removal foreseen, entry after entry in one thread,
// so that a failure leaves exactly what the order says: everything listed before the entry that stays.
#pragma once

#include "core/base/FileDescriptor.h"
#include "core/deletion/DeletionEngine.h"
#include "core/deletion/internal/FolderStep.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace deletion {

class Foresight;

class OrderedWalk
{
public:
    using Survey = DeletionEngine::Survey;

    // `removed` counts every entry removed, or foreseen removed, as it goes.
    OrderedWalk(const std::atomic<bool>& stop, std::atomic<std::uint64_t>& removed);
    ~OrderedWalk();
    OrderedWalk(const OrderedWalk&) = delete;
    OrderedWalk& operator=(const OrderedWalk&) = delete;

    // The most folders the walk holds open at once, lowered when the process turns out to hold less.
    std::size_t maxOpen() const { return m_maxOpen; }

    // Each step below fills `line`; `foresight` is the dry run's, null in a run. 0 or the errno of
    // the step that stays.

    // A listed file or link, removed from `holder`; `status` is its own.
    int removeListedEntry(Survey& line, Foresight* foresight, const Place& holder, const char* name,
                          const struct statx& status);

    // Two passes over the listed folder `name` of `holder`, holding only the folders on the current
    // path: first every file, from the last to the first of a depth-first listing, stopping at the
    // first that stays; then every sub-folder, deepest first; then the folder itself.
    // `betweenPasses` runs between the two.
    int removeFolder(Survey& line, Foresight* foresight, const Place& holder, const char* name,
                     const Identity& identity, const struct statx& status,
                     const std::function<void()>& betweenPasses);

private:
    // A folder on the current path: only these folders' entries are held, whatever the tree's size.
    struct Frame
    {
        // Closed while far above the working depth, to keep descriptors bounded; the mode it had
        // before the walk widened it stays to be given back when the walk leaves it, so that a
        // folder that stays (a failure, a stop) keeps the rights its owner gave it.
        OpenFolder folder;
        Identity identity;
        FolderAccess access;                // foreseeing only
        std::string names;                  // entry names, each ended by a NUL
        std::vector<std::uint32_t> folders; // offsets into names, in enumeration order
        std::vector<std::uint32_t> files;
        std::size_t foldersLeft = 0; // folders are taken from the last to the first
        bool onlyOneFolder = false;
        // Of the folder itself, from before any grant: what removing it foresees.
        struct statx status
        {
        };
        Place place() const { return {folder.fd(), identity, access}; }
    };

    enum class Pass
    {
        Files,
        Folders
    };

    // Why a sub-folder was not entered: something about the folder itself, or a lack of descriptors
    // or memory that says nothing about it and must never make the walk pass it over.
    enum class Entry
    {
        Entered,
        Refused,
        MountPoint,
        Unlisted, // opened, but its entries could not be read
        Short
    };

    struct LineInHand;
    int walkListed(const Place& holder, const char* name, const Identity& identity,
                   const struct statx& status, const std::function<void()>& betweenPasses);
    int walk(Pass pass);
    int deleteFiles(Frame& frame);
    bool removeIfEmpty(const Frame& frame, const char* name);
    // `error` tells why a folder was not entered.
    Entry enter(const char* name, int& error);
    int pushFrame(OpenFolder&& folder, const Identity& identity, const struct statx& status);
    bool leave();
    int readTopAgain();
    int readEntries(Frame& frame);
    void closeFrames();
    bool giveBack();
    int takeReserve();
    Need need() const { return m_foresight ? Need::Reading : Need::Removal; }
    const Powers* foreseeing() const;
    int deleteFile(Frame& frame, const char* name);
    // The step module's removal in a run, the kernel's answer foreseen in the dry run; either way
    // counted. `entry` is the entry's status, which only foreseeing needs.
    int removeEntry(const Place& place, const char* name, bool folder, const struct statx* entry);
    void count(const Place& place, const char* name, bool folder, const struct statx* entry);
    // Where the line stops, relative to the listed folder; returns `error`, the reason.
    int stopAt(const char* name, int error);
    std::string relativeOf(const char* name) const;

    const std::atomic<bool>& m_stop;
    std::atomic<std::uint64_t>& m_removed;
    std::vector<Frame> m_stack; // frames beyond m_depth are kept for their buffers
    std::size_t m_depth = 0;
    std::size_t m_lowestOpen = 0;
    std::size_t m_maxOpen = 0;
    std::size_t m_framesWithMore = 0; // frames on the path holding anything besides one folder
    bool m_removeWhileLeaving = false;
    Pass m_pass = Pass::Files;
    Survey* m_line = nullptr;         // the line in hand's outcome
    Foresight* m_foresight = nullptr; // while foreseeing
    // Held through a folder's walk, and given up for its next step when nothing else is left to give.
    FileDescriptor m_reserve;
    std::vector<char> m_buffer;
};

} // namespace deletion
