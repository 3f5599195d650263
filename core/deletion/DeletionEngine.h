// The deletion run without its boxes: listed files and folder trees removed through directory
// descriptors, and the dry run, which walks the same way and foresees each removal instead.
#pragma once

#include "core/deletion/ListedRefusal.h"
#include "core/deletion/ProtectedFolders.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace deletion {
class Foresight;
class OrderedWalk;
struct Place;
} // namespace deletion
struct ListedPath;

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
        // The files, links and folders the run removed, failing and stopped lines' removals included.
        std::uint64_t removed = 0;
    };

    struct Survey;
    // Told about a failed line, with what it came to (the failure and its errno among it), before the
    // next line is taken, so the caller can show it at that moment.
    using FailureHandler = std::function<void(const Survey& line, std::size_t lineIndex)>;

    // What a line came to: in a run, what it did; in the dry run, what the run would do, found by
    // the run's own walk with every removal, grant and refusal decided by asking the kernel instead
    // of acting. Both fill the same counts the same way.
    struct Survey
    {
        enum class Kind
        {
            File,
            Folder,
            Link // a listed link: a run removes the link and never follows it
        };
        Kind kind = Kind::File; // means nothing when failure is InvalidPath
        // The failure the run reports for this line, and the errno of the step that stopped it
        // where one did (0 for a path that names nothing or is refused; for a path whose way could
        // not be followed, the errno that stopped it: no search right, no descriptor or memory left).
        std::optional<Failure> failure;
        int error = 0;
        // A line refused before anything of it was touched or looked into, and why.
        std::optional<ListedRefusal> refusal;
        // Where the entry really is, from "/", when the way to it went through a link.
        std::string realPlace;
        // Removed by the line, a failing one included: what goes before the step that stays.
        std::uint64_t files = 0;   // files and links; a listed file or link counts 1
        std::uint64_t folders = 0; // the listed folder included
        // Space freed, in bytes of allocated blocks, folders' own included; a file with several hard
        // links counts once its last link goes. Only the dry run measures it: a run stays 0.
        std::uint64_t bytes = 0;
        // Relative to the listed path, as bytes; "." is the listed folder itself.
        std::string stays;                   // the entry the line stopped at, which stays
        std::vector<std::string> mounts;     // mount points inside, which a run never enters
        std::vector<std::string> unreadable; // folders whose entries could not be read or looked at
        bool stopped = false;                // a stop came first: the counts stop short
        bool missing = false;                // nothing is at the named place (failure is InvalidPath)
        // How a listed folder was walked: in order, by threads (as many as ran), or both, when the
        // threads met a shortage and handed what was left of the tree to the ordered walk.
        bool walkedInOrder = false;
        unsigned threads = 0;
        // The listed entry itself as the line found it, links not followed: what a later run on
        // another's behalf must find again. Zero when the line never reached its entry.
        std::uint64_t device = 0;
        std::uint64_t inode = 0;
        // Taken for another user (see takeLinesFor): why the line was refused before anything of
        // it was touched.
        enum class ForUser
        {
            NotPlain,      // not an absolute path of plain names ("." or ".." among them)
            Link,          // a link on the way from "/"
            ForeignFolder, // a folder on the way owned by neither root nor that user
            NotAsSeen      // the entry is not the one that user saw
        };
        std::optional<ForUser> refusedForUser;
    };

    // The sum over the lines of a list, failing lines included.
    struct SurveyTotals
    {
        std::int32_t lines = 0;   // non-blank lines taken
        std::int32_t failing = 0; // of them, those that fail
        std::uint64_t files = 0;
        std::uint64_t folders = 0;
        std::uint64_t bytes = 0;
        bool stopped = false; // a stop came before the last line
        // With a stop inside a line: the files, links and folders of that line removed before it.
        std::uint64_t removedOfStoppedLine = 0;
    };

    // Told about each non-blank line as soon as it is done; not called for a line a stop cut short.
    using SurveyHandler = std::function<void(const Survey& survey, std::size_t lineIndex)>;

    enum class Mode
    {
        Delete,
        Foresee // the dry run
    };

    DeletionEngine();
    ~DeletionEngine();
    DeletionEngine(const DeletionEngine&) = delete;
    DeletionEngine& operator=(const DeletionEngine&) = delete;

    // The list file in use and the folder of the run's own lock, kept with the rest of what
    // ProtectedFolders protects: every run, survey and path of this engine refuses those folders.
    void setRunFiles(std::string listFile, std::string lockFolder)
    {
        m_listFile = std::move(listFile);
        m_lockFolder = std::move(lockFolder);
    }

    // What a user saw of a line's entry: the runs below take line i for that user only if its entry
    // is still this one.
    struct Seen
    {
        std::uint64_t device = 0;
        std::uint64_t inode = 0;
        Survey::Kind kind = Survey::Kind::File;
    };
    // Takes every later line for `user`, as a process with more rights than that user does on their
    // behalf: each line must be an absolute path of plain names, found again from "/" one name at a
    // time with no link followed, through folders owned by root or by `user` only, to the very entry
    // seen[i] names. Anything else is refused before it is touched.
    void takeLinesFor(unsigned user, std::vector<Seen> seen)
    {
        m_forUser = user;
        m_seen = std::move(seen);
    }

    // The folder "~" names at the start of a line; nothing when there is none.
    static std::optional<std::string> tildeFolder();

    // A line naming nothing that exists is then passed over like a blank line, by runs and surveys
    // alike: not counted and not reported. For unattended runs, where yesterday's run removed it.
    void setIgnoreMissing(bool ignore) { m_ignoreMissing = ignore; }

    // How many threads a run may use to remove a line that a plan, made just before, finds every
    // entry of removable: 0 is the default (the cores this process may run on, at most
    // maxJobs); 1 keeps every line to the ordered walk; more than jobLimit count as jobLimit. A line the plan
    // finds failing, a small tree and the dry run always take the ordered walk, so what stays is the same
    // whatever the number.
    void setJobs(unsigned jobs) { m_jobs = jobs; }
    unsigned jobs() const;
    static unsigned defaultJobs();
    static constexpr unsigned maxJobs = 8;
    static constexpr unsigned jobLimit = 64;
    // The entries a listed folder must hold before threads are worth starting. Only tests lower it,
    // to make small trees take the threaded removal.
    void setThreadedFrom(std::uint64_t entries) { m_threadedFrom = entries; }

    // Each line is a path in bytes as typed; it is trimmed of codes 0 to 32 and a blank line is passed over.
    Summary deleteLines(const std::vector<std::string>& lines, const FailureHandler& onFailure);

    // One trimmed, non-empty path: nothing when it was deleted, otherwise how it failed.
    std::optional<Failure> deletePath(std::string_view path);

    // The lines taken as a run takes them, deleted or foreseen.
    SurveyTotals runLines(const std::vector<std::string>& lines, Mode mode, const SurveyHandler& onLine);

    // The dry run: runLines foreseeing. Nothing is deleted, no link followed, no mount point entered,
    // and every mode is as it was: a folder its owner cannot read or search is widened for as long as
    // the walk is inside it, as the run widens it, and given back on the way out.
    SurveyTotals surveyPaths(const std::vector<std::string>& lines, const SurveyHandler& onLine)
    {
        return runLines(lines, Mode::Foresee, onLine);
    }

    // One trimmed, non-empty path, as the first line of a dry run.
    Survey survey(std::string_view path);

    // Asks a run or a survey going on in another thread to end after the entry in hand: nothing
    // further is touched, and the line in hand counts neither as deleted nor as failed.
    void requestStop() { m_stopRequested.store(true, std::memory_order_relaxed); }
    bool stopRequested() const { return m_stopRequested.load(std::memory_order_relaxed); }

    // How far a run has come, readable from any thread while it goes on: the files, links and
    // folders removed so far (foreseen as removed, in the dry run), and the index of the line in hand.
    std::uint64_t removedSoFar() const { return m_removed.load(std::memory_order_relaxed); }
    std::size_t lineInHand() const { return m_lineInHand.load(std::memory_order_relaxed); }
    // While a listed folder's tree is first read, before threads remove it: the files, links and
    // folders read so far. 0 at any other time, so it also tells that this stage is going on.
    std::uint64_t readSoFar() const { return m_read.load(std::memory_order_relaxed); }
    // While threads remove a listed folder that their plan has read whole, the total is known: how
    // many of its files, links and folders are gone, of how many. Both 0 at any other time.
    struct Planned
    {
        std::uint64_t done = 0;
        std::uint64_t total = 0;
    };
    Planned plannedSoFar() const;

    // Runs between the file pass and the folder pass of every listed folder walked in order, and
    // between the plan and the removal of one removed by threads. Only tests set it, to change a
    // tree at exactly that moment.
    void setBetweenPasses(std::function<void()> hook) { m_betweenPasses = std::move(hook); }

