#include "cleaner/CommandLine.h"

#include "core/admin/AdminRetry.h"
#include "core/base/AppError.h"
#include "core/base/BuildSettings.h"
#include "core/base/Clock.h"
#include "core/base/Localization.h"
#include "core/base/SharedNames.h"
#include "core/base/TextUtils.h"
#include "core/base/VersionInfo.h"
#include "core/deletion/DeletionEngine.h"
#include "core/deletion/RunWording.h"
#include "core/listfile/IniFile.h"
#include "core/listfile/ListLock.h"
#include "core/listfile/PathList.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QThread>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <time.h>
#include <unistd.h>

namespace {

// A few refreshes a second are enough for a person and cost the run nothing.
constexpr std::chrono::milliseconds statusInterval{250};
// How long a run waits for another run of its list to end before it gives up, and how often it looks.
constexpr std::chrono::seconds lockWait{5};
constexpr std::chrono::milliseconds lockRetry{100};

enum ExitStatus
{
    Success = 0,
    LineFailed = 1,
    Unusable = 2,
    ListInUse = 3,
    OutputFailed = 4,
    NotGranted = 5, // --as-admin: the administrator's permission was not granted
    // A stop by signal n ends with StoppedBySignal + n, as the shell reports a process it ended.
    StoppedBySignal = 128,
};

// The name the program was started by, as its help and its errors show it: a launcher may give it
// another than its file's.
QString programName()
{
    return QFileInfo(QCoreApplication::arguments().constFirst()).fileName();
}

// What the programs contact, and when: the addresses are the build's own.
QString networkSection()
{
    QStringList probed{BuildSettings::probeAddress()};
    if (!BuildSettings::probeAddress6().isEmpty())
        probed.append(BuildSettings::probeAddress6());
    return QStringLiteral("Red:\n"
                          "  Con --delete o --dry-run el programa no usa la red. La ventana inicia el\n"
                          "  comprobador de versiones con F2 (Ayuda, «Buscar actualización») y, si se\n"
                          "  compiló con la comprobación automática, cada vez que se activa. El\n"
                          "  comprobador abre una conexión TCP al puerto 53 de\n"
                          "  %1\n"
                          "  para saber si hay red y, si la hay, lee la versión publicada en\n"
                          "  %2\n"
                          "  Nada más: no descarga ni instala nada. «Ver análisis viral» (F3) y «Reportar\n"
                          "  problema» (F4) abren una página en el navegador del usuario.\n"
                          "\n")
        .arg(probed.join(QStringLiteral(" y ")), BuildSettings::makerSite() + SharedNames::versionFeedPath());
}

// What --help says after the options; the manual page is made from the whole help, so each part is
// a heading of its own followed by indented lines.
QString helpSections()
{
    const QString name = programName();
    return QStringLiteral("Lista:\n"
                          "  Las rutas del archivo «%1» (véase «Formato de la lista»),\n"
                          "  que la ventana escribe con «Guardar». Borrar es definitivo: nada va a la\n"
                          "  papelera.\n"
                          "  ~ y ~/... al principio de una línea son la carpeta personal; una línea que\n"
                          "  termina en . o .. se rechaza, como /. El enlace que nombra una línea se borra\n"
                          "  como enlace y nunca se sigue, y los sistemas de archivos montados dentro de\n"
                          "  una carpeta de la lista se dejan. Los enlaces del camino hasta lo que nombra\n"
                          "  una línea se siguen solo si son de root o del usuario que ejecuta (como root,\n"
                          "  solo los de root); un enlace de otro usuario hace fallar la línea. Si el\n"
                          "  camino pasó por un enlace, --dry-run dice «a través de un enlace:» y el\n"
                          "  lugar real.\n"
                          "\n"
                          "Carpetas protegidas:\n"
                          "  Una línea falla sin tocar nada si nombra, escrita como sea (relativa, con\n"
                          "  «/» final, entre blancos o a través de un enlace), una de estas carpetas: /\n"
                          "  y las que cuelgan de /, /usr, /usr/local y /var; la carpeta personal de cada\n"
                          "  cuenta y $HOME; la carpeta de la lista en uso y las que la contienen; la del\n"
                          "  programa y las que la contienen; la del bloqueo de la ejecución, en\n"
                          "  $XDG_RUNTIME_DIR si lo hay. Lo que hay dentro de ellas se borra como\n"
                          "  siempre. Ninguna opción quita esta protección.\n"
                          "  Se protegen además las rutas de /etc/delete-quorlen/protected y de\n"
                          "  ${XDG_CONFIG_HOME:-~/.config}/delete-quorlen/protected, y las de safe-rm\n"
                          "  (/etc/safe-rm.conf, /usr/local/etc/safe-rm.conf, ~/.config/safe-rm y\n"
                          "  ~/.safe-rm): una ruta absoluta por línea, con los comodines * ? [...] de la\n"
                          "  shell; /usr/lib/* protege lo que hay en /usr/lib, no /usr/lib.\n"
                          "\n"
                          "Formato de la lista:\n"
                          "  La ventana guarda la lista como archivo INI: la primera ruta es el valor\n"
                          "  de la clave Line0 de la sección [%2], la segunda el de Line1, y así\n"
                          "  hasta la primera clave que falte. Sin --list, la lista de la carpeta de\n"
                          "  trabajo se lee así, como la lee la ventana.\n"
                          "  --list ARCHIVO y --list - leen esa forma o un texto con una ruta por línea.\n"
                          "  Si alguna línea, sin los espacios de sus extremos, empieza por [ y termina\n"
                          "  por ], la lista se lee como archivo INI; si no, cada línea que no está en\n"
                          "  blanco es una ruta, sin los espacios de sus extremos. Así un archivo INI\n"
                          "  nunca se toma por una lista de rutas; una ruta de esa forma se escribe\n"
                          "  ./[nombre]. Las líneas acaban en LF, CR LF o CR. Una lista en blanco está\n"
                          "  vacía; una lista INI que no nombra ninguna ruta (sin la sección\n"
                          "  [%2], o con claves pero sin Line0) es un error, con el estado 2.\n"
                          "\n"
                          "%4"
                          "Estado de salida:\n"
                          "  0    no falló ninguna ruta\n"
                          "  1    no se pudo borrar alguna ruta, o no existe (sin --ignore-missing)\n"
                          "  2    argumentos incorrectos, no se pudo leer la lista o no nombra ninguna ruta\n"
                          "  3    otra ejecución de la misma lista no terminó a tiempo; no se hizo nada\n"
                          "  4    no se pudo escribir en la salida estándar o en la de error\n"
                          "  5    --as-admin: no se concedió el permiso de administrador\n"
                          "  128+N  detenido por la señal N tras el elemento en curso (INT 130, TERM 143,\n"
                          "         HUP 129); una segunda señal termina el proceso en el acto\n"
                          "\n"
                          "Ejemplos:\n"
                          "  %3 --dry-run\n"
                          "      muestra lo que borraría la lista guardada, sin borrar nada\n"
                          "  %3 --delete --ignore-missing\n"
                          "      borra la lista; una ruta que ya no existe no es un error\n"
                          "  generar-lista | %3 --dry-run --list -\n"
                          "      lee de la entrada estándar la lista, con una ruta por línea")
        .arg(SharedNames::listFileName(), SharedNames::listSection(), name, networkSection());
}

// A standard descriptor the program was started without is held by /dev/null opened the wrong way
// round, so that no file the run opens can take its number, and writing to it still fails.
void holdClosedStandardDescriptors()
{
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (::fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
            const int held = ::open("/dev/null", fd == STDIN_FILENO ? O_WRONLY : O_RDONLY);
            if (held >= 0 && held != fd) {
                ::dup2(held, fd);
                ::close(held);
            }
        }
    }
}

