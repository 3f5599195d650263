#include "core/deletion/RunWording.h"

#include "core/base/TextUtils.h"

#include <QLocale>
#include <QStringList>

namespace {

QString lineBreakOf(RunWording::LineBreak lineBreak)
{
    return lineBreak == RunWording::LineBreak::Box ? QStringLiteral("\r\n") : QStringLiteral("\n");
}

QString plural(std::uint64_t count, const char16_t* one, const char16_t* many)
{
    return QLocale().toString(qulonglong(count)) + u' ' + QString::fromUtf16(count == 1 ? one : many);
}

// A few relative names are enough to find the rest; a tree may hold thousands.
QString someOf(const std::vector<std::string>& relatives)
{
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

QString RunWording::failureWords(DeletionEngine::Failure failure)
{
    switch (failure) {
    case DeletionEngine::Failure::File:
        return QStringLiteral("No se pudo borrar el archivo");
    case DeletionEngine::Failure::Folder:
        return QStringLiteral("No se pudo borrar la carpeta");
    case DeletionEngine::Failure::InvalidPath:
        return QStringLiteral("Ruta no válida o no existente");
    }
    return {};
}

QString RunWording::failureMessage(DeletionEngine::Failure failure, const QString& line)
{
    return failureWords(failure) + QStringLiteral(": ") + trimControl(line);
}

QString RunWording::summaryMessage(const DeletionEngine::Summary& summary, LineBreak lineBreak)
{
    const QString newLine = lineBreakOf(lineBreak);
    QString text =
        (summary.stopped ? QStringLiteral("Proceso detenido:") : QStringLiteral("Proceso terminado:")) +
        newLine + QStringLiteral("Elementos eliminados: ") + QString::number(summary.deleted) + newLine +
        QStringLiteral("Errores: ") + QString::number(summary.errors);
    // "Elementos" are listed lines; what a stop cut short is counted in files and folders instead.
    if (summary.stopped)
        text += newLine + QStringLiteral("Archivos y carpetas borrados de la ruta detenida: ") +
                QString::number(summary.removedOfStoppedLine);
    return text;
}

QString RunWording::kindText(const DeletionEngine::Survey& survey)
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

QString RunWording::countsText(std::uint64_t files, std::uint64_t folders, std::uint64_t bytes)
{
    return plural(files, u"archivo", u"archivos") + QStringLiteral(", ") +
           plural(folders, u"carpeta", u"carpetas") + QStringLiteral(", ") +
           QLocale().formattedDataSize(qint64(bytes));
}

QString RunWording::leftText(const DeletionEngine::Survey& survey)
{
    QStringList left;
    if (!survey.mounts.empty())
        left.append(QStringLiteral("sistema de archivos montado en ") + someOf(survey.mounts));
    if (!survey.unreadable.empty())
        left.append(QStringLiteral("no se pudo leer ") + someOf(survey.unreadable));
    return left.join(QStringLiteral("; "));
}

QString RunWording::surveyMessage(const DeletionEngine::Survey& survey, const QString& line)
{
    const QString left = leftText(survey);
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

QString RunWording::surveyLinesText(const DeletionEngine::SurveyTotals& totals)
{
    QString text = plural(std::uint64_t(totals.lines), u"ruta", u"rutas") + QStringLiteral(", ") +
                   QLocale().toString(totals.failing) + QStringLiteral(" con error");
    if (totals.stopped)
        text += QStringLiteral(", detenida antes del final");
    return text;
}

QString RunWording::surveyTotalsMessage(const DeletionEngine::SurveyTotals& totals)
{
    return QStringLiteral("Total: ") + surveyLinesText(totals) + QStringLiteral("; se borrarían ") +
           countsText(totals.files, totals.folders, totals.bytes);
}
