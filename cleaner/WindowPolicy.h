// The main window's rules as plain functions: the list as "Guardar" keeps it, and what closing the
// window asks and does besides closing it.
#pragma once

#include <QString>
#include <functional>

// The list's text as "Guardar" keeps it: every double quote removed wherever it stands, and each
// paragraph ended by a plain line break. Nothing else changes.
QString listTextAsSaved(QString rawText);

// The beep and the question before closing: true when the answer is "Si".
bool confirmClose();

// Runs `save`, which writes the list to `fileName`, on the way out. When it fails, the error is shown
// and the user is asked whether to leave without the list: true when the close goes on.
bool saveListBeforeClosing(const QString& fileName, const std::function<void()>& save);
