// The desktop's own file dialog, asked for folders or files to add to the list (through the desktop
// portal where the desktop has one). Tests answer in its place, as a native dialog cannot be driven.
#pragma once

#include <QStringList>
#include <functional>

class QWidget;

enum class ChosenKind
{
    Folder,
    Files // several at once
};

// The chosen paths; none when the user cancelled.
QStringList choosePaths(QWidget* parent, ChosenKind kind);

// Answers every choice in the dialog's place until it is given an empty function.
using PathAnswer = std::function<QStringList(ChosenKind kind)>;
void setPathAnswer(PathAnswer answer);
