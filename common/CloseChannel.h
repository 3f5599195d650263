// The close request from the cleaner to running updaters, addressed by the updater's title.
#pragma once

#include <QLocalServer>
#include <QObject>
#include <QString>

// Serving end: one per running updater. It accepts the single request "close" and nothing else;
// closeRequested() is emitted for it, and the asker is released once the handler has returned.
class CloseChannelServer : public QObject
{
    Q_OBJECT
public:
    explicit CloseChannelServer(const QString& title, QObject* parent = nullptr);
    ~CloseChannelServer() override;

    bool isListening() const { return m_server.isListening(); }
    QString path() const { return m_server.fullServerName(); }

Q_SIGNALS:
    void closeRequested();

private:
    void onNewConnection();

    QLocalServer m_server;
};

// Asking end: sends the close request to the first live updater serving `title` and waits until it
// has handled it, at most `timeoutMs`. Returns false when no updater answered.
bool requestCloseByTitle(const QString& title, int timeoutMs = 3000);
