#include "common/CacheFolder.h"

#include "core/base/BuildSettings.h"
#include "core/base/SharedNames.h"
#include "core/deletion/DeletionEngine.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <unistd.h>

namespace {

// The missing folders down to `folder`, made one by one with the owner's rights only, as the XDG
// base directories ask for the user's cache.
void makePrivateFolders(const QString& folder)
{
    QStringList missing;
    for (QString each = QFileInfo(folder).absoluteFilePath();
         !QFileInfo::exists(each) && !missing.contains(each); each = QFileInfo(each).absolutePath())
        missing.append(each);
    constexpr auto ownerOnly = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;
    for (auto it = missing.crbegin(); it != missing.crend(); ++it)
        QDir().mkdir(*it, ownerOnly);
}

} // namespace

QString cacheFolderPathFor(const QString& programFolder)
{
    // Installed for every user, the programs' folder is root's, and root must never fill it.
    if (!BuildSettings::systemInstall() &&
        ::access(QFile::encodeName(programFolder).constData(), W_OK | X_OK) == 0)
        return programFolder + u'/' + SharedNames::browserFolder();
    const QString cache = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    // Without a home there is no cache: the loader then says the folder beside the programs cannot be used.
    if (cache.isEmpty())
        return programFolder + u'/' + SharedNames::browserFolder();
    return cache + u'/' + SharedNames::packageName() + u'/' + SharedNames::browserFolder();
}

QString cacheFolderPath()
{
    return cacheFolderPathFor(QCoreApplication::applicationDirPath());
}

void BorrarCacheActualizador()
{
    removeBrowserFolder(cacheFolderPath());
}

void removeBrowserFolder(const QString& path)
{
    const QFileInfo entry(path);
    // The engine removes a link as a link too, but passes over one whose target is gone.
    if (entry.isSymLink()) {
        QFile::remove(path);
        return;
    }
    if (!entry.exists())
        return;
    DeletionEngine engine;
    (void)engine.deletePath(QFile::encodeName(path).toStdString());
}

BrowserDataFolder::BrowserDataFolder(const QString& path) : m_path(path)
{
    makePrivateFolders(QFileInfo(m_path).absolutePath());
    if (const QFileInfo entry(m_path); entry.isSymLink() || (entry.exists() && !entry.isDir()))
        removeBrowserFolder(m_path);
}

BrowserDataFolder::~BrowserDataFolder()
{
    remove();
}

void BrowserDataFolder::remove() const
{
    removeBrowserFolder(m_path);
}
