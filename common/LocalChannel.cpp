#include "LocalChannel.h"

#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>

QString localChannelPath(const QString& name)
{
    return QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation) + u'/' + name;
}

bool listenOnLocalChannel(QLocalServer& server, const QString& path)
{
    server.setSocketOptions(QLocalServer::UserAccessOption);
    if (server.listen(path))
        return true;
    if (server.serverError() != QAbstractSocket::AddressInUseError)
        return false;
    QLocalSocket probe;
    probe.connectToServer(path);
    if (probe.waitForConnected(500))
        return false;
    QLocalServer::removeServer(path);
    return server.listen(path);
}
