// Delete Quorlen: start-up of the cleaner.
#include "CommandLine.h"
#include "Localization.h"
#include "SharedNames.h"
#include "Startup.h"

#include <QApplication>
#include <QIcon>

int main(int argc, char* argv[])
{
    // Any argument asks for the command line: no window, no display, no updater, no single-instance
    // lock, so it can run from cron or a timer beside an open window.
    if (argc > 1)
        return runCommandLine(argc, argv);
    QApplication::setApplicationName(SharedNames::cleanerTitle());
    QApplication app(argc, argv);
    installQtSpanishTranslations();
    // Matches the desktop entry installed beside the program, so the desktop groups its windows.
    QGuiApplication::setDesktopFileName(QStringLiteral("DeleteQuorlen"));
    app.setWindowIcon(QIcon(QStringLiteral(":/assets/DeleteQuorlen.svg")));
    return runCleaner();
}
