// Local sockets in the user's private runtime folder, where no other user can take or spoof them.
#pragma once

#include <QString>

class QLocalServer;

// Full path of a channel named `name` in the user's runtime folder.
QString localChannelPath(const QString& name);

// Serves the channel at `path`. A socket file left by a crashed process (nobody answers on it)
// is removed first. Returns false when a live process already serves it.
bool listenOnLocalChannel(QLocalServer& server, const QString& path);
