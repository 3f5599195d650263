// Every message box of both programs is built here.
#pragma once

#include <QList>
#include <QString>
#include <functional>

class QWidget;

enum class DialogKind
{
    Warning,
    Error,
    Information,
    Confirmation,
    Plain
};

// Modal results, numbered as the buttons' results are known to callers.
enum ModalResult : int
{
    mrOK = 1,
    mrCancel = 2,
    mrAbort = 3,
    mrIgnore = 5,
    mrNo = 7,
};

struct DialogButton
{
    int result;
    QString caption;
    bool isDefault = false; // overrides the rule below
    bool isEscape = false;  // Escape and the close box answer with it, whatever the rule below says
};

// What a box may say besides its message, both plain text: a few lines under the message, and a
// long text behind the box's own button that shows details.
struct BoxDetails
{
    QString informative;
    QString detailed;
};

// Shows a modal box with plain text (never markup) and returns the result of the pressed button.
// Unless a button is marked as the default, the default is the first of OK, Cancel and No present
// among the buttons. Escape or the close box answers with the button marked for it, else with the No
// or Cancel button, or with the only button; a box with none of these cannot be dismissed.
// The button that has the keyboard carries a mark that stands out from the box and from the button's
// face alike.
// The box belongs to the window that takes the input when it opens (a modal window before the active
// one), so it stays above that window on every desktop and nothing that window blocks can cover it.
int QuestionDlg(const QString& caption, const QString& message, DialogKind kind,
                const QList<DialogButton>& buttons, const BoxDetails& details = {});

// How many boxes of QuestionDlg are open now, each nested in the one before.
int openBoxCount();
// Called with true as the first box opens and with false once the last one has closed.
void setBoxesOnScreenHandler(std::function<void(bool onScreen)> handler);
// Answers the open box at `depth` (0 is the outermost) with its default button, as if the user had
// pressed it; the box closes once the boxes nested in it are answered. Nothing when none is open there.
void answerBoxWithDefault(int depth);

// Closes every open box as its close box would, innermost first: each returns as if nothing had been
// pressed on it.
void dismissOpenBoxes();

// Keeps a window of one size at that size: a decoration may offer to maximise it whatever its hints
// say (Qt's own does under Wayland), and the window then stays as it was.
void keepOneSize(QWidget* window);

// The box with a single OK button that the updater uses for browser failures.
void showPlainMessage(const QString& message);

// An error that reached a handler: an error box captioned with the application title.
void showErrorBox(const QString& message);
