#include "CacheFolder.h"

#include "SharedNames.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

QString cacheFolderPath()
{
    return QCoreApplication::applicationDirPath() + u'/' + SharedNames::browserFolder();
}

void BorrarCacheActualizador()
{
    const QFileInfo folder(cacheFolderPath());
    if (folder.isSymLink())
        QFile::remove(folder.filePath()); // the link itself, never what it points to
    else if (folder.isDir())
        BorrarCarpetaRecursiva(folder.filePath());
}

void BorrarCarpetaRecursiva(const QString& carpeta)
{
    QDir dir(carpeta);
    const QFileInfoList entries = dir.entryInfoList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::NoSort);
    for (const QFileInfo& entry : entries) {
        if (entry.isDir() && !entry.isSymLink())
            BorrarCarpetaRecursiva(entry.filePath());
        else
            QFile::remove(entry.filePath());
    }
    dir.rmdir(dir.absolutePath());
}
