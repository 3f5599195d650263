// The deletion run without its boxes: listed files and folder trees removed through directory descriptors.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <utility>
#include <vector>

struct statx;

class DeletionEngine
{
public:
    enum class Failure
    {
        File,
        Folder,
        InvalidPath
    };

    struct Summary
    {
        std::int32_t deleted = 0;
        std::int32_t errors = 0;
        bool stopped = false; // the run was asked to stop before its last line
    };

    // Told about a failed line before the next line is taken, so the caller can show it at that moment.
    using FailureHandler = std::function<void(Failure failure, std::size_t lineIndex)>;

    DeletionEngine();
    ~DeletionEngine();
    DeletionEngine(const DeletionEngine&) = delete;
    DeletionEngine& operator=(const DeletionEngine&) = delete;

    // Each line is a path in bytes as typed; it is trimmed of codes 0 to 32 and a blank line is passed over.
    Summary EliminarRutas(const std::vector<std::string>& lines, const FailureHandler& onFailure);

    // One trimmed, non-empty path: nothing when it was deleted, otherwise how it failed.
    std::optional<Failure> deletePath(std::string_view path);

    // Asks a run going on in another thread to end after the entry in hand: nothing further is
    // touched, and the line in hand counts neither as deleted nor as failed.
    void requestStop() { m_stopRequested.store(true, std::memory_order_relaxed); }
    bool stopRequested() const { return m_stopRequested.load(std::memory_order_relaxed); }

    // How far a run has come, readable from any thread while it goes on: the files, links and
    // folders removed so far, and the index of the line in hand.
    std::uint64_t removedSoFar() const { return m_removed.load(std::memory_order_relaxed); }
    std::size_t lineInHand() const { return m_lineInHand.load(std::memory_order_relaxed); }

    // Runs between the file pass and the folder pass of every listed folder. Only tests set it, to
    // change a tree at exactly that moment.
    void setBetweenPasses(std::function<void()> hook) { m_betweenPasses = std::move(hook); }

    // The texts of the boxes, in UTF-8.
    static std::string_view failureText(Failure failure);
    static std::string summaryText(const Summary& summary);
    static std::string_view trimmed(std::string_view line);

private:
    struct Identity
    {
        dev_t device = 0;
        ino_t inode = 0;
        std::uint64_t mount = 0;
        bool operator==(const Identity&) const = default;
    };

    // A folder on the current path: only these folders' entries are held, whatever the tree's size.
    struct Frame
    {
        int fd = -1; // closed while far above the working depth, to keep descriptors bounded
        Identity identity;
        std::string names;                  // entry names, each ended by a NUL
        std::vector<std::uint32_t> folders; // offsets into names, in enumeration order
        std::vector<std::uint32_t> files;
        std::size_t foldersLeft = 0; // folders are taken from the last to the first
        bool onlyOneFolder = false;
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
        Short
    };

    bool BorrarCarpeta(int parentFd, const char* name, const Identity& expected);
    bool walk(Pass pass);
    Entry enter(const char* name);
    bool pushFrame(int fd, const Identity& identity);
    bool leave();
    bool readTopAgain();
    bool readEntries(Frame& frame);
    void closeFrames();
    bool giveBack();
    bool takeReserve();
    void releaseReserve();
    int openFolder(int parentFd, const char* name, const Identity& expected);
    static int openChecked(int parentFd, const char* name, const Identity& expected);
    static int openAfterGranting(int parentFd, const char* name, const Identity& expected);
    bool deleteFile(int folderFd, const char* name);
    // unlinkat() that counts what it removes.
    bool removeEntry(int folderFd, const char* name, int flags);
    static Identity identityOf(const struct statx& status);
    static bool isMountRoot(const struct statx& status, const Identity& holder);
    static void QuitarAtributos(int folderFd, mode_t mode);

    std::vector<Frame> m_stack; // frames beyond m_depth are kept for their buffers
    std::size_t m_depth = 0;
    std::size_t m_lowestOpen = 0;
    std::size_t m_maxOpen = 0;
    std::size_t m_framesWithMore = 0; // frames on the path holding anything besides one folder
    bool m_removeWhileLeaving = false;
    // Held through a folder's walk, and given up for its next step when nothing else is left to give.
    int m_reserve = -1;
    std::vector<char> m_buffer;
    std::function<void()> m_betweenPasses;
    std::atomic<bool> m_stopRequested{false};
    std::atomic<std::uint64_t> m_removed{0};
    std::atomic<std::size_t> m_lineInHand{0};
};
