#include "cleaner/WindowPolicy.h"

#include "common/Dialogs.h"
#include "core/base/AppError.h"

#include <QApplication>
#include <QFileInfo>

QString listTextAsSaved(QString rawText)
{
    rawText.remove(u'"');
    rawText.replace(QChar::ParagraphSeparator, u'\n');
    return rawText;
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
