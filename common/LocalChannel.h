// Local sockets in a private folder of the user's own, where no other user can take or spoof them,
// and servers that no local process can flood.
#pragma once

#include <QByteArray>
#include <QList>
#include <QLocalServer>
#include <QObject>
#include <QString>
#include <chrono>

class QLocalSocket;

// The folder the channels live in: the user's runtime folder when it is a private folder of the
// user's own; else a private folder made for them in the temporary folder, whose name is kept in
// the user's cache folder so that every process of the user finds the same one. Empty when neither
// can be had; that is said once on standard error, and the programs go on without their channels.
QString localChannelFolder();

// Full path of a channel named `name` in that folder; empty when there is no folder.
QString localChannelPath(const QString& name);

// Serves the channel at `path`. A socket file left by a crashed process (nobody answers on it)
// is removed first. Returns false when a live process already serves it, or when `path` is empty.
bool listenOnLocalChannel(QLocalServer& server, const QString& path);

// What a channel's server allows each peer: a message of at most `maxMessage` bytes, sent within
// `patience`, and at most `maxPeers` peers at once. A peer beyond the size or the time is
// disconnected; when all places are taken, a newcomer takes the place of the peer that has waited
// longest without being answered, so a crowd of silent peers cannot keep a real one out for longer
// than it takes it to speak.
struct PeerLimits
{
    qsizetype maxMessage = 0;
    std::chrono::milliseconds patience{0};
    int maxPeers = 0;
};

class GuardedChannel final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(GuardedChannel)
public:
    explicit GuardedChannel(const PeerLimits& limits, QObject* parent = nullptr);
    ~GuardedChannel() override;

    // As listenOnLocalChannel().
    bool listen(const QString& path);
    bool isListening() const { return m_server.isListening(); }
    QString fullServerName() const { return m_server.fullServerName(); }
    // Peers connected now.
    int peerCount() const { return int(m_peers.size()); }
    // `peer` has said all it had to: it is no longer dropped for slowness while it is answered.
    static void keep(QLocalSocket* peer);

Q_SIGNALS:
    // All that `peer` has sent so far, each time more arrives, and once more, with `ended`, when
    // the peer has closed its end. The receiver may answer on `peer` or abort it.
    void received(QLocalSocket* peer, const QByteArray& sent, bool ended);

private:
    void onNewConnection();
    // Makes room for one more peer; false when every peer is being answered.
    bool makeRoom();

    const PeerLimits m_limits;
    // Oldest first.
    QList<QLocalSocket*> m_peers;
    QLocalServer m_server;
};
