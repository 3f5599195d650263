// Delete Quorlen Update: start-up of the updater.
#include "common/CacheFolder.h"
#include "core/base/Localization.h"
#include "core/base/SharedNames.h"
#include "updater/BrowserRuntime.h"
#include "updater/UpdaterWindow.h"
#include "updater/WebEngineFeedBrowser.h"

#include <QApplication>
#include <QFileInfo>
#include <QIcon>

int main(int argc, char* argv[])
{
    prepareBrowserRuntime();
    QApplication::setApplicationName(SharedNames::updaterTitle());
    QString browserFolder;
    int exitCode = 0;
    {
        QApplication app(argc, argv);
        installQtSpanishTranslations();
        // The window's close path ends the program, also when it runs before the event loop has started.
        QApplication::setQuitOnLastWindowClosed(false);
        QApplication::setWindowIcon(QIcon(QStringLiteral(":/assets/DeleteQuorlen.svg")));
        browserFolder = cacheFolderPath();
        // A file or a link in the folder's place, left by anything at all, would stop every check at
        // the loader; a real folder is the browser's own and is used as it is.
        if (const QFileInfo entry(browserFolder); entry.isSymLink() || (entry.exists() && !entry.isDir()))
            removeBrowserFolder(browserFolder);

        BrowserLoader loader(browserFolder);
        WebEngineFeedBrowser WVBrowserActualizacion(loader, WebEngineFeedBrowser::versionFeedUrl());
        TFormActualizacion FormActualizacion(WVBrowserActualizacion);
        exitCode = FormActualizacion.runUntilClosed();
    }
    // Chromium writes its last network and cache state while it shuts down with the application
    // object, after the window's close path has removed the folder; the folder must not outlive us.
    removeBrowserFolder(browserFolder);
    return exitCode;
}
