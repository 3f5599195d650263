// Fuzzes the reading of the feed's answer: the same bytes read whole, in random pieces and one byte
// at a time must come to the same outcome, body and redirect, within the limits; and a connection
// that ends in a reset never completes a body that the close would have.
#include "core/update/FeedReply.h"

#include <QByteArray>
#include <QUrl>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>

namespace {

// Small, so that the limits are reached often.
constexpr qint64 maxBody = 512;

void require(bool holds, const char* what)
{
    if (!holds) {
        std::fprintf(stderr, "property broken: %s\n", what);
        std::abort();
    }
}

struct Result
{
    FeedReply::Outcome outcome;
    QByteArray body;
    QUrl redirect;

    bool operator==(const Result&) const = default;
};

// Feeds `bytes` in pieces whose sizes `nextSize` picks, then ends the connection as told.
template <typename NextSize>
Result read(const QUrl& url, QByteArrayView bytes, bool orderly, NextSize nextSize)
{
    FeedReply reply(url, maxBody);
    qsizetype at = 0;
    while (at < bytes.size()) {
        const qsizetype size = qMin(nextSize(), bytes.size() - at);
        reply.take(bytes.sliced(at, size));
        at += size;
    }
    reply.end(orderly);
    require(reply.outcome() != FeedReply::Outcome::Pending, "the end of the connection decides");
    return {reply.outcome(), reply.body(), reply.redirectTarget()};
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    // The first byte picks the scheme and the seed of the pieces; the rest is what the server sent.
    const std::uint8_t flags = data[0];
    const QByteArrayView bytes(reinterpret_cast<const char*>(data) + 1, qsizetype(size - 1));
    const QUrl url((flags & 1) ? QStringLiteral("https://127.0.0.1/feed")
                               : QStringLiteral("http://127.0.0.1/feed"));

    for (const bool orderly : {true, false}) {
        const Result whole = read(url, bytes, orderly, [&bytes] { return qMax<qsizetype>(1, bytes.size()); });
        std::minstd_rand pieces(flags);
        const Result random = read(url, bytes, orderly, [&pieces] { return qsizetype(pieces() % 64 + 1); });
        const Result single = read(url, bytes, orderly, [] { return qsizetype(1); });
        require(whole == random, "whole and in random pieces agree");
        require(whole == single, "whole and byte by byte agree");
        require(whole.body.size() <= maxBody, "the body keeps to its limit");
        require(whole.outcome == FeedReply::Outcome::Body || whole.body.isEmpty(), "a body only with Body");
        require(whole.outcome == FeedReply::Outcome::Redirect || whole.redirect.isEmpty(),
                "a target only with Redirect");
        if (whole.outcome == FeedReply::Outcome::Redirect)
            require(whole.redirect.scheme() == url.scheme() && whole.redirect.host() == url.host() &&
                        whole.redirect.port(FeedReply::defaultPort(whole.redirect)) ==
                            url.port(FeedReply::defaultPort(url)),
                    "a redirect stays within the origin");
    }
    // A reset may only fail a reply that the orderly close would have completed, never the reverse.
    const Result closed = read(url, bytes, true, [&bytes] { return qMax<qsizetype>(1, bytes.size()); });
    const Result reset = read(url, bytes, false, [&bytes] { return qMax<qsizetype>(1, bytes.size()); });
    require(reset == closed || (reset.outcome == FeedReply::Outcome::Failed &&
                                closed.outcome == FeedReply::Outcome::Body && url.scheme() == u"http"),
            "a reset completes nothing");
    return 0;
}
