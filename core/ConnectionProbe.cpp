/*
 * Tests reachability with a non-blocking TCP connect whose wait is bounded by poll. The address
 * text is parsed first, so a malformed one ends the probe before a socket exists. The parsed
 * number goes into connect, and a connect still unfinished is waited for on the same descriptor.
 */
#include "ConnectionProbe.h"

#include "BuildSettings.h"
#include "FileDescriptor.h"

#include <QStringList>
#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

bool waitUntilConnected(int fd, std::chrono::milliseconds timeout)
{
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        // The time left is worked out afresh on each turn, so signals that interrupt poll cannot
        // stretch the wait past the deadline.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0)
            return false;
        pollfd waiting{fd, POLLOUT, 0};
        const int ready = ::poll(&waiting, 1, int(left.count()));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return false;
        // A failed connect, such as a refused one, also wakes poll; SO_ERROR tells the two apart,
        // 0 meaning connected.
        int error = 0;
        socklen_t size = sizeof error;
        return ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0;
    }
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

bool probeTcpPort(const QString& address, std::uint16_t port, std::chrono::milliseconds timeout)
{
    const std::optional<std::uint32_t> host = parseProbeAddress(address);
    if (!host)
        return false;
    const FileDescriptor socket(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (socket.fd() < 0)
        return false;
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_port = htons(port);
    target.sin_addr.s_addr = htonl(*host);
    if (::connect(socket.fd(), reinterpret_cast<const sockaddr*>(&target), sizeof target) == 0)
        return true;
    // EINPROGRESS means the connect is still under way; any other error is final and needs no
    // wait.
    return errno == EINPROGRESS && waitUntilConnected(socket.fd(), timeout);
}

bool ComprobarConexion()
{
    return probeTcpPort(BuildSettings::probeAddress(), 53);
}
