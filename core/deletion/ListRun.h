// The texts and paths of a run of the list, the same for the window and the command line.
#pragma once

#include "core/deletion/DeletionEngine.h"

#include <QString>
#include <QStringList>
#include <string>
#include <vector>

namespace ListRun {

// The lines as the engine takes them: their bytes (textFromBytes turned back), nothing else changed.
std::vector<std::string> pathsOf(const QStringList& lines);

// What a failed line says: the failure's text and the line without the blanks around it.
QString failureMessage(DeletionEngine::Failure failure, const QString& line);

// The closing counts, its lines separated by CR LF as in the box.
QString summaryMessage(const DeletionEngine::Summary& summary);

} // namespace ListRun

namespace ListRun {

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

} // namespace ListRun
