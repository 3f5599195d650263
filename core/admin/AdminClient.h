// The cleaner's side of a retry with administrator rights: which failed lines qualify, the request
// for them, and the helper run through pkexec with its answers read as they come.
#pragma once

#include "core/admin/AdminProtocol.h"
#include "core/deletion/DeletionEngine.h"

#include <QString>
#include <QStringList>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace admin {

// The installed helper, or empty where there is none: then no retry is offered.
QString installedHelper();
// How the helper is started: pkexec and the installed helper; empty where there is none.
QStringList helperCommand();

// Whether a failed line failed for lack of permission alone (no search, read or write right, or
// another user's entry in a sticky folder), so that root would get further: never for a refusal, a
// missing path, an immutable or append-only entry, a read-only file system or a mount, nor for a
// line whose entry was never seen. `path` is the line as the run took it.
bool failedForPermission(const DeletionEngine::Survey& line, std::string_view path);
// The same, for a run of this process: root itself has nothing to retry.
bool needsAdministrator(const DeletionEngine::Survey& line, std::string_view path);

// The line as the helper takes it: absolute, "~" expanded, "." and ".." taken by name as the run
// takes them; nothing for a line the run could not take.
std::optional<std::string> absoluteLine(std::string_view path);

struct Retry
{
    enum class Status
    {
        Ran,        // the helper ran: the answers say what became of each line
        NotGranted, // refused, cancelled, or no agent to ask: nothing was deleted
        Failed      // the helper could not be started or ended without its answers
    };
    Status status = Status::Failed;
    std::vector<Answer> answers;
    bool stopped = false;
    int exitCode = -1;
    QString errorText; // what the helper or pkexec wrote to standard error
};

// Runs `command` (pkexec and the helper) on the requests, keeping its input open until it ends, and
// tells each answer as it comes. Waits for the helper, with the event loop turning meanwhile.
Retry retryThroughHelper(const QStringList& command, const std::vector<Request>& requests,
                         const std::function<void(const Answer&)>& onAnswer = {});

// "No se concedió el permiso de administrador: no se borró nada."
QString notGrantedMessage();

} // namespace admin
