#include "Desktop.h"

#include <QDesktopServices>
#include <QProcess>
#include <QUrl>

namespace {
ProgramStarter& programStarter()
{
    static ProgramStarter starter;
    return starter;
}
} // namespace

bool openAddress(const QString& address)
{
    return QDesktopServices::openUrl(QUrl(address));
}

bool startProgram(const QString& program, const QStringList& arguments)
{
    if (programStarter())
        return programStarter()(program, arguments);
    return QProcess::startDetached(program, arguments);
}

void setProgramStarter(ProgramStarter starter)
{
    programStarter() = std::move(starter);
}
