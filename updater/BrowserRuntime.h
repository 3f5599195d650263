// The process-wide side of the embedded browser: Chromium's start-up switches and the profile.
#pragma once

#include "core/update/FeedBrowser.h"

#include <QString>
#include <memory>

class QWebEngineProfile;
class QWebEngineUrlRequestInterceptor;

// Must run before the application object exists. Keeps Chromium's sandbox on except for root, where
// Chromium cannot start with it, and stops the traffic Chromium makes on its own (component updates,
// background requests): the feed is the only thing the browser may fetch.
void prepareBrowserRuntime();

// The browser's profile, whose storage and cache live in `dataFolder`. It is ready once the profile
// is set up, and has failed, with a message for the user, when the folder cannot be used. The
// profile fetches nothing but the feed page: every other request of its pages is refused.
class BrowserLoader
{
public:
    explicit BrowserLoader(const QString& dataFolder);
    ~BrowserLoader();
    BrowserLoader(const BrowserLoader&) = delete;
    BrowserLoader& operator=(const BrowserLoader&) = delete;

    FeedBrowser::LoaderState state() const
    {
        return m_profile ? FeedBrowser::LoaderState::Ready : FeedBrowser::LoaderState::Failed;
    }
    QString errorMessage() const { return m_error; }
    QWebEngineProfile* profile() const { return m_profile.get(); }

private:
    // Declared first, so that it outlives the profile that calls it.
    std::unique_ptr<QWebEngineUrlRequestInterceptor> m_interceptor;
    std::unique_ptr<QWebEngineProfile> m_profile;
    QString m_error;
};
