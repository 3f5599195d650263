#include "common/Dialogs.h"

#include "common/BackgroundProgram.h"
#include "common/Palette.h"

#include <QApplication>
#include <QFontMetrics>
#include <QGridLayout>
#include <QLabel>
#include <QMainWindow>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QSpacerItem>
#include <algorithm>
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

class OneSize final : public QObject
{
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        constexpr Qt::WindowStates enlarged = Qt::WindowMaximized | Qt::WindowFullScreen;
        auto* window = qobject_cast<QWidget*>(watched);
        if (window && event->type() == QEvent::WindowStateChange && (window->windowState() & enlarged))
            window->setWindowState(window->windowState() & ~enlarged);
        return false;
    }
};

// The open boxes, outermost first; a box's own exec() keeps it on the list.
QList<QPointer<QMessageBox>>& openBoxes()
{
    static QList<QPointer<QMessageBox>> boxes;
    return boxes;
}

std::function<void(bool)>& boxesOnScreenHandler()
{
    static std::function<void(bool)> handler;
    return handler;
}

// A modal window takes all input while it shows, so a box must belong to it or be blocked by it.
// Without a modal or active window (a window still being shown, no window manager), the box belongs
// to the program's visible main window; the updater has none and its boxes stand alone.
QWidget* boxOwner()
{
    if (QWidget* modal = QApplication::activeModalWidget(); modal && modal->isVisible())
        return modal;
    if (QWidget* active = QApplication::activeWindow())
        return active;
    for (QWidget* topLevel : QApplication::topLevelWidgets()) {
        if (qobject_cast<QMainWindow*>(topLevel) && topLevel->isVisible())
            return topLevel;
    }
    return nullptr;
}

// A box has a fixed size: its frame offers neither resizing nor maximising, and it is wide enough to
// show its whole title beside the frame's buttons, and a list of details in lines that can be read.
void fitFrame(QMessageBox& box)
{
    box.setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                       Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
    keepOneSize(&box);
    constexpr int frameButtonsRoom = 120;
    int width =
        QFontMetrics(QApplication::font("QMdiSubWindowTitleBar")).horizontalAdvance(box.windowTitle()) +
        frameButtonsRoom;
    if (!box.detailedText().isEmpty())
        width = std::max(width, QFontMetrics(box.font()).averageCharWidth() * 72);
    if (auto* grid = qobject_cast<QGridLayout*>(box.layout()))
        grid->addItem(new QSpacerItem(width, 0, QSizePolicy::Minimum, QSizePolicy::Minimum), grid->rowCount(),
                      0, 1, grid->columnCount());
}

// The style's own focus frame is a faint dotted line or a pale glow. The buttons of a box are drawn
// as the programs' flat buttons: a navy line, and a blue line twice as thick on the one that has the
// keyboard, which stands out at least 3:1 against the white face, the box's grey and the navy line.
void markFocus(QMessageBox& box)
{
    // A style sheet gives the box's labels the application's palette again, a dark scheme's light
    // text included, so their colours are set here too, with the background.
    box.setStyleSheet(QStringLiteral(
        "QMessageBox { background-color: white; }"
        "QMessageBox QLabel { color: #041527; background-color: transparent; }"
        "QMessageBox QTextEdit { color: #041527; background-color: white; }"
        "QMessageBox QPushButton { background-color: white; color: black; border: 1px solid #041527;"
        " padding: 4px 15px; min-width: 60px; }"
        "QMessageBox QPushButton:hover { background-color: #E5F1FB; border-color: #0078D7; }"
        "QMessageBox QPushButton:pressed { border-color: #005499; }"
        "QMessageBox QPushButton:focus { border: 2px solid #0078D7; padding: 3px 14px; }"
        "QMessageBox QPushButton:disabled { color: #767676; border-color: #BFBFBF; }"));
}

// Both texts stay plain: a path may hold what markup would read as tags.
void addDetails(QMessageBox& box, const BoxDetails& details)
{
    if (!details.informative.isEmpty()) {
        box.setInformativeText(details.informative);
        if (auto* label = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel")))
            label->setTextFormat(Qt::PlainText);
    }
    if (!details.detailed.isEmpty())
        box.setDetailedText(details.detailed);
}

} // namespace

int QuestionDlg(const QString& caption, const QString& message, DialogKind kind,
                const QList<DialogButton>& buttons, const BoxDetails& details)
{
    QMessageBox box(iconFor(kind), caption, message, QMessageBox::NoButton, boxOwner());
    box.setTextFormat(Qt::PlainText);
    addDetails(box, details);
    markFocus(box);
    DesignPalette::apply(&box);
    fitFrame(box);
    const int preferred = defaultResult(buttons);
    QList<QPair<QAbstractButton*, int>> results;
    for (const auto& button : buttons) {
        // One role for all keeps the buttons in the order given, whatever the desktop's layout rules.
        QPushButton* pushButton = box.addButton(button.caption, QMessageBox::ActionRole);
        results.append({pushButton, button.result});
        if (button.result == preferred && !box.defaultButton())
            box.setDefaultButton(pushButton);
        if (button.isEscape)
            box.setEscapeButton(pushButton);
    }
    for (const auto& [pushButton, result] : results) {
        if (dismisses(result) && !box.escapeButton())
            box.setEscapeButton(pushButton);
    }
    if (!box.escapeButton() && results.size() == 1)
        box.setEscapeButton(results.first().first);
    // A box on a narrow screen squeezes its buttons below their text's width unless told not to.
    for (const auto& [pushButton, result] : results) {
        pushButton->ensurePolished();
        pushButton->setMinimumWidth(pushButton->sizeHint().width());
    }
    // A box the user may be reading stays answerable, whatever holds the program's group.
    const HeldBack::Refusal boxOnScreen;
    if (openBoxes().isEmpty() && boxesOnScreenHandler())
        boxesOnScreenHandler()(true);
    openBoxes().append(&box);
    box.exec();
    openBoxes().removeAll(&box);
    if (openBoxes().isEmpty() && boxesOnScreenHandler())
        boxesOnScreenHandler()(false);
    for (const auto& [pushButton, result] : results) {
        if (box.clickedButton() == pushButton)
            return result;
    }
    return mrCancel;
}

void keepOneSize(QWidget* window)
{
    window->installEventFilter(new OneSize(window));
}

void setBoxesOnScreenHandler(std::function<void(bool onScreen)> handler)
{
    boxesOnScreenHandler() = std::move(handler);
}

int openBoxCount()
{
    return int(openBoxes().size());
}

void answerBoxWithDefault(int depth)
{
    if (depth < 0 || depth >= openBoxes().size())
        return;
    if (QMessageBox* box = openBoxes().at(depth)) {
        if (QPushButton* button = box->defaultButton())
            button->click();
        else
            box->reject();
    }
}

void dismissOpenBoxes()
{
    for (qsizetype i = openBoxes().size() - 1; i >= 0; --i) {
        if (QMessageBox* box = openBoxes().at(i))
            box->reject();
    }
}

void showPlainMessage(const QString& message)
{
    QuestionDlg(QApplication::applicationName(), message, DialogKind::Plain,
                {{mrOK, QStringLiteral("Aceptar")}});
}

void showErrorBox(const QString& message)
{
    QuestionDlg(QApplication::applicationName(), message, DialogKind::Error,
                {{mrOK, QStringLiteral("Aceptar")}});
}