// The first of SIGINT, SIGTERM and SIGHUP asks the run to stop after the entry in hand; the handler
// then steps aside, so a second one ends the process at once.
std::atomic<DeletionEngine*> signalledEngine{nullptr};
volatile std::sig_atomic_t stopSignal = 0;
constexpr int stopSignals[] = {SIGINT, SIGTERM, SIGHUP};

extern "C" void onStopSignal(int signal)
{
    struct sigaction fallback
    {
    };
    fallback.sa_handler = SIG_DFL;
    for (const int each : stopSignals)
        ::sigaction(each, &fallback, nullptr);
    stopSignal = signal;
    if (DeletionEngine* engine = signalledEngine.load())
        engine->requestStop();
}

static_assert(std::atomic<DeletionEngine*>::is_always_lock_free && std::atomic<bool>::is_always_lock_free,
              "a signal handler may only touch lock-free atomics");

// Installed for the rest of the process; the engine is forgotten when this goes, before it does.
class StopOnSignals
{
public:
    explicit StopOnSignals(DeletionEngine& engine);
    ~StopOnSignals() { signalledEngine.store(nullptr); }
    StopOnSignals(const StopOnSignals&) = delete;
    StopOnSignals& operator=(const StopOnSignals&) = delete;
};

StopOnSignals::StopOnSignals(DeletionEngine& engine)
{
    signalledEngine.store(&engine);
    struct sigaction action
    {
    };
    action.sa_handler = onStopSignal;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    for (const int each : stopSignals)
        sigaddset(&action.sa_mask, each);
    for (const int each : stopSignals)
        ::sigaction(each, &action, nullptr);
}

