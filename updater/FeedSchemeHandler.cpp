#include "FeedSchemeHandler.h"

#include <QBuffer>
#include <QNetworkReply>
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
    : QWebEngineUrlSchemeHandler(parent), m_feedUrl(feedUrl)
{
    // Nothing of the feed is kept: each check asks the site afresh.
    m_network.setCookieJar(nullptr);
}

FeedSchemeHandler::~FeedSchemeHandler() = default;

void FeedSchemeHandler::requestStarted(QWebEngineUrlRequestJob* job)
{
    // Only the feed itself: a page the site sends instead cannot reach anything else through us.
    if (job->requestUrl() != pageUrl() || job->requestMethod() != "GET") {
        job->fail(QWebEngineUrlRequestJob::RequestDenied);
        return;
    }
    QNetworkRequest request(m_feedUrl);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    QNetworkReply* reply = m_network.get(request);
    // The reply never holds more than the limit and a little, however fast the site sends.
    reply->setReadBufferSize(maxFeedSize + 1);
    const QPointer<QWebEngineUrlRequestJob> pending(job);
    auto body = std::make_shared<QByteArray>();
    // The page gave up on the request (the check ended): so does the fetch.
    connect(job, &QObject::destroyed, reply, &QNetworkReply::abort);

    const auto refuse = [reply, pending] {
        reply->disconnect();
        reply->abort();
        reply->deleteLater();
        if (pending)
            pending->fail(QWebEngineUrlRequestJob::RequestDenied);
    };
    connect(reply, &QNetworkReply::metaDataChanged, this, [reply, refuse] {
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        if (length.isValid() && length.toLongLong() > maxFeedSize)
            refuse();
    });
    connect(reply, &QIODevice::readyRead, this, [reply, body, refuse] {
        body->append(reply->read(maxFeedSize + 1 - body->size()));
        if (body->size() > maxFeedSize)
            refuse();
    });
    connect(reply, &QNetworkReply::finished, this, [reply, body, pending] {
        reply->deleteLater();
        if (!pending)
            return;
        // A page the site answered with, a not-found page included, is the page; no answer at all
        // becomes the browser's own error page.
        if (!reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid()) {
            pending->fail(QWebEngineUrlRequestJob::RequestFailed);
            return;
        }
        body->append(reply->read(maxFeedSize + 1 - body->size()));
        if (body->size() > maxFeedSize) {
            pending->fail(QWebEngineUrlRequestJob::RequestDenied);
            return;
        }
        QByteArray contentType = reply->header(QNetworkRequest::ContentTypeHeader).toByteArray();
        if (contentType.isEmpty())
            contentType = QByteArrayLiteral("text/plain");
        auto* buffer = new QBuffer(pending);
        buffer->setData(*body);
        pending->reply(contentType, buffer);
    });
}
