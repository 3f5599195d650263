// Removal of the updater's browser data folder, shared by both programs.
#pragma once

#include <QString>

// The browser data folder beside the running executable.
QString cacheFolderPath();

// Removes the browser data folder if it exists; failures are ignored.
void BorrarCacheActualizador();

// Removes what stands at `path`, silently and as far as it can: a folder with all it holds, a file,
// or a link as a link. Links are never followed, so nothing outside the folder is touched.
void removeBrowserFolder(const QString& path);
