#include "CommandLine.h"

#include "AppError.h"
#include "DeletionEngine.h"
#include "ListRun.h"
#include "Localization.h"
#include "PathList.h"
#include "SharedNames.h"
#include "VersionInfo.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFileInfo>
#include <cstdio>

namespace {

enum ExitStatus
{
    Success = 0,
    LineFailed = 1,
    Unusable = 2,
};

void print(std::FILE* stream, const QString& text)
{
    const QByteArray bytes = text.toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, std::size_t(bytes.size()), stream);
    std::fflush(stream);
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

int deleteList(const QStringList& lines)
{
    DeletionEngine engine;
    const DeletionEngine::Summary summary = engine.EliminarRutas(
        ListRun::pathsOf(lines), [&lines](DeletionEngine::Failure failure, std::size_t index) {
            print(stderr, ListRun::failureMessage(failure, lines[qsizetype(index)]));
        });
    print(stdout, asTerminalLines(ListRun::summaryMessage(summary)));
    return summary.errors == 0 ? Success : LineFailed;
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
    return deleteList(lines);
}