private:
    struct Located;
    void findProtectedFolders();
    Located locate(std::string_view path) const;
    static bool takeWay(ListedPath& listed, Located& located);
    static void locateLink(Located& located, bool mustBeFolder);
    void refuseWhereRefused(Located& located) const;
    static Failure failureOf(const Located& listed);
    static void describe(Located& listed, Survey& line);
    Survey runLine(std::string_view path);
    // 0, or the errno of the step the line stops at.
    int removeListed(const Located& listed, Survey& line);

    // The folder with everything beneath it, itself included: the design's BorrarCarpeta.
    int removeListedFolder(const deletion::Place& holder, const Located& listed, Survey& line);

    bool m_ignoreMissing = false;
    std::string m_listFile;
    std::string m_lockFolder;
    // Found again as each run begins, by its first line: a shortage of memory there fails that line.
    protection::ProtectedFolders m_protected;
    bool m_protectedFound = false;
    std::optional<unsigned> m_forUser;
    std::vector<Seen> m_seen;
    Mode m_mode = Mode::Delete;
    std::unique_ptr<deletion::Foresight> m_foresight; // while foreseeing
    std::function<void()> m_betweenPasses;
    unsigned m_jobs = 0;
    std::uint64_t m_threadedFrom = 4096;
    std::atomic<bool> m_stopRequested{false};
    std::atomic<std::uint64_t> m_removed{0};
    std::atomic<std::size_t> m_lineInHand{0};
    std::atomic<std::uint64_t> m_read{0};
    std::atomic<std::uint64_t> m_plannedTotal{0};
    std::atomic<std::uint64_t> m_removedBeforePlan{0};
    std::unique_ptr<deletion::OrderedWalk> m_walk; // after what it counts with, so it goes first
};
