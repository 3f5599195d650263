// Fuzzes the list file's reader and writer: reading never crashes, what is written reads back to
// every key and value, and the lines of sections other than the list come back byte for byte.
#include "core/base/SharedNames.h"
#include "core/base/TextUtils.h"
#include "core/listfile/IniFile.h"

#include <QByteArrayList>
#include <QList>
#include <QString>
#include <cstdio>
#include <cstdlib>

namespace {

void require(bool holds, const char* what, const QByteArray& detail = {})
{
    if (!holds) {
        std::fprintf(stderr, "property broken: %s\n%s\n", what, detail.toPercentEncoding(" =[]").constData());
        std::abort();
    }
}

bool isBlankByte(char c)
{
    return static_cast<unsigned char>(c) <= 32;
}

// A line without the blanks and control codes around it, which the reader drops from every line.
QByteArray trimmedLine(const QByteArray& line)
{
    qsizetype begin = 0;
    qsizetype end = line.size();
    while (begin < end && isBlankByte(line[begin]))
        ++begin;
    while (end > begin && isBlankByte(line[end - 1]))
        --end;
    return line.sliced(begin, end - begin);
}

// The file's lines as the reader splits them: CR LF, CR and LF all end a line.
QByteArrayList linesOf(QByteArray content)
{
    if (content.startsWith("\xEF\xBB\xBF"))
        content.remove(0, 3);
    content.replace("\r\n", "\n");
    content.replace('\r', '\n');
    return content.split('\n');
}

// A line's text, every byte kept: U+FEFF is text anywhere but at the file's start.
QString textOf(const QByteArray& line)
{
    return trimControl(textFromBytes(line));
}

// The section a line opens, if it is a header.
std::optional<QString> headerName(const QByteArray& line)
{
    const QString text = textOf(line);
    if (!text.startsWith(u'[') || !text.endsWith(u']'))
        return std::nullopt;
    return text.mid(1, text.size() - 2);
}

bool isListSection(const QString& name)
{
    return name.compare(SharedNames::listSection(), Qt::CaseInsensitive) == 0;
}

// Every non-blank line outside the list's sections, as bytes between the blanks around it; headers
// by their name, since only the lines under them are the user's own text.
QByteArrayList linesOutsideTheList(const QByteArray& content)
{
    QByteArrayList kept;
    bool inList = false;
    for (const QByteArray& raw : linesOf(content)) {
        const QByteArray line = trimmedLine(raw);
        if (line.isEmpty())
            continue;
        if (const std::optional<QString> name = headerName(line)) {
            inList = isListSection(*name);
            if (!inList)
                kept.append('[' + name->toUtf8() + ']');
        } else if (!inList) {
            kept.append(line);
        }
    }
    return kept;
}

struct Key
{
    QString section;
    QString key;
};

// The section and key of every line that reads as "key=value" under a header.
QList<Key> keysOf(const QByteArray& content)
{
    QList<Key> keys;
    std::optional<QString> section;
    for (const QByteArray& line : linesOf(content)) {
        if (const std::optional<QString> name = headerName(line)) {
            section = name;
            continue;
        }
        const QString text = textOf(line);
        const qsizetype equals = text.indexOf(u'=');
        if (section && equals > 0 && !text.startsWith(u';') && !text.startsWith(u'#'))
            keys.append({*section, trimControl(QStringView(text).first(equals))});
    }
    return keys;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray content(reinterpret_cast<const char*>(data), qsizetype(size));
    IniFile read{QString()};
    read.parse(content);
    const QByteArray written = read.render();
    IniFile reread{QString()};
    reread.parse(written);
    require(reread.render() == written, "what is written reads back to the same file", written);

    for (const Key& key : keysOf(content)) {
        require(reread.valueExists(key.section, key.key) == read.valueExists(key.section, key.key),
                "a key read from the file is there after writing", key.key.toUtf8());
        require(reread.readString(key.section, key.key, QString()) ==
                    read.readString(key.section, key.key, QString()),
                "a value read from the file is the same after writing", key.key.toUtf8());
    }

    require(linesOutsideTheList(written) == linesOutsideTheList(content),
            "lines outside the list come back byte for byte", written);

    // Every value read, written anew as a save writes list lines, reads back the same: bytes that are
    // not UTF-8 included.
    IniFile rewritten{QString()};
    rewritten.parse(content);
    const QString list = SharedNames::listSection();
    rewritten.eraseSection(list);
    QStringList values;
    for (const Key& key : keysOf(content)) {
        const QString value = read.readString(key.section, key.key, QString());
        // What the reading rules take away (blanks around, one pair of quotes) cannot come back.
        const bool quoted = value.size() >= 2 && (value.front() == u'"' || value.front() == u'\'') &&
                            value.back() == value.front();
        if (!quoted && trimControl(value) == value)
            values.append(value);
    }
    for (qsizetype i = 0; i < values.size(); ++i)
        rewritten.writeString(list, QStringLiteral("Line") + QString::number(i), values[i]);
    IniFile rereadRewritten{QString()};
    rereadRewritten.parse(rewritten.render());
    for (qsizetype i = 0; i < values.size(); ++i)
        require(rereadRewritten.readString(list, QStringLiteral("Line") + QString::number(i), QString()) ==
                    values[i],
                "a value written anew reads back the same", bytesFromText(values[i]));
    return 0;
}
