// The box a run of "Eliminar todo" shows for a line that failed, and what the user's answer asks of
// the run: one home for its buttons, their captions and their meaning.
#pragma once

#include "core/deletion/DeletionEngine.h"

#include <QString>
#include <QStringList>

namespace FailureBox {

// What the user asks of the run.
enum class Choice
{
    GoOn,       // "Aceptar", Return, Escape or the close box: the next line is taken
    Stop,       // "Detener": the run ends after this line
    NoMoreBoxes // "Omitir el resto": the run goes on, its failures only listed in the summary
};

// The captions of the box's buttons, in the order it shows them.
QStringList captions();

// The choice a result of the box stands for.
Choice choiceOf(int answer);

// Shows the box for the failed `line`, read from `path`, and returns the user's choice.
Choice ask(const DeletionEngine::Survey& line, const QString& path);

} // namespace FailureBox
