// The updaters this cleaner started: one check at a time, and none outlives the cleaner.
#pragma once

#include <QString>

// Starts `program` through startProgram() and keeps track of the process.
void startUpdater(const QString& program);

// Asks every updater serving `title` to close, each with a bounded wait, then waits, bounded too,
// for the ones this cleaner started to end, so that what they leave behind can be removed after.
void closeAllUpdaters(const QString& title);

// How many updaters this cleaner started are running.
int runningUpdaters();
