/*
 * Decides which failed lines are worth a second run as root, rewrites them as absolute paths and
 * passes them to a helper process. A line's survey is tested first, then its path is resolved by
 * text alone, without following links. The retry writes all requests at once, collects answers
 * line by line from standard output, and judges the outcome by the closing line first and the exit
 * status second.
 */
#include "core/admin/AdminClient.h"

#include "core/admin/AdminSettings.h"

#include <QEventLoop>
#include <QProcess>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace admin {
namespace {

// pkexec's own statuses: the user dismissed the agent's question, or was not authorised (refused,
// no agent to ask).
constexpr int pkexecDismissed = 126;
constexpr int pkexecNotAuthorized = 127;

bool immutableOrAppendOnly(const std::string& path)
{
    struct statx status
    {
    };
    // The link itself is examined, not its target. A path that can't be examined counts as
    // unflagged, so it doesn't rule out a retry.
    if (::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS, &status) != 0)
        return false;
    return (status.stx_attributes & (STATX_ATTR_IMMUTABLE | STATX_ATTR_APPEND)) != 0;
}

std::string folderOf(const std::string& path)
{
    const std::size_t slash = path.find_last_of('/');
    // "a" gives ".", "/a" gives "/" and "/a/b" gives "/a".
    return slash == std::string::npos ? std::string(".")
           : slash == 0               ? std::string("/")
                                      : path.substr(0, slash);
}

} // namespace

QString installedHelper()
{
    return QString::fromUtf8(AdminSettings::helperPath);
}

QStringList helperCommand()
{
    const QString helper = installedHelper();
    if (helper.isEmpty())
        return {};
    return {QStringLiteral("pkexec"), helper};
}

bool needsAdministrator(const DeletionEngine::Survey& line, std::string_view path)
{
    return ::geteuid() != 0 && failedForPermission(line, path);
}

bool failedForPermission(const DeletionEngine::Survey& line, std::string_view path)
{
    if (!line.failure || line.missing || line.refusal || line.refusedForUser || line.inode == 0 ||
        line.failure == DeletionEngine::Failure::InvalidPath)
        return false;
    // EACCES settles the matter; only EPERM is ambiguous enough to need the flags checked.
    if (line.error == EACCES)
        return true;
    if (line.error != EPERM)
        return false;
    // EPERM is also what an immutable or append-only entry, or the folder holding it, answers.
    std::string stays(path);
    // The entry that stopped a tree is named relative to the line: "/a" with "b/c" gives "/a/b/c".
    // Empty or "." means the line's own path.
    if (!line.stays.empty() && line.stays != ".")
        stays += '/' + line.stays;
    return !immutableOrAppendOnly(stays) && !immutableOrAppendOnly(folderOf(stays));
}

std::optional<std::string> absoluteLine(std::string_view path)
{
    // A NUL would cut the path short in a system call.
    if (path.empty() || path.find('\0') != std::string_view::npos)
        return std::nullopt;
    std::string joined;
    if (path == "~" || path.starts_with("~/")) {
        const std::optional<std::string> home = DeletionEngine::tildeFolder();
        if (!home)
            return std::nullopt;
        // Only the tilde is dropped, so "~/x" keeps its slash after the home folder.
        joined = *home + std::string(path.substr(1));
    } else if (path.front() != '/') {
        char* cwd = ::getcwd(nullptr, 0);
        if (!cwd)
            return std::nullopt;
        joined = std::string(cwd) + '/' + std::string(path);
        std::free(cwd);
    } else {
        joined = std::string(path);
    }
    std::vector<std::string_view> parts;
    // The parts are views into this text, so it must stay unchanged until they have been joined
    // again.
    const std::string_view whole(joined);
    for (std::size_t begin = 0; begin <= whole.size();) {
        std::size_t end = whole.find('/', begin);
        if (end == std::string_view::npos)
            end = whole.size();
        const std::string_view part = whole.substr(begin, end - begin);
        begin = end + 1;
        if (part.empty() || part == ".")
            continue;
        if (part == "..") {
            // At the root ".." has nothing to remove. From "/home/u", "a/../b/" becomes
            // "/home/u/b/".
            if (!parts.empty())
                parts.pop_back();
            continue;
        }
        parts.push_back(part);
    }
    // Nothing is left when the line names the root itself, which is never sent on.
    if (parts.empty())
        return std::nullopt;
    std::string absolute;
    for (const std::string_view part : parts) {
        absolute += '/';
        absolute += part;
    }
    // A final slash is kept because splitting lost it, and it is part of what the line says.
    if (joined.back() == '/')
        absolute += '/';
    return absolute;
}

Retry retryThroughHelper(const QStringList& command, const std::vector<Request>& requests,
                         const std::function<void(const Answer&)>& onAnswer)
{
    Retry retry;
    if (command.isEmpty())
        return retry;
    QProcess helper;
    helper.setProgram(command.first());
    helper.setArguments(command.mid(1));
    QEventLoop loop;
    QByteArray pending;
    bool ended = false;
    // Output arrives in arbitrary pieces, so an unfinished line waits in the buffer for its
    // newline. Lines that don't parse are skipped.
    const auto takeLines = [&] {
        pending += helper.readAllStandardOutput();
        for (qsizetype newline; (newline = pending.indexOf('\n')) >= 0;) {
            const QByteArray line = pending.first(newline);
            pending.remove(0, newline + 1);
            if (line == "end" || line == "end stopped") {
                ended = true;
                retry.stopped = line != "end";
                continue;
            }
            if (std::optional<Answer> answer = parseAnswer(line.toStdString())) {
                retry.answers.push_back(*answer);
                if (onAnswer)
                    onAnswer(*answer);
            }
        }
    };
    // The loop is the receiver of these connections and is destroyed before the process object, so
    // nothing emitted during that object's destruction reaches the captured locals.
    QObject::connect(&helper, &QProcess::readyReadStandardOutput, &loop, takeLines);
    QObject::connect(&helper, &QProcess::finished, &loop, &QEventLoop::quit);
    QObject::connect(&helper, &QProcess::errorOccurred, &loop, [&](QProcess::ProcessError error) {
        // Other errors don't end the wait here; a crash still brings the finished signal.
        if (error == QProcess::FailedToStart)
            loop.quit();
    });
    helper.start();
    if (!helper.waitForStarted(-1)) {
        retry.errorText = helper.errorString();
        // The status keeps its default, Failed.
        return retry;
    }
    const std::string text = encodeRequests(requests);
    helper.write(text.data(), qint64(text.size()));
    // The input stays open: the helper stops when it closes, and so when this process goes.
    loop.exec();
    // Takes any output still unread once the process has ended, which may include the closing
    // line.
    takeLines();
    retry.exitCode = helper.exitStatus() == QProcess::NormalExit ? helper.exitCode() : -1;
    retry.errorText = QString::fromLocal8Bit(helper.readAllStandardError()).trimmed();
    // Without a closing line, 126 or 127 means permission was not granted only if no answer came;
    // after even one answer, the retry stays Failed.
    if (ended)
        retry.status = Retry::Status::Ran;
    else if (retry.answers.empty() &&
             (retry.exitCode == pkexecDismissed || retry.exitCode == pkexecNotAuthorized))
        retry.status = Retry::Status::NotGranted;
    return retry;
}

QString notGrantedMessage()
{
    return QStringLiteral("No se concedió el permiso de administrador: no se borró nada.");
}

} // namespace admin
