/*
 * Opens addresses through Qt's desktop services and starts detached programs, unless a starter has
 * been set, which then handles each start instead.
 */
#include "common/Desktop.h"

#include <QDesktopServices>
#include <QProcess>
#include <QUrl>

namespace {
ProgramStarter& programStarter()
{
    // Built on first call, so it is ready even for another file's static initializer.
    static ProgramStarter starter;
    return starter;
}
} // namespace

bool openAddress(const QString& address)
{
    return QDesktopServices::openUrl(QUrl(address));
}

qint64 startProgram(const QString& program, const QStringList& arguments)
{
    // An empty function tests false and falls through to QProcess.
    if (programStarter())
        return programStarter()(program, arguments);
    qint64 pid = 0;
    return QProcess::startDetached(program, arguments, QString(), &pid) ? pid : 0;
}

void setProgramStarter(ProgramStarter starter)
{
    programStarter() = std::move(starter);
}
