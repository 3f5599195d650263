// The connectivity probe: can a TCP connection to the probe address be opened at all? It never
// blocks its caller: the answer comes later, through the event loop.
#pragma once

#include <QString>
#include <QStringList>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

class QObject;

// How long one probe waits for an answer before it counts as a failure; the system's own connection
// time-out runs to minutes.
inline constexpr std::chrono::milliseconds probeTimeout{3000};

// An IPv4 address in host byte order, from exactly four decimal parts of one to three digits, each
// at most 255. Anything else gives nothing.
std::optional<std::uint32_t> parseProbeAddress(const QString& text);

// Receives the probe's one answer: true when the network answered.
using ProbeAnswer = std::function<void(bool reachable)>;

// Opens TCP connections to port `port` of every address at once (IPv4 dotted text or IPv6 text) and
// closes them at once, sending nothing. `answer` is called once, in `context`'s thread and never
// before this returns: true as soon as any one is accepted, false once every attempt has failed or
// the time-out has passed on Clock::current(); the time-out bounds the whole probe, not each address.
// Once `context` is gone nothing is called and the sockets are closed. Malformed address text, and
// the unspecified addresses, are skipped without any attempt: on Linux a connection to 0.0.0.0 or ::
// reaches the machine itself and could succeed.
void probeTcpPorts(const QStringList& addresses, std::uint16_t port, QObject* context, ProbeAnswer answer,
                   std::chrono::milliseconds timeout = probeTimeout);

// The updater's probe: port 53 of the built-in probe addresses, IPv4 and IPv6, so a network that
// has only one of the two still counts.
void ComprobarConexion(QObject* context, ProbeAnswer answer);