// What the run writes to the terminal. A status line of progress is kept at the bottom of standard
// error while it is a terminal; every other line is written above it, whichever thread writes it.
class Output
{
public:
    Output() : m_terminal(::isatty(STDERR_FILENO) == 1) {}

    bool isTerminal() const { return m_terminal; }

    // Paths go out as the bytes the list names (see textFromBytes), valid UTF-8 or not.
    void line(std::FILE* stream, const QString& text)
    {
        const std::lock_guard lock(m_mutex);
        clearStatus();
        write(stream, bytesFromText(text) + '\n');
    }

    void status(const QString& text)
    {
        const std::lock_guard lock(m_mutex);
        clearStatus();
        write(stderr, bytesFromText(text));
        m_statusShown = true;
    }

    // The error of the first write that failed on the stream, or 0.
    int writeError(std::FILE* stream)
    {
        const std::lock_guard lock(m_mutex);
        return stream == stdout ? m_outError : m_errError;
    }

    void endStatus()
    {
        const std::lock_guard lock(m_mutex);
        clearStatus();
    }

private:
    void clearStatus()
    {
        if (m_statusShown)
            write(stderr, "\r\033[K");
        m_statusShown = false;
    }

    void write(std::FILE* stream, const QByteArray& bytes)
    {
        int& error = stream == stdout ? m_outError : m_errError;
        if (error != 0)
            return;
        errno = 0;
        if (std::fwrite(bytes.constData(), 1, std::size_t(bytes.size()), stream) !=
                std::size_t(bytes.size()) ||
            std::fflush(stream) != 0)
            error = errno != 0 ? errno : EIO;
    }

    std::mutex m_mutex;
    const bool m_terminal;
    bool m_statusShown = false;
    int m_outError = 0;
    int m_errError = 0;
};

Output& output()
{
    static Output shared;
    return shared;
}

void print(std::FILE* stream, const QString& text)
{
    output().line(stream, text);
}

int usageError(const QString& message)
{
    print(stderr, message);
    print(stderr, QStringLiteral("Use «%1 --help» para ver las opciones.").arg(programName()));
    return Unusable;
}

