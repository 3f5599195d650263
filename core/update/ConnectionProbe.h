// The connectivity probe: can a TCP connection to the probe address be opened at all?
#pragma once

#include <QString>
#include <QStringList>
#include <chrono>
#include <cstdint>
#include <optional>

// How long one probe may block the user-interface thread before it counts as a failure; the
// system's own connection time-out runs to minutes.
inline constexpr std::chrono::milliseconds probeTimeout{3000};

// An IPv4 address in host byte order, from exactly four decimal parts of one to three digits, each
// at most 255. Anything else gives nothing.
std::optional<std::uint32_t> parseProbeAddress(const QString& text);

// Opens TCP connections to port `port` of every address at once (IPv4 dotted text or IPv6 text) and
// closes them at once, sending nothing. True as soon as any one is accepted within the time-out,
// which bounds the whole probe, not each address. Malformed address text, and the unspecified
// addresses, are skipped without any attempt: on Linux a connection to 0.0.0.0 or :: reaches the
// machine itself and could succeed.
bool probeTcpPorts(const QStringList& addresses, std::uint16_t port,
                   std::chrono::milliseconds timeout = probeTimeout);
inline bool probeTcpPort(const QString& address, std::uint16_t port,
                         std::chrono::milliseconds timeout = probeTimeout)
{
    return probeTcpPorts(QStringList{address}, port, timeout);
}

// The updater's probe: port 53 of the built-in probe addresses, IPv4 and IPv6, so a network that
// has only one of the two still counts.
bool ComprobarConexion();
