// What a deletion run and its dry run say, in Spanish: the one place that writes these words. The
// engine says what happened in enums, counts and errno values; the window, the preview and the
// command line take their texts from here. Boxes break their lines with CR LF, as they always have;
// a terminal or a log takes LF alone. Numbers are written the Spanish way whatever the system's
// language, as the words around them are Spanish.
#pragma once

#include "core/deletion/DeletionEngine.h"

#include <QString>
#include <QStringList>
#include <QStringView>

namespace RunWording {

enum class LineBreak
{
    Box,     // CR LF
    Terminal // LF
};

// How a name from the list or the file system is shown.
enum class Names
{
    AsTyped, // as it is: a box shows what the user typed
    // For a terminal or a log, as ls quotes names: one with a control character, a byte that is
    // not UTF-8 or a quote is written 'quoted', with $'\n' and $'\351' for what cannot be shown,
    // so no name can end a line, move the cursor or pass for another text.
    Quoted,
    OneRow // for a table cell: control characters as their visible symbols, bad bytes as U+FFFD
};

QString shownName(QStringView name, Names names);

QString number(std::uint64_t count);
// Space in bytes, KiB, MiB... with a decimal comma.
QString spaceText(std::uint64_t bytes);

// A run in hand, and its dry run.
enum class Activity
{
    Deleting,
    Foreseeing
};
// The progress window's count line, such as "Archivos y carpetas borrados: 1.234".
QString progressCount(Activity activity, std::uint64_t count);
// The progress window's count line while a tree is first read, before threads remove it.
QString readingCount(std::uint64_t count);
// How far the removal of a tree whose total is known has come, such as "177.114 de 299.000".
QString ofTotal(std::uint64_t done, std::uint64_t total);
// The label of the terminal's status line, before its count.
QString progressLabel(Activity activity);

// The failure's own words, without the path a message adds after them.
QString failureWords(DeletionEngine::Failure failure);

// What a failed line says: the failure's words and the line without the blanks around it.
QString failureMessage(DeletionEngine::Failure failure, const QString& line, Names names = Names::AsTyped);

// Why a step failed, in a few words, from its errno; empty for an errno without words of its own.
QString reasonWords(int error);

// Why a line was refused, as one sentence: "Motivo: ...".
QString refusalReason(const ListedRefusal& refusal, Names names = Names::AsTyped);

// "a través de un enlace: /usr/sub" for a line whose way went through a link; empty otherwise.
QString throughLinkText(const DeletionEngine::Survey& line, Names names);

// What a failed line of a run or a dry run says besides its message, one sentence each: why it
// failed or was refused, where inside a folder it stopped, and what it did not enter.
QStringList failureReasons(const DeletionEngine::Survey& line, Names names = Names::AsTyped);

// A failed line as a list of failures gives it: its message, then its reasons on indented lines
// (LF). Empty for a line that did not fail.
QString failureDetail(const DeletionEngine::Survey& line, const QString& path, Names names = Names::AsTyped);

// The closing counts of a run.
QString summaryMessage(const DeletionEngine::Summary& summary, LineBreak lineBreak);
// The line under them: every file and folder the run removed, failing lines' removals included.
QString summaryRemovedText(const DeletionEngine::Summary& summary);

// The dry run's words for one line: its kind, what the run would remove (before its failure, for a
// failing line), and what would stay.
QString kindText(const DeletionEngine::Survey& survey);
QString countsText(std::uint64_t files, std::uint64_t folders, std::uint64_t bytes);
QString leftText(const DeletionEngine::Survey& survey, Names names);

// One line of the dry run as the command line prints it: the failure the run would report for it,
// with what it would remove before it and what would stay, or the path with its kind and what
// would go.
QString surveyMessage(const DeletionEngine::Survey& survey, const QString& line);
QString surveyTotalsMessage(const DeletionEngine::SurveyTotals& totals);
// "so many lines, so many with errors", and whether the dry run was stopped.
QString surveyLinesText(const DeletionEngine::SurveyTotals& totals);

} // namespace RunWording
