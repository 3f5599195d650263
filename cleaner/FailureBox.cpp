#include "cleaner/FailureBox.h"

#include "common/Dialogs.h"
#include "core/deletion/RunWording.h"

#include <QApplication>

namespace FailureBox {

namespace {

// Escape answers "Aceptar" too: nothing is stopped or silenced by a key pressed to get rid of a box.
const QList<DialogButton>& buttons()
{
    static const QList<DialogButton> list{{mrOK, QStringLiteral("Aceptar"), false, true},
                                          {mrAbort, QStringLiteral("Detener")},
                                          {mrIgnore, QStringLiteral("Omitir el resto")}};
    return list;
}

} // namespace

QStringList captions()
{
    QStringList names;
    for (const DialogButton& button : buttons())
        names.append(button.caption);
    return names;
}

Choice choiceOf(int answer)
{
    switch (answer) {
    case mrAbort:
        return Choice::Stop;
    case mrIgnore:
        return Choice::NoMoreBoxes;
    default:
        return Choice::GoOn;
    }
}

Choice ask(const DeletionEngine::Survey& line, const QString& path)
{
    return choiceOf(QuestionDlg(
        QApplication::applicationName(), RunWording::failureMessage(*line.failure, path), DialogKind::Warning,
        buttons(), {RunWording::failureReasons(line).join(QStringLiteral("\r\n")), {}}));
}

} // namespace FailureBox