// Runs `work` on a worker thread while this one keeps the terminal's status line up to date.
void runWithProgress(DeletionEngine& engine, const QStringList& lines, const QString& countLabel,
                     const std::function<std::uint64_t()>& count, const std::function<void()>& work)
{
    // Without a terminal to show it on, there is no progress to keep up: the run takes this thread.
    if (!output().isTerminal()) {
        work();
        return;
    }
    std::unique_ptr<QThread> worker(QThread::create(work));
    QEventLoop loop;
    QObject::connect(worker.get(), &QThread::finished, &loop, &QEventLoop::quit);
    Clock::TimerId refresh = 0;
    std::function<void()> showStatus = [&] {
        const std::size_t index = engine.lineInHand();
        const QString path =
            index < std::size_t(lines.size())
                ? RunWording::shownName(trimControl(lines[qsizetype(index)]), RunWording::Names::Quoted)
                : QString();
        output().status(countLabel + QStringLiteral(": ") + RunWording::number(count()) +
                        QStringLiteral(" · ") + path);
        refresh = Clock::current().callAfter(statusInterval, &loop, showStatus);
    };
    refresh = Clock::current().callAfter(statusInterval, &loop, showStatus);
    worker->start();
    loop.exec();
    worker->wait();
    Clock::current().cancel(refresh);
    output().endStatus();
}

// Whether --as-admin was given, and the --list option to repeat in the hint when it was not.
struct AdminRetryCall
{
    bool wanted = false;
    QString listArgument;
};

// On a terminal, pkexec's own agent cannot ask for the password (polkit 122 finds no session for
// its cookie): pkttyagent, registered for this process before pkexec starts, asks instead. Gone
// with this object.
class TerminalAgent
{
public:
    TerminalAgent()
    {
        if (::isatty(STDIN_FILENO) != 1)
            return;
        int ready[2];
        if (::pipe2(ready, O_CLOEXEC) != 0)
            return;
        const int notifyFd = ready[1];
        m_agent.setProgram(QStringLiteral("pkttyagent"));
        m_agent.setArguments({QStringLiteral("--process"), QString::number(::getpid()),
                              QStringLiteral("--notify-fd"), QString::number(notifyFd)});
        m_agent.setProcessChannelMode(QProcess::ForwardedChannels);
        m_agent.setInputChannelMode(QProcess::ForwardedInputChannel);
        m_agent.setChildProcessModifier([notifyFd] { ::fcntl(notifyFd, F_SETFD, 0); });
        m_agent.start();
        ::close(notifyFd);
        // The agent closes its end once it is registered, or ends.
        char ignored;
        if (m_agent.waitForStarted())
            while (::read(ready[0], &ignored, 1) < 0 && errno == EINTR) {
            }
        ::close(ready[0]);
    }
    ~TerminalAgent()
    {
        if (m_agent.state() == QProcess::NotRunning)
            return;
        m_agent.terminate();
        m_agent.waitForFinished();
    }
    TerminalAgent(const TerminalAgent&) = delete;
    TerminalAgent& operator=(const TerminalAgent&) = delete;

private:
    QProcess m_agent;
};

// The lines that failed for permission alone, through the helper; `otherFailures` failed for
// other reasons and stay failed.
int retryAsAdmin(const admin::RetryList& forAdmin, std::int32_t otherFailures)
{
    print(stdout,
          admin::retryListMessage(forAdmin, RunWording::LineBreak::Terminal, RunWording::Names::Quoted));
    admin::RetryOutcome outcome;
    {
        const TerminalAgent agent;
        outcome =
            admin::retry(forAdmin, RunWording::Names::Quoted,
                         [](const DeletionEngine::Survey& line, const QString& typed) {
                             print(stderr, admin::retryFailureDetail(line, typed, RunWording::Names::Quoted));
                         });
    }
    switch (outcome.status) {
    case admin::Retry::Status::NotGranted:
        print(stderr, admin::notGrantedMessage());
        return NotGranted;
    case admin::Retry::Status::Failed:
        print(stderr, admin::retryFailedMessage(outcome.errorText));
        if (outcome.summary.deleted + outcome.summary.errors == 0)
            return LineFailed;
        break;
    case admin::Retry::Status::Ran:
        break;
    }
    print(stdout, QStringLiteral("Como administrador:"));
    print(stdout, RunWording::summaryMessage(outcome.summary, RunWording::LineBreak::Terminal));
    print(stdout, RunWording::summaryRemovedText(outcome.summary));
    return outcome.status == admin::Retry::Status::Ran && outcome.summary.errors == 0 &&
                   !outcome.summary.stopped && otherFailures == 0
               ? Success
               : LineFailed;
}

