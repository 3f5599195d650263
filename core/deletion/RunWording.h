// What a deletion run and its dry run say, in Spanish: the one place that writes these words. The
// engine says what happened in enums and counts; the window, the preview and the command line take
// their texts from here. Boxes break their lines with CR LF, as they always have; a terminal or a
// log takes LF alone.
#pragma once

#include "core/deletion/DeletionEngine.h"

#include <QString>

namespace RunWording {

enum class LineBreak
{
    Box,     // CR LF
    Terminal // LF
};

// The failure's own words, without the path a message adds after them.
QString failureWords(DeletionEngine::Failure failure);

// What a failed line says: the failure's words and the line without the blanks around it.
QString failureMessage(DeletionEngine::Failure failure, const QString& line);

// The closing counts of a run.
QString summaryMessage(const DeletionEngine::Summary& summary, LineBreak lineBreak);

// The dry run's words for one line: its kind, what a run would remove, and what it would leave.
QString kindText(const DeletionEngine::Survey& survey);
QString countsText(std::uint64_t files, std::uint64_t folders, std::uint64_t bytes);
QString leftText(const DeletionEngine::Survey& survey);

// One line of the dry run as the command line prints it: the failure the run would report for it,
// or the path with its kind, what would go and what would stay.
QString surveyMessage(const DeletionEngine::Survey& survey, const QString& line);
QString surveyTotalsMessage(const DeletionEngine::SurveyTotals& totals);
// "so many lines, so many with errors", and whether the dry run was stopped.
QString surveyLinesText(const DeletionEngine::SurveyTotals& totals);

} // namespace RunWording
