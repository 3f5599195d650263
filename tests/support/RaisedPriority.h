// Tests that start programs at idle priority: on a loaded machine such a program may not get a core
// for minutes, so a test that is not about its priority raises it.
#pragma once

#include <QList>
#include <QTimer>

// The process `root` and every process it started, and those they started, still there.
QList<qint64> familyOf(qint64 root);

// While it lives, `root` and all it has started run at the normal priority again, raised over and
// over, so that whatever it starts later is raised too. Only root may; for anyone else it does
// nothing, and the test waits as long as it must.
class RaisedPriority final
{
public:
    explicit RaisedPriority(qint64 root);
    Q_DISABLE_COPY(RaisedPriority)

private:
    QTimer m_beat;
};
