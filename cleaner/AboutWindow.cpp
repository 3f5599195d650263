#include "cleaner/AboutWindow.h"

#include "cleaner/ColorSpeedButton.h"
#include "cleaner/IconPicture.h"
#include "cleaner/ScreenFit.h"
#include "common/Desktop.h"
#include "common/Dialogs.h"
#include "common/Palette.h"
#include "core/base/BuildSettings.h"
#include "core/base/VersionInfo.h"

#include <QAccessibleWidget>
#include <QApplication>
#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <algorithm>

namespace {

const QColor navy = ColorSpeedButton::navy();
// The positions in the constructor are counted against this size: the button ends at x = 311 + 100
// = 411, where the upper line also ends (13 + 398).
constexpr QSize clientSize(425, 259);

// A link label as a screen reader should meet it: a link, named by its text, that can be pressed.
class LinkAccessible final : public QAccessibleWidget
{
public:
    explicit LinkAccessible(QWidget* label) : QAccessibleWidget(label, QAccessible::Link) {}

    QString text(QAccessible::Text kind) const override
    {
        // The cast holds because linkAccessible builds this class for a QLabel only.
        if (kind == QAccessible::Name)
            return static_cast<const QLabel*>(widget())->text();
        return QAccessibleWidget::text(kind);
    }
    QStringList actionNames() const override { return {pressAction(), setFocusAction()}; }
    void doAction(const QString& name) override
    {
        if (name != pressAction()) {
            QAccessibleWidget::doAction(name);
            return;
        }
        // The same way in as the keyboard's.
        QKeyEvent space(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier);
        // sendEvent delivers before it returns, so an event on the stack is enough. The label's
        // event filter, the dialog, sees it first and runs the link.
        QCoreApplication::sendEvent(widget(), &space);
    }
};

// Set by addLinkLabel and read by linkAccessible. It has to be set before the label's accessible
// interface is first requested, because Qt keeps the interface it made for an object.
const char* const linkProperty = "dq_link";

// Qt offers objects from the whole application here; a null result leaves the object to the other
// factories, so plain labels keep their usual interface.
QAccessibleInterface* linkAccessible(const QString& /*className*/, QObject* object)
{
    auto* label = qobject_cast<QLabel*>(object);
    return label && label->property(linkProperty).toBool() ? new LinkAccessible(label) : nullptr;
}

void setTextColor(QWidget* widget, const QColor& color)
{
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, color);
    widget->setPalette(palette);
}

} // namespace

TForm2::TForm2(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                          Qt::MSWindowsFixedSizeDialogHint)
{
    setObjectName(QStringLiteral("Form2"));
    setWindowTitle(QStringLiteral("Acerca de Delete Quorlen"));
    // The window itself holds the keyboard when it opens, so a Return or Space typed then presses
    // nothing; Tab reaches the links and "Aceptar", which Return and Space then press.
    setFocusPolicy(Qt::ClickFocus);
    keepOneSize(this);
    // Text and background together: a dark desktop scheme's light text never lands on this white.
    DesignPalette::apply(this);

    Label8 = addLabel("Label8", QRect(152, 8, 120, 37));
    QFont title = Label8->font();
    title.setPixelSize(27);
    Label8->setFont(title);
    setTextColor(Label8, navy);
    Label8->setText(QStringLiteral("AppName"));

    ShapeLine2 = addLine("ShapeLine2", QRect(13, 50, 398, 1));

    Image1 = new IconPicture(Qt::KeepAspectRatio, this);
    Image1->setObjectName(QStringLiteral("Image1"));
    Image1->setGeometry(13, 64, 48, 48);

    Label1 = addLabel("Label1", QRect(72, 64, 341, 15));
    Label2 = addLabel("Label2", QRect(72, 83, 341, 15));
    Label3 = addLabel("Label3", QRect(72, 102, 341, 15));
    Label4 = addLinkLabel("Label4", QRect(72, 121, 341, 15));
    Label4->setText(BuildSettings::makerContact());
    Label5 = addLinkLabel("Label5", QRect(72, 140, 339, 15));
    Label5->setText(BuildSettings::makerSite());
    Label6 = addLinkLabel("Label6", QRect(72, 159, 341, 15));
    Label6->setText(QStringLiteral("Reportar problema"));
    Label7 = addLabel("Label7", QRect(72, 178, 341, 15));
    Label7->setText(QStringLiteral("Copyright"));

    ShapeLine1 = addLine("ShapeLine1", QRect(0, 204, 425, 1));

    Button1 = new ColorSpeedButton(QStringLiteral("Aceptar"),
                                   ColorSpeedButton::standardPalette(navy, QColor(0xCC, 0xCC, 0xCC)), this);
    Button1->setObjectName(QStringLiteral("Button1"));
    Button1->setGeometry(311, 216, 100, 30);
    connect(Button1, &QPushButton::clicked, this, &TForm2::Button1Click);
    layoutControls();
}

