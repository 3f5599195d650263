// Hand-offs to the desktop: opening an address and starting another program.
#pragma once

#include "common/BackgroundProgram.h"

#include <QString>
#include <QStringList>
#include <functional>

// Opens a web or mailto: address with the desktop's default handler.
bool openAddress(const QString& address);

// Starts a program as an independent process in the background (startIdleProgram); the caller
// never waits for it, and hears how it ended through `ended`. Never as root: nothing this program
// starts in the background needs it, and a browser started as root runs without its sandbox. Returns
// the process's id, or 0 when it was not started.
qint64 startProgram(const QString& program, const QStringList& arguments = {}, ProgramEnded ended = {});

// Replaces how programs are started (tests record the calls); an empty function restores the default.
using ProgramStarter =
    std::function<qint64(const QString& program, const QStringList& arguments, ProgramEnded ended)>;
void setProgramStarter(ProgramStarter starter);
