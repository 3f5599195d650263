#include "core/update/ConnectionProbe.h"

#include "core/base/BuildSettings.h"
#include "core/base/FileDescriptor.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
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

bool probeTcpPorts(const QStringList& addresses, std::uint16_t port, std::chrono::milliseconds timeout)
{
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + timeout;
    std::vector<FileDescriptor> sockets;
    std::vector<pollfd> waiting;
    for (const QString& text : addresses) {
        const std::optional<ProbeTarget> target = probeTarget(text, port);
        if (!target)
            continue;
        FileDescriptor socket(
            ::socket(target->address.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
        if (socket.fd() < 0)
            continue;
        if (::connect(socket.fd(), reinterpret_cast<const sockaddr*>(&target->address), target->size) == 0)
            return true;
        // A family the machine has no route for fails here at once; the others go on.
        if (errno != EINPROGRESS)
            continue;
        waiting.push_back(pollfd{socket.fd(), POLLOUT, 0});
        sockets.push_back(std::move(socket));
    }
    qsizetype pending = qsizetype(waiting.size());
    while (pending > 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0)
            return false;
        const int ready = ::poll(waiting.data(), nfds_t(waiting.size()), int(left.count()));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return false;
        for (pollfd& entry : waiting) {
            if (entry.fd < 0 || entry.revents == 0)
                continue;
            if (connected(entry.fd))
                return true;
            // A negative descriptor is left out of further polls.
            entry.fd = -1;
            --pending;
        }
    }
    return false;
}

bool ComprobarConexion()
{
    return probeTcpPorts({BuildSettings::probeAddress(), BuildSettings::probeAddress6()}, 53);
}
