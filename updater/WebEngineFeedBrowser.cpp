#include "updater/WebEngineFeedBrowser.h"

#include "core/base/BuildSettings.h"
#include "core/base/SharedNames.h"

#include <QPointer>
#include <QVariant>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineSettings>

namespace {

// The page stays on the feed: a refresh, a redirect or a frame's navigation to anywhere else is refused.
class FeedPage final : public QWebEnginePage
{
public:
    using QWebEnginePage::QWebEnginePage;

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType /*type*/, bool isMainFrame) override
    {
        return isMainFrame && url == FeedSchemeHandler::pageUrl();
    }
};

} // namespace

WebEngineFeedBrowser::WebEngineFeedBrowser(BrowserLoader& loader, const QUrl& feedUrl, QObject* parent)
    : FeedBrowser(parent), m_loader(loader), m_feed(feedUrl)
{
}

// The page goes before its scheme handler and the loader's profile, which must outlive it.
WebEngineFeedBrowser::~WebEngineFeedBrowser()
{
    m_page.reset();
    if (m_loader.profile())
        m_loader.profile()->removeUrlSchemeHandler(&m_feed);
}

QUrl WebEngineFeedBrowser::versionFeedUrl()
{
    return QUrl(BuildSettings::makerSite() + SharedNames::versionFeedPath());
}

void WebEngineFeedBrowser::createBrowser()
{
    if (m_page || m_loader.state() != LoaderState::Ready)
        return;
    m_loader.profile()->installUrlSchemeHandler(FeedSchemeHandler::scheme(), &m_feed);
    m_page = std::make_unique<FeedPage>(m_loader.profile());
    // Nobody sees the page, so its icon and images would only be more requests.
    m_page->settings()->setAttribute(QWebEngineSettings::AutoLoadIconsForPage, false);
    m_page->settings()->setAttribute(QWebEngineSettings::AutoLoadImages, false);
    m_page->settings()->setAttribute(QWebEngineSettings::DnsPrefetchEnabled, false);
    // The page's own scripts could keep it loading for ever or write a version of their choosing;
    // the check's own script still runs.
    m_page->settings()->setAttribute(QWebEngineSettings::JavascriptEnabled, false);
    connect(m_page.get(), &QWebEnginePage::loadStarted, this, &FeedBrowser::navigationStarting);
    connect(m_page.get(), &QWebEnginePage::loadFinished, this, &FeedBrowser::navigationCompleted);
    connect(m_page.get(), &QWebEnginePage::titleChanged, this, &FeedBrowser::documentTitleChanged);
    m_page->load(FeedSchemeHandler::pageUrl());
}

void WebEngineFeedBrowser::executeScript(const QString& script)
{
    if (!m_page)
        return;
    // Page scripts are off, and a main-world script would not run either; the check's own world
    // still reads the page. The result arrives as a value, already free of the JSON quoting and escapes;
    // anything but a text (the script threw, or the page has no body) counts as a failure.
    m_page->runJavaScript(script, QWebEngineScript::ApplicationWorld,
                          [self = QPointer<WebEngineFeedBrowser>(this)](const QVariant& result) {
                              if (!self)
                                  return;
                              if (result.typeId() == QMetaType::QString)
                                  Q_EMIT self->scriptCompleted(true, result.toString());
                              else
                                  Q_EMIT self->scriptCompleted(false, QString());
                          });
}
