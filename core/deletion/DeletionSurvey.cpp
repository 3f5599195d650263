// The dry run: what a deletion run would do to each listed line, found without changing anything.
#include "core/deletion/DeletionEngine.h"
#include "core/deletion/internal/DeletionInternals.h"

using namespace deletion;

namespace {

// A sub-folder gone or replaced since its folder was listed is nothing a run would meet either.
bool isGoneOrReplaced(int error)
{
    return error == ENOENT || error == ENOTDIR || error == ESTALE || error == ELOOP;
}

std::string joined(const std::string& relative, const char* name)
{
    return relative.empty() ? std::string(name) : relative + '/' + name;
}

// Adds to one of a survey's counts and to what progress shows.
void counted(std::atomic<std::uint64_t>& examined, std::uint64_t& counter, std::uint64_t count)
{
    counter += count;
    examined.fetch_add(count, std::memory_order_relaxed);
}

std::string shown(const std::string& relative)
{
    return relative.empty() ? std::string(".") : relative;
}

} // namespace

DeletionEngine::SurveyTotals DeletionEngine::surveyPaths(const std::vector<std::string>& lines,
                                                         const SurveyHandler& onLine)
{
    SurveyTotals totals;
    totals.stopped = !forEachListed(lines, [&](std::string_view path, std::size_t i) {
        const Survey found = survey(path);
        if (found.stopped)
            return false;
        if (found.missing && m_ignoreMissing)
            return true;
        ++totals.lines;
        if (found.failure) {
            ++totals.failing;
        } else {
            totals.files += found.files;
            totals.folders += found.folders;
            totals.bytes += found.bytes;
        }
        if (onLine)
            onLine(found, i);
        return true;
    });
    return totals;
}

DeletionEngine::Survey DeletionEngine::survey(std::string_view path)
{
    Survey found;
    const Located listed = locate(path);
    switch (listed.kind) {
    case Located::Kind::Missing:
        found.missing = true;
        [[fallthrough]];
    case Located::Kind::Invalid:
        found.failure = Failure::InvalidPath;
        break;
    case Located::Kind::Refused:
        found.kind = Survey::Kind::Folder;
        found.failure = Failure::Folder;
        break;
    case Located::Kind::Link:
    case Located::Kind::File:
        found.kind = listed.kind == Located::Kind::Link ? Survey::Kind::Link : Survey::Kind::File;
        counted(m_examined, found.files, 1);
        found.bytes = listed.status.stx_size;
        break;
    case Located::Kind::Folder:
        found.kind = Survey::Kind::Folder;
        surveyFolder(listed.parent.fd(), listed.name.c_str(), listed.identity, found);
        // The run leaves a mount point in place, and so the folders holding it.
        if (!found.mounts.empty())
            found.failure = Failure::Folder;
        break;
    }
    return found;
}

// The run's walk in one pass, through the same frames, so it is bounded the same way in depth and
// in descriptors; it reads each folder and looks at each entry, and grants nothing to do so.
void DeletionEngine::surveyFolder(int parentFd, const char* name, const Identity& expected, Survey& survey)
{
    closeFrames();
    m_grants = false;
    std::string relative; // of the folder in hand; empty for the listed one
    counted(m_examined, survey.folders, 1);

    std::optional<mode_t> formerMode; // a survey grants nothing, so this stays empty
    const int fd = openFolder(parentFd, name, expected, formerMode);
    if (fd < 0) {
        if (!isGoneOrReplaced(errno))
            survey.unreadable.push_back(shown(relative));
        m_grants = true;
        return;
    }
    // A walk short of descriptors gives this back for its next step, as the run's does.
    takeReserve();
    if (!pushFrame(fd, expected, formerMode)) {
        survey.unreadable.push_back(shown(relative));
    } else {
        countEntries(m_stack.front(), relative, survey);
        for (;;) {
            if (stopRequested()) {
                survey.stopped = true;
                break;
            }
            Frame& frame = m_stack[m_depth - 1];
            if (frame.foldersLeft > 0) {
                const char* folder = frame.names.data() + frame.folders[--frame.foldersLeft];
                std::string path = joined(relative, folder);
                const Entry entry = enter(folder);
                if (entry == Entry::Entered) {
                    counted(m_examined, survey.folders, 1);
                    relative = std::move(path);
                    countEntries(m_stack[m_depth - 1], relative, survey);
                } else if (entry == Entry::MountPoint) {
                    survey.mounts.push_back(std::move(path));
                } else if (entry == Entry::Short || !isGoneOrReplaced(errno)) {
                    counted(m_examined, survey.folders, 1);
                    survey.unreadable.push_back(std::move(path));
                }
                continue;
            }
            if (m_depth == 1)
                break;
            const bool back = leave();
            const std::size_t slash = relative.rfind('/');
            relative.resize(slash == std::string::npos ? 0 : slash);
            if (!back) {
                // The folder above is no longer the one the walk came from: the tree moved under it.
                survey.unreadable.push_back(shown(relative));
                break;
            }
        }
    }
    closeFrames();
    releaseReserve();
    m_grants = true;
}

// Files and links are counted with their sizes. A folder that can be listed but not searched shows
// its entries' names and kinds only: they are counted, and the walk goes no deeper there.
void DeletionEngine::countEntries(Frame& frame, const std::string& relative, Survey& survey)
{
    bool searchable = true;
    for (const std::vector<std::uint32_t>* list : {&frame.folders, &frame.files}) {
        for (const std::uint32_t offset : *list) {
            struct statx status
            {
            };
            if (statAt(frame.fd, frame.names.data() + offset, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT,
                       status)) {
                if (list == &frame.files && !S_ISDIR(status.stx_mode))
                    survey.bytes += status.stx_size;
            } else if (errno == EACCES || errno == EPERM) {
                searchable = false;
                break;
            }
        }
    }
    counted(m_examined, survey.files, frame.files.size());
    if (!searchable) {
        survey.unreadable.push_back(shown(relative));
        counted(m_examined, survey.folders, frame.folders.size());
        frame.foldersLeft = 0;
    }
}
