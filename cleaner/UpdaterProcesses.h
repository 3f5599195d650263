// The updaters this cleaner starts: one check at a time, and none outlives the cleaner.
#pragma once

#include <QString>

// The updater's executable, beside the cleaner's.
QString updaterExecutablePath();

// Starts the updater beside the cleaner, unless one this cleaner started is still running: focus
// changes come often, and each check would ask the same question.
void EjecutarActualizador();

// Asks every updater serving `title` to close, all within one bounded wait that also lets the ones
// this cleaner started end; those still running after it are ended, so that what they leave
// behind can be removed after.
void CerrarVentanaPorTitulo(const QString& title);

// What closing the cleaner does to the update checks: every updater is asked to close, and the
// browser data folder they leave is removed.
void endUpdateChecks();
