#include "cleaner/UpdaterProcesses.h"

#include "common/BackgroundProgram.h"
#include "common/CacheFolder.h"
#include "common/CloseChannel.h"
#include "common/Desktop.h"
#include "common/Dialogs.h"
#include "core/base/BuildSettings.h"
#include "core/base/SharedNames.h"

#include <QApplication>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <memory>
#include <optional>
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

namespace {

// How long the close path waits for all updaters, however many, to answer and to end; the close
// path asks twice, so a cleaner whose updaters keep silent closes within twice this.
constexpr int closeWaitMs = 2000;
// How long an updater that has been ended may take to be gone.
constexpr int endWaitMs = 1000;

// A started process, held by a process descriptor so that a recycled process id is never mistaken
// for it.
struct Started
{
    qint64 pid = 0;
    int fd = -1;
};

std::vector<Started>& started()
{
    static std::vector<Started> processes;
    return processes;
}

enum class Due
{
    None,
    Plain,     // EjecutarActualizador as such
    Automatic, // at an activation
    Requested, // "Buscar actualización"
};

// What the session has seen of the update checks.
struct Session
{
    unsigned holds = 0; // UpdateHold bits in force
    std::chrono::steady_clock::time_point heldSince;
    Due due = Due::None;    // a check asked for during a hold
    bool answered = false;  // the user has answered the update question
    bool requested = false; // the running check was asked for with "Buscar actualización"
    bool closing = false;   // the close path runs: nothing more is told
    QString untold;         // a requested check's outcome waiting for the hold to end
};
Session& session()
{
    static Session state;
    return state;
}

bool held()
{
    return session().holds != 0;
}

// True while the process runs; waits at most `timeoutMs` for it to end.
bool stillRunning(const Started& process, int timeoutMs = 0)
{
    pollfd ended{process.fd, POLLIN, 0};
    int ready;
    do
        ready = ::poll(&ended, 1, timeoutMs);
    while (ready < 0 && errno == EINTR);
    return ready == 0;
}

// Forgets the processes that have ended.
void reap()
{
    std::erase_if(started(), [](const Started& process) {
        if (stillRunning(process))
            return false;
        ::close(process.fd);
        return true;
    });
}

std::chrono::milliseconds heldFor()
{
    return std::chrono::ceil<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                        session().heldSince);
}

// Lets every held updater go on; each one that was really stopped is first told for how long.
void letGo()
{
    if (!held())
        return;
    const auto length = heldFor();
    // While the descriptor says the updater is still there, its id cannot have gone to another
    // process, nor its group's.
    for (const Started& process : started()) {
        if (stillRunning(process))
            HeldBack::letGo(pid_t(process.pid), length);
    }
}

void tellUntold()
{
    if (held() || session().untold.isEmpty())
        return;
    const QString message = std::exchange(session().untold, QString());
    // From the event loop: an updater's end may be heard inside another box's loop.
    QMetaObject::invokeMethod(
        qApp,
        [message] {
            QuestionDlg(QApplication::applicationName(), message, DialogKind::Information,
                        {{mrOK, QStringLiteral("Aceptar")}});
        },
        Qt::QueuedConnection);
}

void updaterEnded(qint64 pid, int exitCode, bool exited)
{
    std::erase_if(started(), [pid](const Started& process) {
        if (process.pid != pid)
            return false;
        ::close(process.fd);
        return true;
    });
    // Whatever is left of its group goes on: nothing of a dead updater may stay stopped.
    if (held())
        HeldBack::letGo(pid_t(pid), heldFor());
    const std::optional<CheckOutcome> outcome = checkOutcomeOf(exitCode, exited);
    if (outcome == CheckOutcome::Asked)
        session().answered = true;
    const bool told = std::exchange(session().requested, false);
    if (!told || session().closing)
        return;
    session().untold = requestedCheckMessage(outcome.value_or(CheckOutcome::NotChecked));
    tellUntold();
}

