// The cleaner's windows as a module that DeleteQuorlen loads only when it is started without
// arguments, so that its command line never loads the widget libraries.
#include "cleaner/Startup.h"
#include "core/base/BuildSettings.h"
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
    // The Wayland app id (and the X window's desktop file hint): a dock matches the windows to their
    // desktop entry, its name and its icon by it.
    QGuiApplication::setDesktopFileName(BuildSettings::desktopEntryId());
    app.setWindowIcon(QIcon(QStringLiteral(":/assets/DeleteQuorlen.svg")));
    return runCleaner();
}