int deleteList(DeletionEngine& engine, const QStringList& lines, const AdminRetryCall& asAdmin)
{
    DeletionEngine::Summary summary;
    admin::RetryList forAdmin;
    runWithProgress(
        engine, lines, RunWording::progressLabel(RunWording::Activity::Deleting),
        [&engine] { return engine.removedSoFar(); },
        [&] {
            summary = engine.deleteLines(linesAsBytes(lines), [&](const DeletionEngine::Survey& line,
                                                                  std::size_t index) {
                print(stderr,
                      RunWording::failureDetail(line, lines[qsizetype(index)], RunWording::Names::Quoted));
                forAdmin.note(line, lines[qsizetype(index)]);
            });
        });
    print(stdout, RunWording::summaryMessage(summary, RunWording::LineBreak::Terminal));
    print(stdout, RunWording::summaryRemovedText(summary));
    if (forAdmin.isEmpty() || stopSignal != 0)
        return summary.errors == 0 ? Success : LineFailed;
    if (!asAdmin.wanted) {
        print(stdout, QStringLiteral("Rutas que fallaron por falta de permiso: %1. Para reintentarlas como "
                                     "administrador: %2 --delete --as-admin%3")
                          .arg(forAdmin.size())
                          .arg(programName(), asAdmin.listArgument));
        return LineFailed;
    }
    return retryAsAdmin(forAdmin, summary.errors - std::int32_t(forAdmin.size()));
}

int surveyList(DeletionEngine& engine, const QStringList& lines)
{
    DeletionEngine::SurveyTotals totals;
    runWithProgress(
        engine, lines, RunWording::progressLabel(RunWording::Activity::Foreseeing),
        [&engine] { return engine.removedSoFar(); },
        [&] {
            totals = engine.surveyPaths(
                linesAsBytes(lines), [&lines](const DeletionEngine::Survey& survey, std::size_t index) {
                    print(stdout, RunWording::surveyMessage(survey, lines[qsizetype(index)]));
                });
        });
    print(stdout, RunWording::surveyTotalsMessage(totals));
    return totals.failing == 0 ? Success : LineFailed;
}

// A thread count as typed: digits only, not all zeros. A number too long to hold is as good as the
// engine's limit, which the engine applies itself.
std::optional<unsigned> parseJobs(const QString& text)
{
    if (!std::all_of(text.cbegin(), text.cend(), [](QChar c) { return c >= u'0' && c <= u'9'; }))
        return std::nullopt;
    const auto first = std::find_if(text.cbegin(), text.cend(), [](QChar c) { return c != u'0'; });
    if (first == text.cend())
        return std::nullopt;
    const QStringView digits(first, text.cend());
    if (digits.size() > std::numeric_limits<unsigned>::digits10)
        return std::numeric_limits<unsigned>::max();
    return unsigned(digits.toULong());
}

// Waits a while for another run of the same list to end; false when it did not, or a stop came.
bool waitForList(ListLock& lock)
{
    const auto giveUp = std::chrono::steady_clock::now() + lockWait;
    while (lock.state() == ListLock::State::Busy && stopSignal == 0 &&
           std::chrono::steady_clock::now() < giveUp) {
        const timespec pause{0, long(std::chrono::nanoseconds(lockRetry).count())};
        ::nanosleep(&pause, nullptr);
        lock.tryAgain();
    }
    return lock.state() != ListLock::State::Busy;
}

