#include "updater/FeedSchemeHandler.h"

#include "core/update/UpdateCheck.h"
#include "updater/FeedFetch.h"

#include <QBuffer>
#include <QPointer>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>

QByteArray FeedSchemeHandler::scheme()
{
    return QByteArrayLiteral("dq-feed");
}

void FeedSchemeHandler::registerScheme()
{
    QWebEngineUrlScheme feed(scheme());
    feed.setSyntax(QWebEngineUrlScheme::Syntax::Path);
    QWebEngineUrlScheme::registerScheme(feed);
}

QUrl FeedSchemeHandler::pageUrl()
{
    return QUrl(QString::fromLatin1(scheme()) + QStringLiteral(":version"));
}

FeedSchemeHandler::FeedSchemeHandler(const QUrl& feedUrl, QObject* parent)
    : QWebEngineUrlSchemeHandler(parent), m_feedUrl(feedUrl), m_deadline(checkDeadline, true)
{
    connect(&m_deadline, &FormTimer::timeout, this, &FeedSchemeHandler::onDeadline);
}

FeedSchemeHandler::~FeedSchemeHandler() = default;

void FeedSchemeHandler::onDeadline()
{
    // A reply still arriving (a header without end, a body that drips) ends with the check, so the
    // program ends on time.
    m_deadline.setEnabled(false);
    m_expired = true;
    for (FeedFetch* fetch : findChildren<FeedFetch*>(Qt::FindDirectChildrenOnly))
        fetch->giveUp();
}

void FeedSchemeHandler::requestStarted(QWebEngineUrlRequestJob* job)
{
    // Only the feed itself: a page the site sends instead cannot reach anything else through us.
    if (m_expired || job->requestUrl() != pageUrl() || job->requestMethod() != "GET") {
        job->fail(QWebEngineUrlRequestJob::RequestDenied);
        return;
    }
    auto* fetch = new FeedFetch(m_feedUrl, maxFeedSize, this);
    const QPointer<QWebEngineUrlRequestJob> pending(job);
    // The page gave up on the request (the check ended): so does the fetch.
    connect(job, &QObject::destroyed, fetch, &QObject::deleteLater);
    connect(fetch, &FeedFetch::finished, this, [fetch, pending](bool ok, const QByteArray& version) {
        fetch->deleteLater();
        if (!pending)
            return;
        // Anything but a version (another status, a redirect elsewhere, too much, any other text)
        // becomes the browser's own error page, which is no version.
        if (!ok) {
            pending->fail(QWebEngineUrlRequestJob::RequestFailed);
            return;
        }
        // The page gets the version alone, as plain text: as HTML it could load other things.
        auto* buffer = new QBuffer(pending);
        buffer->setData(version);
        pending->reply(QByteArrayLiteral("text/plain; charset=utf-8"), buffer);
    });
    fetch->start();
}
