// The updater's browser data folder, "CustomCacheUpdate": the updater's browser fills it, and both
// programs find it and remove it through here and in no other way.
#pragma once

#include <QString>

// Where the programs in `programFolder` keep the browser data folder: beside them when they may write
// there in a portable folder, else in the user's cache, "delete-quorlen/CustomCacheUpdate": always
// in a build installed for every user (/usr/lib/delete-quorlen), even when root could write there.
QString cacheFolderPathFor(const QString& programFolder);

// The browser data folder of the running executable.
QString cacheFolderPath();

// Removes the running executable's browser data folder if it exists; failures are ignored.
void BorrarCacheActualizador();

// Removes what stands at `path`, silently and as far as it can: a folder with all it holds, a file,
// or a link as a link. Links are never followed, so nothing outside the folder is touched.
void removeBrowserFolder(const QString& path);

// The updater's hold on its browser data folder for the whole run. Taken before the browser starts,
// it makes way for it: the folders above it that are missing (in the user's cache) are made private
// to the user, and a file or a link in the folder's place, left by anything at all, would stop every
// check at the loader, while a real folder is the browser's own and is used as it is. Released, it
// removes the folder and leaves those above it; Chromium writes its last network and cache state
// while it shuts down with the application object, so the hold must outlive that object.
class BrowserDataFolder final
{
public:
    explicit BrowserDataFolder(const QString& path);
    ~BrowserDataFolder();
    BrowserDataFolder(const BrowserDataFolder&) = delete;
    BrowserDataFolder& operator=(const BrowserDataFolder&) = delete;

    QString path() const { return m_path; }
    // Removes the folder now, as a check ends; the browser may still write to it until it has shut down.
    void remove() const;

private:
    QString m_path;
};
