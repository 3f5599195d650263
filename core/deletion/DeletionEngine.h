// The deletion run without its boxes: listed files and folder trees removed through directory
// descriptors, and the survey that tells beforehand what a run would do, changing nothing.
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
        // With a stop inside a line: the files, links and folders of that line removed before it.
        std::uint64_t removedOfStoppedLine = 0;
    };

    // Told about a failed line before the next line is taken, so the caller can show it at that moment.
    using FailureHandler = std::function<void(Failure failure, std::size_t lineIndex)>;

    // What a run would do to one listed line, found without changing anything. The line is resolved
    // the way the run resolves it, so a line called invalid here is one the run calls invalid.
    struct Survey
    {
        enum class Kind
        {
            File,
            Folder,
            Link // a listed link: a run removes the link and never follows it
        };
        Kind kind = Kind::File; // means nothing when failure is InvalidPath
        // The failure a run would report for this line where it is certain beforehand: an invalid path,
        // the file system's root, a mount root, or a folder holding a mount point. Permissions are
        // never predicted: a run grants the owner what deletion needs, and a survey may not.
        std::optional<Failure> failure;
        std::uint64_t files = 0;   // files and links a run would remove; a listed file or link counts 1
        std::uint64_t folders = 0; // folders a run would remove, the listed one included
        std::uint64_t bytes = 0;   // st_size of those files and links; folders count 0
        // Relative to the listed path, as bytes; "." is the listed folder itself.
        std::vector<std::string> mounts;     // mount points inside, which a run never enters
        std::vector<std::string> unreadable; // folders whose entries could not be read or looked at
        bool stopped = false;                // a stop came first: the counts stop short
        bool missing = false;                // nothing is at the named place (failure is InvalidPath)
    };

    // The sum over the lines of a list.
    struct SurveyTotals
    {
        std::int32_t lines = 0;   // non-blank lines surveyed
        std::int32_t failing = 0; // of them, those with a failure predicted
        std::uint64_t files = 0;  // summed over the lines with no failure predicted
        std::uint64_t folders = 0;
        std::uint64_t bytes = 0;
        bool stopped = false; // the survey was asked to stop before its last line
    };

    // Told about each non-blank line as soon as it is surveyed; not called for a line a stop cut short.
    using SurveyHandler = std::function<void(const Survey& survey, std::size_t lineIndex)>;

    DeletionEngine();
    ~DeletionEngine();
    DeletionEngine(const DeletionEngine&) = delete;
    DeletionEngine& operator=(const DeletionEngine&) = delete;

    // A line naming nothing that exists is then passed over like a blank line, by runs and surveys
    // alike: not counted and not reported. For unattended runs, where yesterday's run removed it.
    void setIgnoreMissing(bool ignore) { m_ignoreMissing = ignore; }

    // Each line is a path in bytes as typed; it is trimmed of codes 0 to 32 and a blank line is passed over.
    Summary deleteLines(const std::vector<std::string>& lines, const FailureHandler& onFailure);

    // One trimmed, non-empty path: nothing when it was deleted, otherwise how it failed.
    std::optional<Failure> deletePath(std::string_view path);

    // The dry run: the lines taken as deleteLines takes them (trimmed, blank ones passed over), and
    // nothing deleted, no permission changed, no link followed and no mount point entered. Folders
    // are walked as the run walks them, so depth and the descriptor limit bound it no more than the run.
    SurveyTotals surveyPaths(const std::vector<std::string>& lines, const SurveyHandler& onLine);

    // One trimmed, non-empty path.
    Survey survey(std::string_view path);

    // Asks a run or a survey going on in another thread to end after the entry in hand: nothing
    // further is touched, and the line in hand counts neither as deleted nor as failed.
    void requestStop() { m_stopRequested.store(true, std::memory_order_relaxed); }
    bool stopRequested() const { return m_stopRequested.load(std::memory_order_relaxed); }

    // How far a run has come, readable from any thread while it goes on: the files, links and
    // folders removed so far, and the index of the line in hand.
    std::uint64_t removedSoFar() const { return m_removed.load(std::memory_order_relaxed); }
    // The same for a survey: the files, links and folders it has counted so far.
    std::uint64_t examinedSoFar() const { return m_examined.load(std::memory_order_relaxed); }
    std::size_t lineInHand() const { return m_lineInHand.load(std::memory_order_relaxed); }

    // Runs between the file pass and the folder pass of every listed folder. Only tests set it, to
    // change a tree at exactly that moment.
    void setBetweenPasses(std::function<void()> hook) { m_betweenPasses = std::move(hook); }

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
        // The mode the folder had before the walk widened it, given back when the walk leaves it:
        // a folder that stays (a failure, a stop) keeps the rights its owner gave it.
        std::optional<mode_t> formerMode;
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
        Short
    };

    struct Located;
    static Located locate(std::string_view path);
    std::optional<Failure> deleteLocated(const Located& listed);

    // Takes the lines as a run takes them; false when a stop came, before a line or inside one (the
    // step returns false for that).
    using ListedStep = std::function<bool(std::string_view path, std::size_t lineIndex)>;
    bool forEachListed(const std::vector<std::string>& lines, const ListedStep& step);

    bool BorrarCarpeta(int parentFd, const char* name, const Identity& expected);
    void surveyFolder(int parentFd, const char* name, const Identity& expected, Survey& survey);
    void countEntries(Frame& frame, const std::string& relative, Survey& survey);
    bool walk(Pass pass);
    Entry enter(const char* name);
    bool pushFrame(int fd, const Identity& identity, std::optional<mode_t> formerMode);
    bool leave();
    bool readTopAgain();
    bool readEntries(Frame& frame);
    void closeFrames();
    static void giveBackMode(Frame& frame);
    bool giveBack();
    bool takeReserve();
    void releaseReserve();
    // Opens a folder to walk it; a run grants its owner what deletion needs, and `formerMode` is
    // then the mode it had.
    int openFolder(int parentFd, const char* name, const Identity& expected,
                   std::optional<mode_t>& formerMode);
    static int openChecked(int parentFd, const char* name, const Identity& expected, bool grant,
                           std::optional<mode_t>& formerMode);
    static int openAfterGranting(int parentFd, const char* name, const Identity& expected,
                                 std::optional<mode_t>& formerMode);
    bool deleteFile(int folderFd, const char* name);
    // unlinkat() that counts what it removes.
    bool removeEntry(int folderFd, const char* name, int flags);
    static Identity identityOf(const struct statx& status);
    static bool isMountRoot(const struct statx& status, const Identity& holder);
    // True when it widened the folder's mode.
    static bool QuitarAtributos(int folderFd, mode_t mode);

    std::vector<Frame> m_stack; // frames beyond m_depth are kept for their buffers
    std::size_t m_depth = 0;
    std::size_t m_lowestOpen = 0;
    std::size_t m_maxOpen = 0;
    std::size_t m_framesWithMore = 0; // frames on the path holding anything besides one folder
    bool m_removeWhileLeaving = false;
    bool m_grants = true; // a survey looks at what it can read and grants nothing
    bool m_ignoreMissing = false;
    // Held through a folder's walk, and given up for its next step when nothing else is left to give.
    int m_reserve = -1;
    std::vector<char> m_buffer;
    std::function<void()> m_betweenPasses;
    std::atomic<bool> m_stopRequested{false};
    std::atomic<std::uint64_t> m_removed{0};
    std::atomic<std::uint64_t> m_examined{0};
    std::atomic<std::size_t> m_lineInHand{0};
};
