// Records the addresses the program opens and the programs it starts, instead of doing either.
#pragma once

#include <QList>
#include <QObject>
#include <QStringList>
#include <QUrl>

struct StartedProgram
{
    QString program;
    QStringList arguments;
};

class DesktopCapture : public QObject
{
    Q_OBJECT
public:
    DesktopCapture();
    ~DesktopCapture() override;

    QList<QUrl> openedUrls;
    QList<StartedProgram> startedPrograms;

    void clear();

public Q_SLOTS:
    void openUrl(const QUrl& url);
};
