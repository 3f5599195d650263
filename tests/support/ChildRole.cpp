/*
 * Runs an executable again in a role passed as its first two arguments, and reads that role back
 * in the new process.
 */
#include "tests/support/ChildRole.h"

#include <QCoreApplication>
#include <QProcess>
#include <fcntl.h>
#include <unistd.h>

namespace {
const char* const roleOption = "--child-role";
} // namespace

QByteArray ChildRole::of(int argc, char** argv)
{
    if (argc > 2 && qstrcmp(argv[1], roleOption) == 0)
        return QByteArray(argv[2]);
    return {};
}

QStringList ChildRole::argumentsOf(int argc, char** argv)
{
    QStringList arguments;
    // For `test --child-role r a b`, argc is 5, so this collects a and b.
    for (int i = 3; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    return arguments;
}

void ChildRole::prepare(QProcess& process, const QByteArray& role, const QStringList& arguments,
                        const QString& executable)
{
    process.setProgram(executable.isEmpty() ? QCoreApplication::applicationFilePath() : executable);
    process.setArguments(QStringList{QLatin1StringView(roleOption), QString::fromLatin1(role)} + arguments);
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
}

ChildRole::Pipes ChildRole::keepPipesToOneself()
{
    // Must precede the dup2() calls, which close the original pipe ends at 0 and 1.
    const int in = ::fcntl(0, F_DUPFD_CLOEXEC, 3);
    const int out = ::fcntl(1, F_DUPFD_CLOEXEC, 3);
    // Copies made by dup2() lose close-on-exec, so started programs inherit /dev/null as 0 and 1.
    const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    ::dup2(null, 0);
    ::dup2(null, 1);
    return {::fdopen(in, "r"), ::fdopen(out, "w")};
}
