#include "common/CacheFolder.h"

#include "core/base/SharedNames.h"
#include "core/deletion/DeletionEngine.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>

QString cacheFolderPath()
{
    return QCoreApplication::applicationDirPath() + u'/' + SharedNames::browserFolder();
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
