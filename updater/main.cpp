// Delete Quorlen Update: start-up of the updater.
#include "common/CacheFolder.h"
#include "core/base/Localization.h"
#include "core/base/SharedNames.h"
#include "updater/BrowserRuntime.h"
#include "updater/HoldListener.h"
#include "updater/UpdaterWindow.h"
#include "updater/WebEngineFeedBrowser.h"

#include <QApplication>
#include <QIcon>
#include <optional>

int main(int argc, char* argv[])
{
    // Before any thread starts, so that each one inherits what it takes to hear a hold's length. The
    // arguments are never read: the cleaner passes none, and nothing else should start a check.
    HeldBack::listen();
    prepareBrowserRuntime();
    QApplication::setApplicationName(SharedNames::updaterTitle());
    // Taken once the application knows its folder, released only after the application object, with
    // the browser, has gone.
    std::optional<BrowserDataFolder> browserFolder;
    QApplication app(argc, argv);
    installQtSpanishTranslations();
    // The window's close path ends the program; a box closing, the only window ever on screen, does not.
    QApplication::setQuitOnLastWindowClosed(false);
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/assets/DeleteQuorlen.svg")));
    browserFolder.emplace(cacheFolderPath());

    BrowserLoader loader(browserFolder->path());
    WebEngineFeedBrowser WVBrowserActualizacion(loader, WebEngineFeedBrowser::versionFeedUrl());
    TFormActualizacion FormActualizacion(WVBrowserActualizacion, *browserFolder);
    return FormActualizacion.runUntilClosed();
}
