#include "WebEngineFeedBrowser.h"

#include "BuildSettings.h"
#include "SharedNames.h"

#include <QPointer>
#include <QVariant>
#include <QWebEnginePage>
#include <QWebEngineSettings>

WebEngineFeedBrowser::WebEngineFeedBrowser(BrowserLoader& loader, const QUrl& feedUrl, QObject* parent)
    : FeedBrowser(parent), m_loader(loader), m_feedUrl(feedUrl)
{
}

// The page goes before the loader's profile, which must outlive every page made on it.
WebEngineFeedBrowser::~WebEngineFeedBrowser() = default;

QUrl WebEngineFeedBrowser::versionFeedUrl()
{
    return QUrl(BuildSettings::makerSite() + SharedNames::versionFeedPath());
}

void WebEngineFeedBrowser::createBrowser()
{
    if (m_page || m_loader.state() != LoaderState::Ready)
        return;
    m_page = std::make_unique<QWebEnginePage>(m_loader.profile());
    // Nobody sees the page, so its icon would only be one more request to the maker's server.
    m_page->settings()->setAttribute(QWebEngineSettings::AutoLoadIconsForPage, false);
    connect(m_page.get(), &QWebEnginePage::loadStarted, this, &FeedBrowser::navigationStarting);
    connect(m_page.get(), &QWebEnginePage::loadFinished, this, &FeedBrowser::navigationCompleted);
    connect(m_page.get(), &QWebEnginePage::titleChanged, this, &FeedBrowser::documentTitleChanged);
    m_page->load(m_feedUrl);
}

void WebEngineFeedBrowser::executeScript(const QString& script)
{
    if (!m_page)
        return;
    // The result arrives as a value, already free of the JSON quoting and escapes; anything but a
    // text (the script threw, or the page has no body) counts as a failure.
    m_page->runJavaScript(script, [self = QPointer<WebEngineFeedBrowser>(this)](const QVariant& result) {
        if (!self)
            return;
        if (result.typeId() == QMetaType::QString)
            Q_EMIT self->scriptCompleted(true, result.toString());
        else
            Q_EMIT self->scriptCompleted(false, QString());
    });
}
