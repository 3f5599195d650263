// The version feed loaded by a QtWebEngine page that no view ever shows.
#pragma once

#include "core/update/FeedBrowser.h"
#include "updater/BrowserRuntime.h"
#include "updater/FeedSchemeHandler.h"

#include <QUrl>
#include <memory>

class QWebEnginePage;

class WebEngineFeedBrowser final : public FeedBrowser
{
    Q_OBJECT
    Q_DISABLE_COPY(WebEngineFeedBrowser)
public:
    WebEngineFeedBrowser(BrowserLoader& loader, const QUrl& feedUrl, QObject* parent = nullptr);
    ~WebEngineFeedBrowser() override;

    LoaderState loaderState() const override { return m_loader.state(); }
    QString loaderError() const override { return m_loader.errorMessage(); }
    void createBrowser() override;
    void executeScript(const QString& script) override;

    // The feed's address: the maker's site and the feed's fixed path.
    static QUrl versionFeedUrl();

private:
    BrowserLoader& m_loader;
    FeedSchemeHandler m_feed;
    std::unique_ptr<QWebEnginePage> m_page;
};
