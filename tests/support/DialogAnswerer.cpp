#include "DialogAnswerer.h"

#include <QAbstractButton>
#include <QApplication>
#include <QKeyEvent>
#include <QPushButton>

DialogAnswerer::DialogAnswerer(QObject* parent) : QObject(parent)
{
    m_timer.setInterval(10);
    connect(&m_timer, &QTimer::timeout, this, &DialogAnswerer::poll);
    m_timer.start();
}

DialogAnswerer::~DialogAnswerer() = default;

void DialogAnswerer::answer(const QString& buttonCaption)
{
    m_answers.append(buttonCaption);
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
    m_hasAlways = false;
}

void DialogAnswerer::poll()
{
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box || !box->isVisible() || box->property("dq_answered").toBool())
        return;
    if (m_answers.isEmpty() && !m_hasAlways)
        return;
    const QString choice = m_answers.isEmpty() ? m_always : m_answers.takeFirst();
    box->setProperty("dq_answered", true);

    ShownDialog seen;
    seen.caption = box->windowTitle();
    seen.text = box->text();
    seen.icon = box->icon();
    for (QAbstractButton* button : box->buttons())
        seen.buttons.append(button->text());
    if (QPushButton* def = box->defaultButton())
        seen.defaultButton = def->text();
    seen.pressed = choice;
    m_shown.append(seen);

    if (choice.isEmpty()) {
        QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        QApplication::sendEvent(box, &escape);
        if (box->isVisible())
            box->reject();
        return;
    }
    for (QAbstractButton* button : box->buttons()) {
        if (button->text() == choice) {
            button->click();
            return;
        }
    }
    qWarning("DialogAnswerer: no button \"%s\" on the box \"%s\"", qPrintable(choice), qPrintable(seen.text));
    box->reject();
}

void DialogAnswerer::closeAllBoxes()
{
    while (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
        box->reject();
        QApplication::processEvents();
    }
}
