// The cleaner's windows as a module that DeleteQuorlen loads only when it is started without
// arguments, so that its command line never loads the widget libraries.
#include "cleaner/Startup.h"
#include "core/base/Localization.h"
#include "core/base/SharedNames.h"

#include <QApplication>
#include <QIcon>

// argc is kept by the application object for its whole life, hence the pointer.
extern "C" Q_DECL_EXPORT int dqRunWindows(int* argc, char** argv)
{
    QApplication::setApplicationName(SharedNames::cleanerTitle());
    QApplication app(*argc, argv);
    installQtSpanishTranslations();
    // Matches the desktop entry installed beside the program, so the desktop groups its windows.
    QGuiApplication::setDesktopFileName(QStringLiteral("DeleteQuorlen"));
    app.setWindowIcon(QIcon(QStringLiteral(":/assets/DeleteQuorlen.svg")));
    return runCleaner();
}