void start(Due kind)
{
    if (kind == Due::Automatic && session().answered)
        return;
    if (held()) {
        if (session().due != Due::Requested)
            session().due = kind;
        return;
    }
    // Not reaped here: an updater that has ended counts as running until its end is heard, with what
    // its check came to (an answered question among it).
    if (!started().empty()) {
        // The running check's outcome is told too once it was asked for.
        if (kind == Due::Requested)
            session().requested = true;
        return;
    }
    session().requested = kind == Due::Requested;
    const auto id = std::make_shared<qint64>(0);
    const qint64 pid = *id = startProgram(updaterExecutablePath(), {}, [id](int exitCode, bool exited) {
        updaterEnded(*id, exitCode, exited);
    });
    if (pid <= 0) {
        session().requested = false;
        return;
    }
    const int fd = int(::syscall(SYS_pidfd_open, pid_t(pid), 0));
    if (fd >= 0)
        started().push_back({pid, fd});
}

} // namespace

QString updaterExecutablePath()
{
    return QCoreApplication::applicationDirPath() + u'/' + SharedNames::updaterExecutable();
}

QString requestedCheckMessage(CheckOutcome outcome)
{
    switch (outcome) {
    case CheckOutcome::UpToDate:
        return QStringLiteral("Delete Quorlen está actualizado: la versión v%1 es la última.")
            .arg(BuildSettings::fileVersion());
    case CheckOutcome::NotChecked:
        return QStringLiteral("No se ha podido comprobar si hay una versión nueva de Delete Quorlen.\r\n"
                              "Comprueba la conexión a Internet y vuelve a intentarlo más tarde.");
    case CheckOutcome::Asked:
    case CheckOutcome::FailureShown:
    case CheckOutcome::Closed:
        break;
    }
    return {};
}

void EjecutarActualizador()
{
    start(Due::Plain);
}

void startAutomaticCheck()
{
    if (BuildSettings::automaticUpdateCheck())
        start(Due::Automatic);
}

void startRequestedCheck()
{
    start(Due::Requested);
}

void holdUpdateChecks(UpdateHold reason, bool holding)
{
    const bool wasHeld = held();
    if (holding)
        session().holds |= unsigned(reason);
    else
        session().holds &= ~unsigned(reason);
    if (held() == wasHeld)
        return;
    if (held()) {
        reap();
        session().heldSince = std::chrono::steady_clock::now();
        for (const Started& process : started()) {
            if (stillRunning(process))
                HeldBack::hold(pid_t(process.pid));
        }
        return;
    }
    // letGo() reads the holds, which are all gone by now.
    session().holds = unsigned(reason);
    letGo();
    session().holds = 0;
    if (const Due due = std::exchange(session().due, Due::None); due != Due::None)
        start(due);
    tellUntold();
}

void letUpdateChecksGo()
{
    letGo();
    session().holds = 0;
    session().due = Due::None;
}

void CerrarVentanaPorTitulo(const QString& title)
{
    // A held updater could not answer; and no check asked for before the close is started after it.
    session().closing = true;
    session().requested = false;
    letGo();
    session().heldSince = std::chrono::steady_clock::now();
    session().due = Due::None;
    reap();
    QList<StartedUpdater> own;
    for (const Started& process : started())
        own.append({process.pid, process.fd});
    requestCloseByTitle(title, closeWaitMs, own);
    // One of ours still running has not answered, or not ended, in time: it is ended here, so that
    // nothing of it still uses its browser data folder when that is removed.
    for (const Started& process : started()) {
        if (stillRunning(process)) {
            ::syscall(SYS_pidfd_send_signal, process.fd, SIGKILL, nullptr, 0);
            stillRunning(process, endWaitMs);
        }
    }
    reap();
    session().closing = false;
}

void endUpdateChecks()
{
    CerrarVentanaPorTitulo(SharedNames::updaterTitle());
    BorrarCacheActualizador();
}
