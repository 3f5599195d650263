/*
 * Answers message boxes from a 10 ms timer, because the code under test is blocked in the box's
 * own event loop while the box is up. A tick looks at the active modal widget, takes the first
 * queued answer or else the standing one, records what the box shows and then presses. The record
 * comes before the press, since pressing may close the box and run the code that waited on it.
 * Answers have to be set before the event loop that shows the box is entered.
 */
#include "tests/support/DialogAnswerer.h"

#include <QAbstractButton>
#include <QApplication>
#include <QKeyEvent>
#include <QPointer>
#include <QPushButton>
#include <QTest>

namespace {

// Qt adds it without a name; its caption is Qt's own, translated or not.
bool isDetailsButton(const QAbstractButton* button)
{
    // The one button switches between these two captions as the details open and close, so either
    // identifies it.
    const QString caption = button->text();
    for (const char* source : {"Show Details...", "Hide Details..."}) {
        if (caption == QMessageBox::tr(source) || caption == QLatin1StringView(source))
            return true;
    }
    return false;
}

} // namespace

DialogAnswerer::DialogAnswerer(QObject* parent) : QObject(parent)
{
    m_timer.setInterval(10);
    connect(&m_timer, &QTimer::timeout, this, &DialogAnswerer::poll);
    m_timer.start();
}

DialogAnswerer::~DialogAnswerer() = default;

void DialogAnswerer::answer(const QString& buttonCaption)
{
    m_answers.append({buttonCaption, {}});
}

void DialogAnswerer::answerAfter(const QString& buttonCaption, std::function<void()> meanwhile)
{
    m_answers.append({buttonCaption, std::move(meanwhile)});
}

void DialogAnswerer::answerWithKey(Qt::Key key)
{
    // The caption stays empty here, which alone would mean closing the box; press() looks at the
    // key first, so the two are not confused.
    m_answers.append({QString(), {}, key});
}

void DialogAnswerer::answerAlways(const QString& buttonCaption)
{
    m_always = buttonCaption;
    m_hasAlways = true;
}

void DialogAnswerer::clear()
{
    m_answers.clear();
    m_shown.clear();
    // The old caption may stay in m_always, since poll() reads it only while this flag is set.
    m_hasAlways = false;
}

void DialogAnswerer::poll()
{
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box || !box->isVisible() || box->property("dq_answered").toBool())
        return;
    if (m_answers.isEmpty() && !m_hasAlways)
        return;
    // Queued answers go first: after answer("A") and answerAlways("B"), the first box gets A and
    // the later ones B.
    const Answer choice = m_answers.isEmpty() ? Answer{m_always, {}} : m_answers.takeFirst();
    // Marked before anything else runs: the box stays visible while `meanwhile` works, and a later
    // tick would otherwise spend a second answer on it.
    box->setProperty("dq_answered", true);

    ShownDialog seen;
    seen.caption = box->windowTitle();
    seen.text = box->text();
    seen.informativeText = box->informativeText();
    seen.detailedText = box->detailedText();
    seen.icon = box->icon();
    for (QAbstractButton* button : box->buttons()) {
        // The details button is the box's own, added with the detailed text.
        if (!seen.detailedText.isEmpty() && box->buttonRole(button) == QMessageBox::ActionRole &&
            isDetailsButton(button))
            continue;
        seen.buttons.append(button->text());
    }
    if (QPushButton* def = box->defaultButton())
        seen.defaultButton = def->text();
    seen.pressed = choice.caption;
    if (choice.key != Qt::Key_unknown && box->defaultButton())
        seen.pressed = box->defaultButton()->text();
    m_shown.append(seen);

    if (!choice.meanwhile) {
        press(box, choice, seen.text);
        return;
    }
    // Not from this timer's own slot: a box opened meanwhile must find the poll still running.
    QTimer::singleShot(0, this, [choice, text = seen.text, box = QPointer<QMessageBox>(box)] {
        choice.meanwhile();
        // Read once: the box may have gone meanwhile, and a second read could find it gone.
        if (QMessageBox* open = box.data(); open && open->isVisible())
            press(open, choice, text);
    });
}

void DialogAnswerer::press(QMessageBox* box, const Answer& answer, const QString& text)
{
    if (answer.key != Qt::Key_unknown) {
        QTest::keyClick(box, answer.key);
        return;
    }
    if (answer.caption.isEmpty()) {
        // A box with no escape button ignores the key, so reject() ends it.
        QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        QApplication::sendEvent(box, &escape);
        if (box->isVisible())
            box->reject();
        return;
    }
    for (QAbstractButton* button : box->buttons()) {
        if (button->text() == answer.caption) {
            button->click();
            return;
        }
    }
    // Closing the box after the warning lets the blocked code return, so a wrong caption shows up
    // in the test instead of hanging it.
    qWarning("DialogAnswerer: no button \"%s\" on the box \"%s\"", qPrintable(answer.caption),
             qPrintable(text));
    box->reject();
}

void DialogAnswerer::closeAllBoxes()
{
    // Rejecting one box can uncover another beneath it, hence the loop; it stops at the first
    // active modal widget that is not a message box.
    while (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
        box->reject();
        QApplication::processEvents();
    }
}
