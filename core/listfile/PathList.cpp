#include "core/listfile/PathList.h"

#include "core/base/SharedNames.h"
#include "core/listfile/IniFile.h"

#include <unistd.h>

namespace {

QString lineKey(qsizetype index)
{
    return QStringLiteral("Line") + QString::number(index);
}

QStringList linesOf(const IniFile& ini)
{
    const QString section = SharedNames::listSection();
    QStringList lines;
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
