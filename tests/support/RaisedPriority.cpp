#include "tests/support/RaisedPriority.h"

#include "core/base/ProcessStatus.h"

#include <QDir>
#include <QMultiHash>
#include <linux/ioprio.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

QList<qint64> familyOf(qint64 root)
{
    QMultiHash<qint64, qint64> children;
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool isPid = false;
        const qint64 pid = entry.toLongLong(&isPid);
        if (!isPid)
            continue;
        if (const std::optional<ProcessStatus> status = ProcessStatus::of(pid_t(pid)))
            children.insert(status->parent, pid);
    }
    QList<qint64> family{root};
    for (qsizetype i = 0; i < family.size(); ++i)
        family += children.values(family[i]);
    return family;
}

RaisedPriority::RaisedPriority(qint64 root)
{
    if (::geteuid() != 0 || root <= 0)
        return;
    QObject::connect(&m_beat, &QTimer::timeout, &m_beat, [root] {
        const sched_param normal{};
        for (const qint64 pid : familyOf(root)) {
            ::sched_setscheduler(pid_t(pid), SCHED_OTHER, &normal);
            ::setpriority(PRIO_PROCESS, id_t(pid), 0);
            ::syscall(SYS_ioprio_set, IOPRIO_WHO_PROCESS, pid_t(pid), IOPRIO_PRIO_VALUE(IOPRIO_CLASS_BE, 4));
        }
    });
    m_beat.start(20);
}
