// The texts and paths of a run of the list, the same for the window and the command line.
#pragma once

#include "DeletionEngine.h"

#include <QString>
#include <QStringList>
#include <string>
#include <vector>

namespace ListRun {

// The lines as the engine takes them: their UTF-8 bytes, nothing else changed.
std::vector<std::string> pathsOf(const QStringList& lines);

// What a failed line says: the failure's text and the line without the blanks around it.
QString failureMessage(DeletionEngine::Failure failure, const QString& line);

// The closing counts, its lines separated by CR LF as in the box.
QString summaryMessage(const DeletionEngine::Summary& summary);

} // namespace ListRun
