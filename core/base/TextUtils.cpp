#include "core/base/TextUtils.h"

QString trimControl(QStringView text)
{
    return trimmedOfControl(text).toString();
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

namespace {

constexpr char16_t escapeBase = 0xDC00;

// The length of the valid UTF-8 sequence that starts at `at`, and its code point; 0 when the byte
// there does not start one (overlong forms, surrogates and code points past U+10FFFF included).
int validSequence(QByteArrayView bytes, qsizetype at, char32_t& codePoint)
{
    const auto byte = [&](qsizetype i) { return static_cast<unsigned char>(bytes[i]); };
    const unsigned char lead = byte(at);
    int length = 0;
    char32_t smallest = 0;
    if ((lead & 0xE0) == 0xC0) {
        length = 2;
        codePoint = lead & 0x1F;
        smallest = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3;
        codePoint = lead & 0x0F;
        smallest = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4;
        codePoint = lead & 0x07;
        smallest = 0x10000;
    } else {
        return 0;
    }
    if (at + length > bytes.size())
        return 0;
    for (int i = 1; i < length; ++i) {
        const unsigned char next = byte(at + i);
        if ((next & 0xC0) != 0x80)
            return 0;
        codePoint = (codePoint << 6) | (next & 0x3F);
    }
    if (codePoint < smallest || codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF))
        return 0;
    return length;
}

} // namespace

QString textFromBytes(QByteArrayView bytes)
{
    // No byte gives more than one UTF-16 unit but the four-byte sequences, which give two.
    QString text(bytes.size(), Qt::Uninitialized);
    char16_t* const begin = reinterpret_cast<char16_t*>(text.data());
    char16_t* out = begin;
    for (qsizetype i = 0; i < bytes.size();) {
        const auto lead = static_cast<unsigned char>(bytes[i]);
        if (lead < 0x80) {
            *out++ = lead;
            ++i;
            continue;
        }
        char32_t codePoint = 0;
        if (const int length = validSequence(bytes, i, codePoint)) {
            if (QChar::requiresSurrogates(codePoint)) {
                *out++ = QChar::highSurrogate(codePoint);
                *out++ = QChar::lowSurrogate(codePoint);
            } else {
                *out++ = char16_t(codePoint);
            }
            i += length;
        } else {
            *out++ = char16_t(escapeBase + lead);
            ++i;
        }
    }
    text.truncate(out - begin);
    return text;
}

QByteArray bytesFromText(QStringView text)
{
    QByteArray bytes;
    qsizetype done = 0; // text before this is in `bytes`
    for (qsizetype i = 0; i < text.size(); ++i) {
        const std::optional<unsigned char> byte = escapedByteAt(text, i);
        if (!byte)
            continue;
        bytes += text.sliced(done, i - done).toUtf8();
        bytes += char(*byte);
        done = i + 1;
    }
    if (done == 0)
        return text.toUtf8();
    bytes += text.sliced(done).toUtf8();
    return bytes;
}

std::optional<unsigned char> escapedByteAt(QStringView text, qsizetype i)
{
    const char16_t c = text[i].unicode();
    // A low surrogate after a high one is half of a character, not a kept byte.
    if (c < escapeBase + 0x80 || c > escapeBase + 0xFF ||
        (i > 0 && QChar::isHighSurrogate(text[i - 1].unicode())))
        return std::nullopt;
    return static_cast<unsigned char>(c - escapeBase);
}

std::vector<std::string> linesAsBytes(const QStringList& lines)
{
    std::vector<std::string> bytes;
    bytes.reserve(std::size_t(lines.size()));
    for (const QString& line : lines)
        bytes.push_back(bytesFromText(line).toStdString());
    return bytes;
}