// The design's places and sizes, each grown to what its text needs in the font of the day, and the
// window grown around them: a large font or a long title is never cut.
void TForm2::layoutControls()
{
    const QSize title = Label8->sizeHint().expandedTo(QSize(120, 37));
    Label8->setGeometry(152, 8, title.width(), title.height());
    const int line2 = Label8->geometry().bottom() + 6;
    ShapeLine2->setGeometry(13, line2, 398, 1);

    const QList<QLabel*> lines{Label1, Label2, Label3, Label4, Label5, Label6, Label7};
    QSize line(341, 15);
    for (const QLabel* label : lines)
        line = line.expandedTo(label->sizeHint());
    int top = line2 + 14;
    Image1->setGeometry(13, top, 48, 48);
    for (QLabel* label : lines) {
        label->setGeometry(72, top, line.width(), line.height());
        top += line.height() + 4;
    }
    const int line1 = top - 4 + 11;
    const int width =
        std::max({clientSize.width(), 72 + line.width() + 12, Label8->geometry().right() + 1 + 12});
    ShapeLine1->setGeometry(0, line1, width, 1);
    ShapeLine2->setGeometry(13, line2, width - 27, 1);
    const QSize button = Button1->sizeHint().expandedTo(QSize(100, 30));
    Button1->setGeometry(width - 14 - button.width(), line1 + 12, button.width(), button.height());
    setFixedSize(width, Button1->geometry().bottom() + 1 + 13);
}

QLabel* TForm2::addLabel(const char* name, const QRect& place)
{
    auto* label = new QLabel(this);
    label->setObjectName(QLatin1StringView(name));
    // Plain text keeps a string that looks like markup from being rendered as rich text.
    label->setTextFormat(Qt::PlainText);
    label->setGeometry(place);
    return label;
}

QLabel* TForm2::addLinkLabel(const char* name, const QRect& place)
{
    static const bool linksKnown = [] {
        QAccessible::installFactory(linkAccessible);
        return true;
    }();
    Q_UNUSED(linksKnown);
    QLabel* label = addLabel(name, place);
    label->setProperty(linkProperty, true);
    setTextColor(label, palette().color(QPalette::Link));
    label->setCursor(Qt::PointingHandCursor);
    label->setFocusPolicy(Qt::TabFocus);
    label->setStyleSheet(QStringLiteral("QLabel:focus { border: 1px dotted %1; }").arg(navy.name()));
    label->installEventFilter(this);
    return label;
}

QFrame* TForm2::addLine(const char* name, const QRect& place)
{
    auto* line = new QFrame(this);
    line->setObjectName(QLatin1StringView(name));
    line->setFrameShape(QFrame::NoFrame);
    QPalette palette = line->palette();
    palette.setColor(QPalette::Window, navy);
    line->setPalette(palette);
    // The line is the widget's own background: with no frame shape, nothing would be painted
    // without this fill.
    line->setAutoFillBackground(true);
    line->setGeometry(place);
    return line;
}

void TForm2::showEvent(QShowEvent* event)
{
    // Comes before the base call because QDialog positions a dialog that has not been moved yet;
    // the move in FormShow keeps it centred on the screen.
    FormShow();
    QDialog::showEvent(event);
}

void TForm2::FormShow()
{
    setFocus(Qt::OtherFocusReason);
    const QString title = QApplication::applicationName();
    Label1->setText(title + QStringLiteral(" (64-bit Portable)"));
    Label3->setText(BuildSettings::authorship());
    Label7->setText(versionText(u"LegalCopyright"));
    // Sized to its text: a long title grows to the right of its fixed left edge.
    Label8->setText(title);
    Label2->setText(QStringLiteral("Versión v") + versionText(u"FileVersion"));
    layoutControls();
    placeOnScreen(this);
}

void TForm2::keyPressEvent(QKeyEvent* event)
{
    // Not QDialog's handling: it closes only on an Escape without modifiers and acts on Return.
    FormKeyDown(event);
    QWidget::keyPressEvent(event);
}

void TForm2::FormKeyDown(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape)
        Button1Click();
}

void TForm2::Button1Click()
{
    // The button closes with the Rejected result too, so exec() gives the same value for every way
    // out.
    reject();
}

bool TForm2::eventFilter(QObject* watched, QEvent* event)
{
    // A link is pressed by a left click released on it, or by Return or Space while it has the keyboard.
    bool pressed = false;
    if (event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        pressed = key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space;
    } else if (event->type() == QEvent::MouseButtonRelease) {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        const auto* label = qobject_cast<QLabel*>(watched);
        // Qt sends the release to the label that took the press, even when the pointer has left
        // it. The position is relative to the label, so a release at x = 400 on one 341 wide
        // presses nothing.
        pressed =
            mouse->button() == Qt::LeftButton && label && label->rect().contains(mouse->position().toPoint());
    }
    // A key that pressed a link is consumed and goes no further; a mouse release is passed on, so
    // the label still gets it.
    if (pressed && pressLink(watched))
        return event->type() == QEvent::KeyPress;
    return QDialog::eventFilter(watched, event);
}

bool TForm2::pressLink(const QObject* label)
{
    if (label == Label4)
        Label4Click();
    else if (label == Label5)
        Label5Click();
    else if (label == Label6)
        Label6Click();
    else
        return false;
    return true;
}

void TForm2::Label4Click()
{
    openAddress(QStringLiteral("mailto:") + BuildSettings::makerContact());
}

void TForm2::Label5Click()
{
    openAddress(BuildSettings::makerSite());
}

void TForm2::Label6Click()
{
    openAddress(BuildSettings::problemReportPage());
}
