/*
 * Hands addresses to QDesktopServices, and program starts to a process-wide replaceable starter
 * or, while that is empty, to startIdleProgram.
 */
#include "common/Desktop.h"

#include <QDesktopServices>
#include <QUrl>
#include <unistd.h>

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

qint64 startProgram(const QString& program, const QStringList& arguments, ProgramEnded ended)
{
    // Comes before the root check, so a replacement is called even as root.
    if (programStarter())
        return programStarter()(program, arguments, std::move(ended));
    // `ended` is never called on this path; only the 0 tells the caller.
    if (::geteuid() == 0)
        return 0;
    return startIdleProgram(program, arguments, std::move(ended));
}

void setProgramStarter(ProgramStarter starter)
{
    programStarter() = std::move(starter);
}
