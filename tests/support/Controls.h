// Finds a window's control the way a user names it: by its object name.
#pragma once

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAccessible>
#include <QObject>
#include <QPlainTextEdit>
#include <QString>
#include <QStringList>
#include <QWidget>

template <class Control> Control* control(const QObject& window, const char* name)
{
    auto* found = window.findChild<Control*>(QLatin1StringView(name));
    if (!found)
        qFatal("no %s named %s", Control::staticMetaObject.className(), name);
    return found;
}

// The controls of `window` a screen reader could not name: buttons, lists, tables and text boxes,
// and anything else Tab can reach, shown now, whose accessible name is empty.
inline QStringList namelessControls(const QWidget& window)
{
    QStringList nameless;
    for (QWidget* widget : window.findChildren<QWidget*>()) {
        const bool control = qobject_cast<QAbstractButton*>(widget) ||
                             qobject_cast<QAbstractItemView*>(widget) ||
                             qobject_cast<QPlainTextEdit*>(widget) || (widget->focusPolicy() & Qt::TabFocus);
        // The parts of a table (its headers) are read through the table itself.
        const bool partOfView = qobject_cast<QAbstractItemView*>(widget->parentWidget()) != nullptr;
        if (!control || partOfView || widget->isWindow() || !widget->isVisibleTo(&window))
            continue;
        const QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(widget);
        if (!accessible || accessible->text(QAccessible::Name).trimmed().isEmpty())
            nameless.append(widget->objectName().isEmpty()
                                ? QString::fromLatin1(widget->metaObject()->className())
                                : widget->objectName());
    }
    return nameless;
}
