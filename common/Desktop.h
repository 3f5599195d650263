// Hand-offs to the desktop: opening an address and starting another program.
#pragma once

#include <QString>
#include <QStringList>
#include <functional>

// Opens a web or mailto: address with the desktop's default handler.
bool openAddress(const QString& address);

// Starts a program as an independent process; the caller never waits for it. Returns the process's
// id, or 0 when it could not be started or there is no process to follow.
qint64 startProgram(const QString& program, const QStringList& arguments = {});

// How startProgram starts a program unless replaced: in a process group of its own, at idle
// processor and disk priority, which everything it starts inherits, so background work never takes
// time or disk from the window; the group's id is the returned process id, so the whole group can be
// held back while the user waits (see HeldBack). Returns at once, before the program has run a single
// instruction of its own; a program that then fails to start ends like one that has run.
qint64 startIdleProgram(const QString& program, const QStringList& arguments = {});

// Replaces how programs are started (tests record the calls); an empty function restores the default.
using ProgramStarter = std::function<qint64(const QString& program, const QStringList& arguments)>;
void setProgramStarter(ProgramStarter starter);
