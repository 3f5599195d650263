// The connectivity probe: can a TCP connection to the probe address be opened at all?
#pragma once

#include <QString>
#include <chrono>
#include <cstdint>
#include <optional>

// How long one attempt may block the user-interface thread before it counts as a failure; the
// system's own connection time-out runs to minutes.
inline constexpr std::chrono::milliseconds probeTimeout{3000};

// An IPv4 address in host byte order, from exactly four decimal parts of one to three digits, each
// at most 255. Anything else gives nothing.
std::optional<std::uint32_t> parseProbeAddress(const QString& text);

// Opens one TCP connection to address:port and closes it at once, sending nothing. True only when
// the connection was accepted within the time-out. Malformed address text gives false without any
// attempt: on Linux a connection to 0.0.0.0 reaches the machine itself and could succeed.
bool probeTcpPort(const QString& address, std::uint16_t port,
                  std::chrono::milliseconds timeout = probeTimeout);

// The updater's probe: the built-in probe address, port 53.
bool ComprobarConexion();
