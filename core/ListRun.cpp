/*
 * Converts between Qt's strings and the engine's standard ones: list lines go out as UTF-8,
 * failure and summary texts come back as QString.
 */
#include "ListRun.h"

#include "TextUtils.h"

std::vector<std::string> ListRun::pathsOf(const QStringList& lines)
{
    std::vector<std::string> paths;
    paths.reserve(std::size_t(lines.size()));
    for (const QString& line : lines)
        paths.push_back(line.toUtf8().toStdString());
    return paths;
}

QString ListRun::failureMessage(DeletionEngine::Failure failure, const QString& line)
{
    // The view need not end in a zero byte, so its size is passed along.
    const std::string_view prefix = DeletionEngine::failureText(failure);
    return QString::fromUtf8(prefix.data(), qsizetype(prefix.size())) + trimControl(line);
}

QString ListRun::summaryMessage(const DeletionEngine::Summary& summary)
{
    return QString::fromStdString(DeletionEngine::summaryText(summary));
}
