// Keeps one running cleaner per executable file name.
#pragma once

#include <QLocalServer>
#include <QObject>
#include <QStringList>

class UniqueInstance : public QObject
{
    Q_OBJECT
public:
    // Serves the channel, or, when another instance already serves it, hands it our arguments.
    explicit UniqueInstance(const QStringList& arguments, QObject* parent = nullptr);

    bool isFirstInstance() const { return m_isFirst; }
    static QString channelName();

Q_SIGNALS:
    void otherInstance(int argumentCount, const QStringList& arguments);

private:
    void onNewConnection();

    QLocalServer m_server;
    bool m_isFirst = true;
};
