#include "CommandLine.h"

#include "AppError.h"
#include "Clock.h"
#include "DeletionEngine.h"
#include "ListRun.h"
#include "Localization.h"
#include "PathList.h"
#include "SharedNames.h"
#include "TextUtils.h"
#include "VersionInfo.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QEventLoop>
#include <QFileInfo>
#include <QThread>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <unistd.h>

namespace {

// A few refreshes a second are enough for a person and cost the run nothing.
constexpr std::chrono::milliseconds statusInterval{250};

enum ExitStatus
{
    Success = 0,
    LineFailed = 1,
    Unusable = 2,
};

// What the run writes to the terminal. A status line of progress is kept at the bottom of standard
// error while it is a terminal; every other line is written above it, whichever thread writes it.
class Output
{
public:
    Output() : m_terminal(::isatty(STDERR_FILENO) == 1) {}

    bool isTerminal() const { return m_terminal; }

    void line(std::FILE* stream, const QString& text)
    {
        const std::lock_guard lock(m_mutex);
        clearStatus();
        write(stream, text.toUtf8() + '\n');
    }

    void status(const QString& text)
    {
        const std::lock_guard lock(m_mutex);
        clearStatus();
        write(stderr, text.toUtf8());
        m_statusShown = true;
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

    static void write(std::FILE* stream, const QByteArray& bytes)
    {
        std::fwrite(bytes.constData(), 1, std::size_t(bytes.size()), stream);
        std::fflush(stream);
    }

    std::mutex m_mutex;
    const bool m_terminal;
    bool m_statusShown = false;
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

// The boxes' texts separate their lines with CR LF; a terminal and a log want LF alone.
QString asTerminalLines(QString text)
{
    return text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
}

int usageError(const QString& message)
{
    print(stderr, message);
    print(stderr, QStringLiteral("Use «%1 --help» para ver las opciones.")
                      .arg(QFileInfo(QCoreApplication::applicationFilePath()).fileName()));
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
            index < std::size_t(lines.size()) ? trimControl(lines[qsizetype(index)]) : QString();
        output().status(QStringLiteral("%1: %L2 · %3").arg(countLabel).arg(count()).arg(path));
        refresh = Clock::current().callAfter(statusInterval, &loop, showStatus);
    };
    refresh = Clock::current().callAfter(statusInterval, &loop, showStatus);
    worker->start();
    loop.exec();
    worker->wait();
    Clock::current().cancel(refresh);
    output().endStatus();
}

int deleteList(const QStringList& lines)
{
    DeletionEngine engine;
    DeletionEngine::Summary summary;
    runWithProgress(
        engine, lines, QStringLiteral("Elementos eliminados"), [&engine] { return engine.removedSoFar(); },
        [&] {
            summary = engine.EliminarRutas(
                ListRun::pathsOf(lines), [&lines](DeletionEngine::Failure failure, std::size_t index) {
                    print(stderr, ListRun::failureMessage(failure, lines[qsizetype(index)]));
                });
        });
    print(stdout, asTerminalLines(ListRun::summaryMessage(summary)));
    return summary.errors == 0 ? Success : LineFailed;
}

int surveyList(const QStringList& lines)
{
    DeletionEngine engine;
    DeletionEngine::SurveyTotals totals;
    runWithProgress(
        engine, lines, QStringLiteral("Elementos examinados"), [&engine] { return engine.examinedSoFar(); },
        [&] {
            totals = engine.surveyPaths(
                ListRun::pathsOf(lines), [&lines](const DeletionEngine::Survey& survey, std::size_t index) {
                    print(stdout, ListRun::surveyMessage(survey, lines[qsizetype(index)]));
                });
        });
    print(stdout, ListRun::surveyTotalsMessage(totals));
    return totals.failing == 0 ? Success : LineFailed;
}

} // namespace

int runCommandLine(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(SharedNames::cleanerTitle());
    QCoreApplication::setApplicationVersion(versionText(u"FileVersion"));
    installQtSpanishTranslations();

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Borra la lista guardada de carpetas y archivos sin abrir la ventana, o muestra lo que borraría."));
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("Muestra esta ayuda y termina."));
    const QCommandLineOption version(QStringLiteral("version"),
                                     QStringLiteral("Muestra la versión y termina."));
    const QCommandLineOption deleteOption(
        QStringLiteral("delete"), QStringLiteral("Borra cada ruta de la lista, como «Eliminar todo»."));
    const QCommandLineOption dryRun(
        QStringLiteral("dry-run"),
        QStringLiteral("Muestra lo que se borraría de cada ruta, sin borrar nada."));
    const QCommandLineOption list(
        QStringLiteral("list"),
        QStringLiteral("Usa la lista guardada en ARCHIVO en lugar de «%1» de la carpeta de trabajo.")
            .arg(SharedNames::listFileName()),
        QStringLiteral("ARCHIVO"));
    parser.addOptions({help, version, deleteOption, dryRun, list});

    if (!parser.parse(QCoreApplication::arguments()))
        return usageError(parser.errorText());
    if (parser.isSet(help)) {
        print(stdout, parser.helpText().trimmed());
        return Success;
    }
    if (parser.isSet(version)) {
        print(stdout, SharedNames::cleanerTitle() + u' ' + versionText(u"FileVersion"));
        return Success;
    }
    if (!parser.positionalArguments().isEmpty())
        return usageError(
            QStringLiteral("Argumento no esperado: «%1».").arg(parser.positionalArguments().first()));
    if (parser.isSet(deleteOption) == parser.isSet(dryRun))
        return usageError(QStringLiteral("Indique una de las opciones --delete o --dry-run."));

    const QString listFile = parser.isSet(list) ? parser.value(list) : SharedNames::listFileName();
    // A list named on purpose that is not there is a mistake, not an empty list.
    if (parser.isSet(list) && !QFileInfo(listFile).isFile())
        return usageError(QStringLiteral("No existe el archivo de lista «%1».").arg(listFile));
    QStringList lines;
    try {
        lines = PathList::load(listFile);
    } catch (const AppError& error) {
        print(stderr, error.message());
        return Unusable;
    }
    return parser.isSet(dryRun) ? surveyList(lines) : deleteList(lines);
}
