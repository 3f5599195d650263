// Small text rules shared by both programs.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringList>
#include <QStringView>

// Removes every leading and trailing character whose code is 32 or lower (blanks and control characters).
QString trimControl(QStringView text);

// The lines of a multi-line text box: split at line breaks (LF, U+2028 and U+2029); an empty last
// line after a final line break is not a line, so an empty text has no lines. Nothing else in a
// line is changed.
QStringList textLines(const QString& text);

// Bytes as text and back, every byte kept: a byte that is not part of valid UTF-8 becomes one of
// U+DC80..U+DCFF (lone surrogates, which no valid UTF-8 decodes to) and turns back into that same
// byte, as some languages do for file names. A list line names bytes, not characters.
QString textFromBytes(QByteArrayView bytes);
QByteArray bytesFromText(QStringView text);
