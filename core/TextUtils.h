// Small text rules shared by both programs.
#pragma once

#include <QString>
#include <QStringList>
#include <QStringView>

// Removes every leading and trailing character whose code is 32 or lower (blanks and control characters).
QString trimControl(QStringView text);

// The lines of a multi-line text box: split at line breaks (LF, U+2028 and U+2029); an empty last
// line after a final line break is not a line, so an empty text has no lines. Nothing else in a
// line is changed.
QStringList textLines(const QString& text);
