// A test that needs a process of its own (a stand-in updater, a user without rights) runs its own
// executable again in a named role. Work that needs no new program (a namespace, a limit, another
// user for a moment) forks instead: fixture::inChild in DeletionFixture.h.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

class QProcess;

namespace ChildRole {

// From main(): the role this process was started in, or nothing for the test itself.
QByteArray of(int argc, char** argv);
// The arguments that follow the role.
QStringList argumentsOf(int argc, char** argv);

// Sets `process` up to run this test's executable (or `executable`, a copy of it) in `role`.
void prepare(QProcess& process, const QByteArray& role, const QStringList& arguments = {},
             const QString& executable = QString());

} // namespace ChildRole
