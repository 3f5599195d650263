#include "core/update/ConnectionProbe.h"

#include "core/base/BuildSettings.h"
#include "core/base/Clock.h"
#include "core/base/FileDescriptor.h"

#include <QObject>
#include <QSocketNotifier>
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <memory>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

struct ProbeTarget
{
    sockaddr_storage address{};
    socklen_t size = 0;
};

std::optional<ProbeTarget> probeTarget(const QString& text, std::uint16_t port)
{
    ProbeTarget target;
    if (const std::optional<std::uint32_t> host = parseProbeAddress(text)) {
        if (*host == INADDR_ANY)
            return std::nullopt;
        auto* v4 = reinterpret_cast<sockaddr_in*>(&target.address);
        v4->sin_family = AF_INET;
        v4->sin_port = htons(port);
        v4->sin_addr.s_addr = htonl(*host);
        target.size = sizeof(sockaddr_in);
        return target;
    }
    // Only the plain forms: no zone, no mapped IPv4 address (the IPv4 setting is for those).
    if (!text.contains(u':') || text.size() > INET6_ADDRSTRLEN)
        return std::nullopt;
    for (QChar c : text) {
        const bool hex = (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
        if (!hex && c != u':' && c != u'.')
            return std::nullopt;
    }
    in6_addr host{};
    if (::inet_pton(AF_INET6, text.toLatin1().constData(), &host) != 1 || IN6_IS_ADDR_UNSPECIFIED(&host) ||
        IN6_IS_ADDR_V4MAPPED(&host))
        return std::nullopt;
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&target.address);
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(port);
    v6->sin6_addr = host;
    target.size = sizeof(sockaddr_in6);
    return target;
}

bool connected(int fd)
{
    int error = 0;
    socklen_t size = sizeof error;
    return ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0;
}

// One probe under way: its sockets, each watched until its connection is settled, and its time-out.
// It lives as a child of the asker's context, so it goes, sockets and all, when the asker goes.
class ProbeAttempt final : public QObject
{
public:
    ProbeAttempt(QObject* context, ProbeAnswer answer) : QObject(context), m_answer(std::move(answer)) {}

    ~ProbeAttempt() override { Clock::current().cancel(m_timeout); }

    void start(const QStringList& addresses, std::uint16_t port, std::chrono::milliseconds timeout)
    {
        for (const QString& text : addresses) {
            const std::optional<ProbeTarget> target = probeTarget(text, port);
            if (!target)
                continue;
            FileDescriptor socket(
                ::socket(target->address.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
            if (socket.fd() < 0)
                continue;
            if (::connect(socket.fd(), reinterpret_cast<const sockaddr*>(&target->address), target->size) ==
                0) {
                // Accepted at once: what else is under way no longer matters.
                m_watchers.clear();
                m_sockets.clear();
                finishLater(true);
                return;
            }
            // A family the machine has no route for fails here at once; the others go on.
            if (errno != EINPROGRESS)
                continue;
            watch(std::move(socket));
        }
        if (m_watchers.empty()) {
            finishLater(false);
            return;
        }
        m_timeout = Clock::current().callAfter(timeout, this, [this] { finish(false); });
    }

private:
    void watch(FileDescriptor socket)
    {
        // A connection is settled, accepted or not, when its socket becomes writable or fails.
        auto watcher = std::make_unique<QSocketNotifier>(socket.fd(), QSocketNotifier::Write);
        QSocketNotifier* const settled = watcher.get();
        connect(settled, &QSocketNotifier::activated, this, [this, settled] {
            settled->setEnabled(false);
            if (connected(int(settled->socket()))) {
                finish(true);
                return;
            }
            if (--m_unsettled == 0)
                finish(false);
        });
        m_sockets.push_back(std::move(socket));
        m_watchers.push_back(std::move(watcher));
        ++m_unsettled;
    }

    // The asker hears nothing before its own call has returned.
    void finishLater(bool reachable)
    {
        QMetaObject::invokeMethod(
            this, [this, reachable] { finish(reachable); }, Qt::QueuedConnection);
    }

    void finish(bool reachable)
    {
        if (m_finished)
            return;
        m_finished = true;
        // The sockets close with the attempt, right after; a watcher may be the one reporting now.
        for (const std::unique_ptr<QSocketNotifier>& watcher : m_watchers)
            watcher->setEnabled(false);
        Clock::current().cancel(std::exchange(m_timeout, 0));
        deleteLater();
        // The asker may take its context, and this attempt with it, down while it hears the answer.
        const ProbeAnswer answer = std::move(m_answer);
        answer(reachable);
    }

    ProbeAnswer m_answer;
    std::vector<FileDescriptor> m_sockets;
    // Declared after the sockets, so that they go before the sockets they watch.
    std::vector<std::unique_ptr<QSocketNotifier>> m_watchers;
    int m_unsettled = 0;
    Clock::TimerId m_timeout = 0;
    bool m_finished = false;
};

} // namespace

std::optional<std::uint32_t> parseProbeAddress(const QString& text)
{
    const QStringList parts = text.split(u'.');
    if (parts.size() != 4)
        return std::nullopt;
    std::uint32_t address = 0;
    for (const QString& part : parts) {
        if (part.isEmpty() || part.size() > 3)
            return std::nullopt;
        unsigned value = 0;
        for (QChar c : part) {
            if (c < u'0' || c > u'9')
                return std::nullopt;
            value = value * 10 + (c.unicode() - u'0');
        }
        if (value > 255)
            return std::nullopt;
        address = (address << 8) | value;
    }
    return address;
}

void probeTcpPorts(const QStringList& addresses, std::uint16_t port, QObject* context, ProbeAnswer answer,
                   std::chrono::milliseconds timeout)
{
    auto* attempt = new ProbeAttempt(context, std::move(answer));
    attempt->start(addresses, port, timeout);
}

void ComprobarConexion(QObject* context, ProbeAnswer answer)
{
    probeTcpPorts({BuildSettings::probeAddress(), BuildSettings::probeAddress6()}, 53, context,
                  std::move(answer));
}
