// Delete Quorlen: start-up of the cleaner.
#include "Localization.h"
#include "SharedNames.h"
#include "Startup.h"

#include <QApplication>
#include <QIcon>

int main(int argc, char* argv[])
{
    QApplication::setApplicationName(SharedNames::cleanerTitle());
    QApplication app(argc, argv);
    installQtSpanishTranslations();
    // Matches the desktop entry installed beside the program, so the desktop groups its windows.
    QGuiApplication::setDesktopFileName(QStringLiteral("DeleteQuorlen"));
    app.setWindowIcon(QIcon(QStringLiteral(":/assets/DeleteQuorlen.svg")));
    return runCleaner();
}
