#include "TextUtils.h"

QString trimControl(QStringView text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && text[begin].unicode() <= 32)
        ++begin;
    while (end > begin && text[end - 1].unicode() <= 32)
        --end;
    return text.sliced(begin, end - begin).toString();
}

QStringList textLines(const QString& text)
{
    if (text.isEmpty())
        return {};
    // A text box's own separators are line breaks the user sees as such: U+2029 between blocks and
    // U+2028 from Shift+Return.
    QStringList lines;
    qsizetype begin = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (c == u'\n' || c == QChar::LineSeparator || c == QChar::ParagraphSeparator) {
            lines.append(text.sliced(begin, i - begin));
            begin = i + 1;
        }
    }
    if (begin < text.size())
        lines.append(text.sliced(begin));
    return lines;
}
