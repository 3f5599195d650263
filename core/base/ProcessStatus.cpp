#include "core/base/ProcessStatus.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <unistd.h>

namespace {

quint64 mask(const QByteArray& value)
{
    return value.trimmed().toULongLong(nullptr, 16);
}

} // namespace

std::optional<ProcessStatus> ProcessStatus::of(pid_t pid, pid_t thread)
{
    const QString path = thread > 0 ? QStringLiteral("/proc/%1/task/%2/status").arg(pid).arg(thread)
                                    : QStringLiteral("/proc/%1/status").arg(pid);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray text = file.readAll();
    if (text.isEmpty())
        return std::nullopt;
    ProcessStatus status;
    for (const QByteArray& line : text.split('\n')) {
        const qsizetype colon = line.indexOf(':');
        if (colon < 0)
            continue;
        const QByteArray name = line.first(colon);
        const QByteArray value = line.sliced(colon + 1).trimmed();
        if (name == "State")
            status.state = value.isEmpty() ? char(0) : value[0];
        else if (name == "PPid")
            status.parent = pid_t(value.toInt());
        else if (name == "NSpgid")
            status.group = pid_t(value.split('\t').first().toInt());
        else if (name == "SigBlk")
            status.blocked = mask(value);
        else if (name == "SigIgn")
            status.ignored = mask(value);
        else if (name == "SigCgt")
            status.caught = mask(value);
        else if (name == "ShdPnd")
            status.pendingForProcess = mask(value);
    }
    return status;
}

QList<pid_t> ProcessStatus::threadsOf(pid_t pid)
{
    QList<pid_t> threads;
    for (const QString& entry : QDir(QStringLiteral("/proc/%1/task").arg(pid)).entryList(QDir::Dirs)) {
        bool isNumber = false;
        const int id = entry.toInt(&isNumber);
        if (isNumber)
            threads.append(pid_t(id));
    }
    return threads;
}

std::chrono::milliseconds ProcessStatus::processorTimeOf(pid_t pid)
{
    QFile file(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray text = file.readAll();
    // The fields after the command name, which is in parentheses and may hold anything; utime and
    // stime are the 14th and 15th of the line.
    const QList<QByteArray> fields = text.sliced(text.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13)
        return {};
    const long ticks = ::sysconf(_SC_CLK_TCK);
    const long long used = fields[11].toLongLong() + fields[12].toLongLong();
    return std::chrono::milliseconds(ticks > 0 ? used * 1000 / ticks : 0);
}

bool signalIsSafeFor(pid_t pid, int signal)
{
    const std::optional<ProcessStatus> process = ProcessStatus::of(pid);
    if (!process || process->state == 'Z' || process->state == 'X')
        return false;
    if (ProcessStatus::has(process->caught, signal))
        return true;
    const QList<pid_t> threads = ProcessStatus::threadsOf(pid);
    if (threads.isEmpty())
        return false;
    for (const pid_t thread : threads) {
        const std::optional<ProcessStatus> status = ProcessStatus::of(pid, thread);
        // A thread that has just ended says nothing; one that is there must block the signal.
        if (status && !ProcessStatus::has(status->blocked, signal))
            return false;
    }
    return true;
}
