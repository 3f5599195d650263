// Finds a window's control the way a user names it: by its object name.
#pragma once

#include <QObject>
#include <QString>

template <class Control> Control* control(const QObject& window, const char* name)
{
    auto* found = window.findChild<Control*>(QLatin1StringView(name));
    if (!found)
        qFatal("no %s named %s", Control::staticMetaObject.className(), name);
    return found;
}