// The options as --help lists them.
struct Options
{
    QCommandLineOption help{{QStringLiteral("h"), QStringLiteral("help")},
                            QStringLiteral("Muestra esta ayuda y termina.")};
    QCommandLineOption version{QStringLiteral("version"), QStringLiteral("Muestra la versión y termina.")};
    QCommandLineOption deleteList{QStringLiteral("delete"),
                                  QStringLiteral("Borra cada ruta de la lista, como «Eliminar todo».")};
    QCommandLineOption dryRun{QStringLiteral("dry-run"),
                              QStringLiteral("Muestra lo que se borraría de cada ruta, sin borrar nada.")};
    QCommandLineOption list{
        QStringLiteral("list"),
        QStringLiteral("Usa la lista de ARCHIVO en lugar de «%1» de la carpeta de trabajo; «-» la lee de "
                       "la entrada estándar. La lista puede ser un archivo INI como el de la ventana o un "
                       "texto con una ruta por línea (véase «Formato de la lista»). Un archivo de lista es "
                       "un archivo normal de %2 MiB como mucho.")
            .arg(SharedNames::listFileName())
            .arg(IniFile::maximumSize / (1024 * 1024)),
        QStringLiteral("ARCHIVO")};
    QCommandLineOption ignoreMissing{
        QStringLiteral("ignore-missing"),
        QStringLiteral("Una ruta que no existe no es un error: no se cuenta ni se informa de ella.")};
    QCommandLineOption jobs{
        QStringLiteral("jobs"),
        QStringLiteral("Hilos que borran a la vez (N); 1 borra en orden con un solo hilo. Por omisión, uno "
                       "por núcleo disponible, hasta %1.")
            .arg(DeletionEngine::maxJobs),
        QStringLiteral("N")};
    QCommandLineOption asAdmin{
        QStringLiteral("as-admin"),
        QStringLiteral(
            "Con --delete: las rutas que fallen solo por falta de permiso se reintentan como "
            "administrador, tras pedir su contraseña (pkexec). Solo en la instalación del paquete.")};
};

// What is wrong with arguments that parsed, or nothing.
std::optional<QString> argumentError(const QCommandLineParser& parser, const Options& options)
{
    if (!parser.positionalArguments().isEmpty())
        return QStringLiteral("Argumento no esperado: «%1».").arg(parser.positionalArguments().first());
    if (parser.isSet(options.deleteList) == parser.isSet(options.dryRun))
        return QStringLiteral("Indique una de las opciones --delete o --dry-run.");
    if (parser.isSet(options.asAdmin) && !parser.isSet(options.deleteList))
        return QStringLiteral("La opción --as-admin solo vale con --delete.");
    if (parser.isSet(options.asAdmin) && admin::retryCommand().isEmpty())
        return QStringLiteral(
            "La opción --as-admin necesita el programa auxiliar de administrador, que instala "
            "el paquete; la carpeta portátil no lo tiene.");
    if (parser.isSet(options.jobs) && !parseJobs(parser.value(options.jobs)))
        return QStringLiteral("El valor de --jobs debe ser un número entero mayor que cero: «%1».")
            .arg(parser.value(options.jobs));
    // A list named on purpose that is not there is a mistake, not an empty list.
    if (parser.isSet(options.list) && parser.value(options.list) != u"-" &&
        !QFileInfo::exists(parser.value(options.list)))
        return QStringLiteral("No existe el archivo de lista «%1».").arg(parser.value(options.list));
    return std::nullopt;
}

// Where the run takes its list from: the working folder's list file, which only the window's form
// can be, or one the user named, in either form.
struct ListSource
{
    QString fileName;
    bool named = false;
    bool standardInput() const { return named && fileName == u"-"; }
    QStringList load() const
    {
        if (standardInput())
            return PathList::loadStandardInput();
        return named ? PathList::loadNamed(fileName) : PathList::load(fileName);
    }
};

