/*
 * Stores a list as numbered keys, Line0 onward, in one INI section.
 */
#include "PathList.h"

#include "IniFile.h"
#include "SharedNames.h"

namespace {

QString lineKey(qsizetype index)
{
    return QStringLiteral("Line") + QString::number(index);
}

} // namespace

QStringList PathList::load(const QString& fileName)
{
    const IniFile ini(fileName);
    const QString section = SharedNames::listSection();
    QStringList lines;
    // Stops at the first gap: with Line0, Line1 and Line3, two lines come back.
    for (qsizetype i = 0; ini.valueExists(section, lineKey(i)); ++i)
        lines.append(ini.readString(section, lineKey(i), QString()));
    return lines;
}

void PathList::save(const QString& fileName, const QStringList& lines)
{
    IniFile ini(fileName);
    const QString section = SharedNames::listSection();
    // Otherwise a shorter list would leave old higher keys for load to pick up.
    ini.eraseSection(section);
    for (qsizetype i = 0; i < lines.size(); ++i)
        ini.writeString(section, lineKey(i), lines[i]);
    ini.updateFile();
}
