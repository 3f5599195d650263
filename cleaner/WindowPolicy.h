// The main window's rules as plain functions: the list as "Guardar" keeps it, and what closing the
// window asks and does besides closing it.
#pragma once

#include <QString>
#include <functional>

class QTextDocument;

// The list as "Guardar" keeps it: every double quote removed wherever it stands, nothing else
// changed, and no edit left to undo. Only the lines holding a quote are touched, so a long list
// without quotes costs one look at its text.
void keepListAsSaved(QTextDocument& list);

// The beep and the question before closing: true when the answer is "Si".
bool confirmClose();

// Runs `save`, which writes the list to `fileName`, on the way out. When it fails, the error is shown
// and the user is asked whether to leave without the list: true when the close goes on.
bool saveListBeforeClosing(const QString& fileName, const std::function<void()>& save);
