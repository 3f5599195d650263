// A test that needs a process of its own (a stand-in updater, a user without rights) runs its own
// executable again in a named role. Work that needs no new program (a namespace, a limit, another
// user for a moment) forks instead: fixture::inChild in DeletionFixture.h.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <cstdio>

class QProcess;

namespace ChildRole {

// From main(): the role this process was started in, or nothing for the test itself.
QByteArray of(int argc, char** argv);
// The arguments that follow the role.
QStringList argumentsOf(int argc, char** argv);

// Sets `process` up to run this test's executable (or `executable`, a copy of it) in `role`.
void prepare(QProcess& process, const QByteArray& role, const QStringList& arguments = {},
             const QString& executable = QString());

// For a role that starts programs of its own: its pipes to the test move to descriptors those
// programs do not inherit, and its standard input and output become /dev/null, so that a program
// outliving the role never keeps the test's pipes open.
struct Pipes
{
    FILE* in;
    FILE* out;
};
Pipes keepPipesToOneself();

} // namespace ChildRole
