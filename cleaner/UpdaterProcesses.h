// The updaters this cleaner starts: one check at a time, the question at most once a session, never
// over the user's work, and none outlives the cleaner.
#pragma once

#include "core/update/CheckOutcome.h"

#include <QString>

// The updater's executable, beside the cleaner's.
QString updaterExecutablePath();

// Starts the updater beside the cleaner, unless one this cleaner started is still running (focus
// changes come often, and each check would ask the same question), or a hold is in force (it starts
// once the hold ends). Never as root.
void EjecutarActualizador();

// The check an activation of the window starts: none in a build without the automatic check, and
// none once the user has answered the update question in this session, whichever the answer.
void startAutomaticCheck();
// The check "Buscar actualización" asks for: its outcome is told in a box of the cleaner's when the
// updater does not ask its question (up to date, or the check could not be made).
void startRequestedCheck();

// What keeps the update checks held back: while any is in force, the updaters this cleaner started
// are stopped, with all they started, and let go on once none is, told how long they were held so
// that their own bounds count only the time they ran. An updater with a box on screen keeps going. A
// check asked for meanwhile starts once the hold ends, and so does a box telling a requested check's
// outcome.
enum class UpdateHold : unsigned
{
    Run = 1, // a run or a preview, from its start until what it shows last is gone
    Box = 2, // a box of the cleaner's own
};
void holdUpdateChecks(UpdateHold reason, bool hold);

// Lets every held updater go on, whatever holds them: for a cleaner that is ending.
void letUpdateChecksGo();

// Asks every updater serving `title` to close, all within one bounded wait that also lets the ones
// this cleaner started end; those still running after it are ended, so that what they leave
// behind can be removed after.
void CerrarVentanaPorTitulo(const QString& title);

// What closing the cleaner does to the update checks: every updater is asked to close, and the
// browser data folder they leave is removed.
void endUpdateChecks();

// The words of the boxes that tell a requested check's outcome, or nothing for one that says nothing
// (the updater asked, or said why itself).
QString requestedCheckMessage(CheckOutcome outcome);
