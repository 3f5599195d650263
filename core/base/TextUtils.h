// Small text rules shared by both programs.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QChar>
#include <QString>
#include <QStringList>
#include <QStringView>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

// The one trimming rule of list lines, list file lines and versions: every leading and trailing code
// of 32 or lower (blanks and control characters) goes. For text (QStringView) and for bytes
// (std::string_view, QByteArrayView) alike: in UTF-8 those codes are single bytes, so the bytes
// left are exactly those of the text left.
template <typename View> View trimmedOfControl(View text)
{
    const auto isTrimmed = [](auto c) {
        if constexpr (std::is_same_v<decltype(c), QChar>)
            return c.unicode() <= 32;
        else
            return static_cast<unsigned char>(c) <= 32;
    };
    decltype(text.size()) begin = 0;
    decltype(text.size()) end = text.size();
    while (begin < end && isTrimmed(text[begin]))
        ++begin;
    while (end > begin && isTrimmed(text[end - 1]))
        --end;
    return View(text.data() + begin, end - begin);
}

// trimmedOfControl as a string of its own.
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
// The byte textFromBytes kept at `text[i]` when no UTF-8 could hold it; nothing for text.
std::optional<unsigned char> escapedByteAt(QStringView text, qsizetype i);

// The lines of a list as the deletion engine takes them: their bytes (textFromBytes turned back),
// nothing else changed.
std::vector<std::string> linesAsBytes(const QStringList& lines);
