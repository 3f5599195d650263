#include "Dialogs.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <array>

namespace {

QMessageBox::Icon iconFor(DialogKind kind)
{
    switch (kind) {
    case DialogKind::Warning:
        return QMessageBox::Warning;
    case DialogKind::Error:
        return QMessageBox::Critical;
    case DialogKind::Information:
        return QMessageBox::Information;
    case DialogKind::Confirmation:
        return QMessageBox::Question;
    case DialogKind::Plain:
        return QMessageBox::NoIcon;
    }
    return QMessageBox::NoIcon;
}

int defaultResult(const QList<DialogButton>& buttons)
{
    for (const auto& button : buttons) {
        if (button.isDefault)
            return button.result;
    }
    static constexpr std::array order{mrOK, mrCancel, mrNo};
    for (int result : order) {
        for (const auto& button : buttons) {
            if (button.result == result)
                return result;
        }
    }
    return 0;
}

bool dismisses(int result)
{
    return result == mrCancel || result == mrNo;
}

} // namespace

int QuestionDlg(const QString& caption, const QString& message, DialogKind kind,
                const QList<DialogButton>& buttons)
{
    QMessageBox box(iconFor(kind), caption, message, QMessageBox::NoButton, QApplication::activeWindow());
    box.setTextFormat(Qt::PlainText);
    const int preferred = defaultResult(buttons);
    QList<QPair<QAbstractButton*, int>> results;
    for (const auto& button : buttons) {
        // One role for all keeps the buttons in the order given, whatever the desktop's layout rules.
        QPushButton* pushButton = box.addButton(button.caption, QMessageBox::ActionRole);
        results.append({pushButton, button.result});
        if (button.result == preferred && !box.defaultButton())
            box.setDefaultButton(pushButton);
        if (dismisses(button.result) && !box.escapeButton())
            box.setEscapeButton(pushButton);
    }
    if (!box.escapeButton() && results.size() == 1)
        box.setEscapeButton(results.first().first);
    box.exec();
    for (const auto& [pushButton, result] : results) {
        if (box.clickedButton() == pushButton)
            return result;
    }
    return mrCancel;
}

void showPlainMessage(const QString& message)
{
    QuestionDlg(QApplication::applicationName(), message, DialogKind::Plain, {{mrOK, QStringLiteral("OK")}});
}

void showErrorBox(const QString& message)
{
    QuestionDlg(QApplication::applicationName(), message, DialogKind::Error,
                {{mrOK, QStringLiteral("Aceptar")}});
}