// Takes the list's lock, reads the list and deletes or previews it.
int runList(DeletionEngine& engine, const ListSource& source, bool dryRun, const AdminRetryCall& asAdmin)
{
    // Standard input is no list file: no other run can name it.
    std::optional<ListLock> lock;
    if (!source.standardInput()) {
        lock.emplace(source.fileName);
        if (!waitForList(*lock)) {
            if (stopSignal != 0)
                return StoppedBySignal + stopSignal;
            print(stderr, QStringLiteral("Otra ejecución de Delete Quorlen está usando la lista «%1» y no "
                                         "terminó en %2 segundos; no se ha hecho nada.")
                              .arg(source.fileName)
                              .arg(lockWait.count()));
            return ListInUse;
        }
        // The list's folder and the lock's are the run's own: no line of it removes them.
        engine.setRunFiles(QFile::encodeName(source.fileName).toStdString(),
                           QFile::encodeName(ListLock::folder()).toStdString());
    }
    QStringList lines;
    try {
        lines = source.load();
    } catch (const AppError& error) {
        print(stderr, error.message());
        return Unusable;
    }
    const int status = dryRun ? surveyList(engine, lines) : deleteList(engine, lines, asAdmin);
    return stopSignal != 0 ? StoppedBySignal + stopSignal : status;
}

int runArguments()
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Sin opciones, abre la ventana de Delete Quorlen. Con --delete o --dry-run, borra la lista guardada "
        "de carpetas y archivos sin abrir la ventana, o muestra lo que borraría."));
    const Options options;
    parser.addOptions({options.help, options.version, options.deleteList, options.dryRun, options.list,
                       options.ignoreMissing, options.jobs, options.asAdmin});
    if (!parser.parse(QCoreApplication::arguments()))
        return usageError(parser.errorText());
    if (parser.isSet(options.help)) {
        print(stdout, parser.helpText().trimmed() + QStringLiteral("\n\n") + helpSections());
        return Success;
    }
    if (parser.isSet(options.version)) {
        print(stdout, SharedNames::cleanerTitle() + u' ' + versionText(u"FileVersion"));
        return Success;
    }
    if (const std::optional<QString> error = argumentError(parser, options))
        return usageError(*error);

    DeletionEngine engine;
    engine.setIgnoreMissing(parser.isSet(options.ignoreMissing));
    // The dry run always takes the ordered walk, so the count only matters to --delete.
    engine.setJobs(parser.isSet(options.jobs) ? *parseJobs(parser.value(options.jobs)) : 0);
    const StopOnSignals stopping(engine);
    const ListSource source{parser.isSet(options.list) ? parser.value(options.list)
                                                       : SharedNames::listFileName(),
                            parser.isSet(options.list)};
    AdminRetryCall retryCall{parser.isSet(options.asAdmin), {}};
    if (source.named)
        retryCall.listArgument =
            QStringLiteral(" --list ") + RunWording::shownName(source.fileName, RunWording::Names::Quoted);
    return runList(engine, source, parser.isSet(options.dryRun), retryCall);
}

} // namespace

int runCommandLine(int argc, char* argv[])
{
    holdClosedStandardDescriptors();
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(SharedNames::cleanerTitle());
    QCoreApplication::setApplicationVersion(versionText(u"FileVersion"));
    installQtSpanishTranslations();

    int status = runArguments();
    // Output that was lost is a failure of its own, whatever the run did, as for ls and echo.
    if (const int error = output().writeError(stdout)) {
        print(stderr, QStringLiteral("No se pudo escribir en la salida estándar: %1")
                          .arg(spanishSystemText(QString::fromLocal8Bit(std::strerror(error)))));
        if (status < StoppedBySignal)
            status = OutputFailed;
    }
    if (output().writeError(stderr) != 0 && status < StoppedBySignal)
        status = OutputFailed;
    return status;
}
