#include "core/listfile/PathList.h"

#include "core/base/AppError.h"
#include "core/base/SharedNames.h"
#include "core/base/TextUtils.h"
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

// loadNamed() for content read from `source` ("La lista ...", which starts its errors).
QStringList fromContent(const QByteArray& content, const QString& source)
{
    if (!IniFile::holdsSectionHeader(content)) {
        QStringList lines;
        IniFile::Lines read(content);
        while (const std::optional<QByteArrayView> line = read.next()) {
            if (!line->isEmpty())
                lines.append(textFromBytes(*line));
        }
        return lines;
    }
    IniFile ini{QString()};
    ini.parse(content);
    QStringList lines = linesOf(ini);
    const QString section = SharedNames::listSection();
    // A section without keys is the empty list as it is written by hand; anything else that names
    // nothing is a list the program would misread.
    const auto namesNothing = [&source](const QString& why) {
        return AppError(
            QStringLiteral("%1 no nombra ninguna ruta: tiene una línea entre corchetes, así que se "
                           "lee como archivo INI, y %2.")
                .arg(source, why));
    };
    if (lines.isEmpty() && !ini.hasSection(section))
        throw namesNothing(QStringLiteral("no tiene la sección [%1]").arg(section));
    if (lines.isEmpty() && !ini.entries(section).isEmpty())
        throw namesNothing(QStringLiteral("su sección [%1] no tiene la clave Line0").arg(section));
    return lines;
}

} // namespace

QStringList PathList::load(const QString& fileName)
{
    return linesOf(IniFile(fileName));
}

QStringList PathList::loadNamed(const QString& fileName)
{
    return fromContent(IniFile::readFile(fileName).value_or(QByteArray()),
                       QStringLiteral("La lista «%1»").arg(fileName));
}

QStringList PathList::loadStandardInput()
{
    return fromContent(
        IniFile::readAll(STDIN_FILENO, QStringLiteral("No se pudo leer la lista de la entrada estándar")),
        QStringLiteral("La lista de la entrada estándar"));
}

void PathList::save(const QString& fileName, const QStringList& lines)
{
    IniFile ini(fileName);
    const QString section = SharedNames::listSection();
    // Without this a shorter list would keep old lines: saving two over three would leave Line2
    // behind.
    ini.eraseSection(section);
    for (qsizetype i = 0; i < lines.size(); ++i)
        ini.writeString(section, lineKey(i), lines[i]);
    ini.updateFile();
}
