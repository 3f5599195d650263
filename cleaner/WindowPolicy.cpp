#include "cleaner/WindowPolicy.h"

#include "common/Dialogs.h"
#include "core/base/AppError.h"

#include <QApplication>
#include <QFileInfo>
#include <QTextCursor>
#include <QTextDocument>

void keepListAsSaved(QTextDocument& list)
{
    // A document's positions are those of its raw text, line breaks included. Taken from the end,
    // each quote found is still where the text said once those after it are gone.
    const QString text = list.toRawText();
    QTextCursor edit(&list);
    edit.beginEditBlock();
    for (qsizetype at = text.lastIndexOf(u'"'); at >= 0; at = at == 0 ? -1 : text.lastIndexOf(u'"', at - 1)) {
        edit.setPosition(int(at));
        edit.deleteChar();
    }
    edit.endEditBlock();
    list.clearUndoRedoStacks();
    list.setModified(false);
}

bool confirmClose()
{
    QApplication::beep();
    const int answer = QuestionDlg(
        QApplication::applicationName(), QStringLiteral("¿Estás seguro de que deseas cerrar la aplicación?"),
        DialogKind::Confirmation, {{mrOK, QStringLiteral("Si")}, {mrNo, QStringLiteral("No")}});
    return answer == mrOK;
}

bool saveListBeforeClosing(const QString& fileName, const std::function<void()>& save)
{
    try {
        save();
        return true;
    } catch (const AppError& error) {
        showErrorBox(error.message());
    }
    // A save that can never succeed (a folder gone, a full disk) must not keep the user from
    // leaving; losing the list is then their choice, and staying is the default.
    const QString question =
        QStringLiteral("No se pudo guardar la lista en \"%1\".\r\n¿Deseas cerrar la aplicación sin "
                       "guardarla? Los cambios de la lista se perderán.")
            .arg(QFileInfo(fileName).absoluteFilePath());
    return QuestionDlg(QApplication::applicationName(), question, DialogKind::Warning,
                       {{mrOK, QStringLiteral("Si")}, {mrNo, QStringLiteral("No"), true}}) == mrOK;
}
