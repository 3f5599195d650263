/*
 * Converts list lines to the engine's byte paths and builds the Spanish texts for a run and its
 * dry run. The larger messages are put together from the smaller helpers, which return an empty
 * string when there is nothing to say. The words are fixed, while numbers and sizes follow the
 * default locale; no state is kept between calls.
 */
#include "core/deletion/ListRun.h"

#include "core/base/TextUtils.h"

#include <QLocale>

// Gives one path per line in the same order, blank lines included, so an index into the result is
// also an index into the lines.
std::vector<std::string> ListRun::pathsOf(const QStringList& lines)
{
    std::vector<std::string> paths;
    paths.reserve(std::size_t(lines.size()));
    for (const QString& line : lines)
        paths.push_back(bytesFromText(line).toStdString());
    return paths;
}

QString ListRun::failureMessage(DeletionEngine::Failure failure, const QString& line)
{
    // The view need not end in a null character, so its length is passed along. No separator is
    // added before the line.
    const std::string_view prefix = DeletionEngine::failureText(failure);
    return QString::fromUtf8(prefix.data(), qsizetype(prefix.size())) + trimControl(line);
}

QString ListRun::summaryMessage(const DeletionEngine::Summary& summary)
{
    return QString::fromStdString(DeletionEngine::summaryText(summary));
}

namespace {

// Only a count of exactly 1 takes the singular; zero gives "0 archivos".
QString plural(std::uint64_t count, const char16_t* one, const char16_t* many)
{
    return QLocale().toString(qulonglong(count)) + u' ' + QString::fromUtf16(count == 1 ? one : many);
}

// A few relative names are enough to find the rest; a tree may hold thousands.
QString someOf(const std::vector<std::string>& relatives)
{
    // Five names a to e give "a, b, c y 2 más"; exactly three give no tail. Bytes that are not
    // valid UTF-8 are replaced, so the result is for display and cannot be turned back into paths.
    constexpr std::size_t shown = 3;
    QStringList names;
    for (std::size_t i = 0; i < relatives.size() && i < shown; ++i)
        names.append(QString::fromUtf8(relatives[i].data(), qsizetype(relatives[i].size())));
    QString text = names.join(QStringLiteral(", "));
    if (relatives.size() > shown)
        text += QStringLiteral(" y %1 más").arg(QLocale().toString(qulonglong(relatives.size() - shown)));
    return text;
}

} // namespace

QString ListRun::kindText(const DeletionEngine::Survey& survey)
{
    switch (survey.kind) {
    case DeletionEngine::Survey::Kind::File:
        return QStringLiteral("archivo");
    case DeletionEngine::Survey::Kind::Folder:
        return QStringLiteral("carpeta");
    case DeletionEngine::Survey::Kind::Link:
        return QStringLiteral("enlace");
    }
    return {};
}

QString ListRun::countsText(std::uint64_t files, std::uint64_t folders, std::uint64_t bytes)
{
    return plural(files, u"archivo", u"archivos") + QStringLiteral(", ") +
           plural(folders, u"carpeta", u"carpetas") + QStringLiteral(", ") +
           QLocale().formattedDataSize(qint64(bytes));
}

// Empty when nothing would stay, which surveyMessage relies on to drop its tail.
QString ListRun::leftText(const DeletionEngine::Survey& survey)
{
    QStringList left;
    if (!survey.mounts.empty())
        left.append(QStringLiteral("sistema de archivos montado en ") + someOf(survey.mounts));
    if (!survey.unreadable.empty())
        left.append(QStringLiteral("no se pudo leer ") + someOf(survey.unreadable));
    return left.join(QStringLiteral("; "));
}

QString ListRun::surveyMessage(const DeletionEngine::Survey& survey, const QString& line)
{
    const QString left = leftText(survey);
    // A folder holding a mount point fails, so the mount is named in brackets after the failure
    // and no counts are given. Unreadable folders alone are no failure: they follow the counts.
    if (survey.failure) {
        const QString failure = failureMessage(*survey.failure, line);
        return left.isEmpty() ? failure : failure + QStringLiteral(" (") + left + u')';
    }
    QString text = trimControl(line) + QStringLiteral(": ") + kindText(survey) + QStringLiteral(", ") +
                   countsText(survey.files, survey.folders, survey.bytes);
    if (!left.isEmpty())
        text += QStringLiteral("; quedaría: ") + left;
    return text;
}

// Failing lines are part of the line count: "5 rutas, 2 con error" means three without error.
QString ListRun::surveyLinesText(const DeletionEngine::SurveyTotals& totals)
{
    QString text = plural(std::uint64_t(totals.lines), u"ruta", u"rutas") + QStringLiteral(", ") +
                   QLocale().toString(totals.failing) + QStringLiteral(" con error");
    if (totals.stopped)
        text += QStringLiteral(", detenida antes del final");
    return text;
}

// surveyPaths adds nothing from failing lines to these sums, so they match the counts
// surveyMessage prints line by line.
QString ListRun::surveyTotalsMessage(const DeletionEngine::SurveyTotals& totals)
{
    return QStringLiteral("Total: ") + surveyLinesText(totals) + QStringLiteral("; se borrarían ") +
           countsText(totals.files, totals.folders, totals.bytes);
}
