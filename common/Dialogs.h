// Every message box of both programs is built here.
#pragma once

#include <QList>
#include <QString>

class QWidget;

enum class DialogKind { Warning, Error, Information, Confirmation, Plain };

// Modal results, numbered as the buttons' results are known to callers.
enum ModalResult : int {
    mrNone = 0,
    mrOK = 1,
    mrCancel = 2,
    mrAbort = 3,
    mrRetry = 4,
    mrIgnore = 5,
    mrYes = 6,
    mrNo = 7,
    mrAll = 8,
    mrNoToAll = 9,
    mrYesToAll = 10,
};

struct DialogButton
{
    int result;
    QString caption;
};

// Shows a modal box with plain text (never markup) and returns the result of the pressed button.
// The default button is the first of Yes, OK, Yes to all, All, Retry, Cancel, No, No to all,
// Abort, Ignore present among the buttons. Escape or the close box answers with the No, Cancel or
// Abort button, or with the only button; a box with none of these cannot be dismissed.
int QuestionDlg(const QString& caption, const QString& message, DialogKind kind,
                const QList<DialogButton>& buttons, int helpContext = 0);

// The box with a single OK button that the updater uses for browser failures.
void showPlainMessage(const QString& message);

// An error that reached a handler: an error box captioned with the application title.
void showErrorBox(const QString& message);
