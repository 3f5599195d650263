// A fresh, empty current folder for one test, where the window looks for its list and saves it; the
// folder the test started in is current again afterwards.
#pragma once

#include <QString>
#include <QTemporaryDir>

class WorkingFolder final
{
public:
    WorkingFolder();
    ~WorkingFolder();
    Q_DISABLE_COPY(WorkingFolder)

    // The folder was made and is now the current one.
    bool isValid() const { return m_entered; }
    QString path() const { return m_folder.path(); }
    QString filePath(const QString& name) const { return m_folder.filePath(name); }

private:
    QString m_previous;
    QTemporaryDir m_folder;
    bool m_entered = false;
};
