#include "core/listfile/PathList.h"

#include "core/base/SharedNames.h"
#include "core/listfile/IniFile.h"

#include <unistd.h>

namespace {

QString lineKey(qsizetype index)
{
    return QStringLiteral("Line") + QString::number(index);
}

// Whether `key` is exactly lineKey(index), without making that text.
bool isLineKey(QStringView key, qsizetype index)
{
    if (!key.startsWith(u"Line"))
        return false;
    QStringView digits = key.sliced(4);
    do {
        if (digits.isEmpty() || digits.back() != QChar(u'0' + int(index % 10)))
            return false;
        digits.chop(1);
        index /= 10;
    } while (index > 0);
    return digits.isEmpty();
}

QStringList linesOf(const IniFile& ini)
{
    const QString section = SharedNames::listSection();
    // As the program writes it: Line0, Line1, ... and nothing else, each once. Then every key is found
    // in its place and the next one is missing, so the values in order are the lines.
    const QList<std::pair<QString, QString>> entries = ini.entries(section);
    QStringList lines;
    lines.reserve(entries.size());
    for (const auto& [key, value] : entries) {
        if (!isLineKey(key, lines.size()))
            break;
        lines.append(value);
    }
    if (lines.size() == entries.size())
        return lines;
    // Any other order, letter case or gap: each key by name, up to the first missing one.
    lines.clear();
    for (qsizetype i = 0;; ++i) {
        std::optional<QString> line = ini.value(section, lineKey(i));
        if (!line)
            break;
        lines.append(std::move(*line));
    }
    return lines;
}

} // namespace

QStringList PathList::load(const QString& fileName)
{
    return linesOf(IniFile(fileName));
}

QStringList PathList::loadStandardInput()
{
    IniFile ini{QString()};
    ini.parse(
        IniFile::readAll(STDIN_FILENO, QStringLiteral("No se pudo leer la lista de la entrada estándar")));
    return linesOf(ini);
}

void PathList::save(const QString& fileName, const QStringList& lines)
{
    IniFile ini(fileName);
    const QString section = SharedNames::listSection();
    ini.eraseSection(section);
    for (qsizetype i = 0; i < lines.size(); ++i)
        ini.writeString(section, lineKey(i), lines[i]);
    ini.updateFile();
}
