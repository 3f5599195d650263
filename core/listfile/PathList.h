// The saved list of paths: the lines of the list file's "MemoSection", kept as Line0, Line1, ...
#pragma once

#include <QString>
#include <QStringList>

namespace PathList {

// The lines in order, up to the first missing key. A missing file gives no lines; a file that
// exists but cannot be read, or is no list file (see IniFile), throws AppError. Bytes that are not
// UTF-8 are kept as textFromBytes keeps them.
QStringList load(const QString& fileName);

// The same from standard input, read to its end (at most IniFile::maximumSize bytes).
QStringList loadStandardInput();

// Replaces the saved section with these lines and keeps the rest of the file. Throws AppError
// when the file cannot be written.
void save(const QString& fileName, const QStringList& lines);

} // namespace PathList
