#include "updater/BrowserRuntime.h"

#include "core/base/SharedNames.h"
#include "updater/FeedSchemeHandler.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QWebEngineProfile>
#include <QWebEngineUrlRequestInterceptor>
#include <unistd.h>

namespace {

// Whatever a page holds (frames, images, styles, fonts, prefetches, a refresh to elsewhere), the
// only request that leaves the profile is the feed page, which our own handler serves. As root the
// renderer runs without Chromium's sandbox, so this is the boundary there.
class FeedOnlyInterceptor final : public QWebEngineUrlRequestInterceptor
{
public:
    void interceptRequest(QWebEngineUrlRequestInfo& info) override
    {
        if (info.requestUrl() != FeedSchemeHandler::pageUrl() || info.requestMethod() != "GET")
            info.block(true);
    }
};

// The folder is usable when it is a writable folder, or when it can be made in a writable one.
bool folderUsable(const QString& folder)
{
    const QFileInfo info(folder);
    if (info.exists())
        return info.isDir() && info.isWritable();
    const QFileInfo parent(info.absolutePath());
    return parent.isDir() && parent.isWritable();
}

} // namespace

void prepareBrowserRuntime()
{
    if (::geteuid() == 0)
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    // The page is never drawn, so the GPU process would be started for nothing.
    QByteArray flags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
    flags += " --disable-gpu --disable-background-networking --disable-component-update --no-first-run"
             " --disable-sync --disable-domain-reliability --disable-breakpad --no-pings";
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", flags.trimmed());
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    FeedSchemeHandler::registerScheme();
}

BrowserLoader::BrowserLoader(const QString& dataFolder)
{
    if (!folderUsable(dataFolder)) {
        m_error = QStringLiteral("No se puede usar la carpeta de datos del navegador: ") +
                  QDir::toNativeSeparators(dataFolder);
        return;
    }
    // A named profile keeps its data on disk; both its paths point into the one folder. Qt opens the
    // profile's preferences under the user's data folder before the storage path can be set, and
    // writes them there; pointing that folder into ours meanwhile keeps the file out of the home folder.
    const bool hadDataHome = qEnvironmentVariableIsSet("XDG_DATA_HOME");
    const QByteArray dataHome = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", QFile::encodeName(QFileInfo(dataFolder).absoluteFilePath()));
    m_profile = std::make_unique<QWebEngineProfile>(SharedNames::browserFolder());
    if (hadDataHome)
        qputenv("XDG_DATA_HOME", dataHome);
    else
        qunsetenv("XDG_DATA_HOME");
    m_profile->setPersistentStoragePath(dataFolder);
    m_profile->setCachePath(dataFolder);
    m_interceptor = std::make_unique<FeedOnlyInterceptor>();
    m_profile->setUrlRequestInterceptor(m_interceptor.get());
}

BrowserLoader::~BrowserLoader() = default;
