// Removal of the updater's browser data folder, shared by both programs.
#pragma once

#include <QString>

// The browser data folder beside the running executable.
QString cacheFolderPath();

// Removes the browser data folder if it exists; failures are ignored.
void BorrarCacheActualizador();

// Removes a folder with all it holds, as far as it can, silently. Links met inside are removed
// as links and never entered, so nothing outside the folder is touched.
void BorrarCarpetaRecursiva(const QString& carpeta);
