// Serves the version feed to the page through a scheme of our own, so that the renderer never gets
// more of a response than a version number can need, and never anything but text.
#pragma once

#include "core/base/FormTimer.h"

#include <QUrl>
#include <QWebEngineUrlSchemeHandler>

class FeedSchemeHandler final : public QWebEngineUrlSchemeHandler
{
    Q_OBJECT
    Q_DISABLE_COPY(FeedSchemeHandler)
public:
    // A response longer than this is refused whole; a version number is a few bytes.
    static constexpr qint64 maxFeedSize = 64 * 1024;

    // The scheme's name; it must be registered before the application object exists.
    static QByteArray scheme();
    static void registerScheme();
    // What the page loads; the handler fetches `feedUrl` in its place.
    static QUrl pageUrl();

    // The check's deadline runs from here: no fetch outlives it.
    explicit FeedSchemeHandler(const QUrl& feedUrl, QObject* parent = nullptr);
    ~FeedSchemeHandler() override;

    void requestStarted(QWebEngineUrlRequestJob* job) override;

private:
    void onDeadline();

    QUrl m_feedUrl;
    FormTimer m_deadline;
    bool m_expired = false;
};
