// The version feed loaded by a QtWebEngine page that no view ever shows.
#pragma once

#include "BrowserRuntime.h"
#include "FeedBrowser.h"

#include <QUrl>
#include <memory>

class QWebEnginePage;

class WebEngineFeedBrowser : public FeedBrowser
{
    Q_OBJECT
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
    QUrl m_feedUrl;
    std::unique_ptr<QWebEnginePage> m_page;
};
