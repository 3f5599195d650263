// Delete Quorlen Update: start-up of the updater.
#include "BrowserRuntime.h"
#include "CacheFolder.h"
#include "Localization.h"
#include "SharedNames.h"
#include "WebEngineFeedBrowser.h"
#include "unitActualizacion.h"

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

        BrowserLoader loader(browserFolder);
        WebEngineFeedBrowser WVBrowserActualizacion(loader, WebEngineFeedBrowser::versionFeedUrl());
        TFormActualizacion FormActualizacion(WVBrowserActualizacion);
        QObject::connect(&FormActualizacion, &TFormActualizacion::closed, &app, &QCoreApplication::quit,
                         Qt::QueuedConnection);
        FormActualizacion.show();
        exitCode = app.exec();
    }
    // Chromium writes its last network and cache state while it shuts down with the application
    // object, after the window's close path has removed the folder; the folder must not outlive us.
    const QFileInfo folder(browserFolder);
    if (folder.isDir() && !folder.isSymLink())
        BorrarCarpetaRecursiva(browserFolder);
    return exitCode;
}
