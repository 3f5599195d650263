// The updaters this cleaner starts: one check at a time, and none outlives the cleaner.
#pragma once

#include <QString>

// The updater's executable, beside the cleaner's.
QString updaterExecutablePath();

// Starts the updater beside the cleaner, unless one this cleaner started is still running: focus
// changes come often, and each check would ask the same question.
void EjecutarActualizador();

// While a run the user waits for goes on, the updaters this cleaner started are held back: stopped,
// with all they started, and let go on once `hold` is false again, told how long they were held so
// that their own bounds count only the time they ran. An updater with a box on screen keeps going. A
// check asked for meanwhile starts once the hold ends.
void holdUpdateChecks(bool hold);

// Asks every updater serving `title` to close, all within one bounded wait that also lets the ones
// this cleaner started end; those still running after it are ended, so that what they leave
// behind can be removed after.
void CerrarVentanaPorTitulo(const QString& title);

// What closing the cleaner does to the update checks: every updater is asked to close, and the
// browser data folder they leave is removed.
void endUpdateChecks();
