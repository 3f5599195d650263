// The saved list of paths: the lines of the list file's "MemoSection", kept as Line0, Line1, ...
#pragma once

#include <QString>
#include <QStringList>

namespace PathList {

// The lines in order, up to the first missing key. A missing file gives no lines; a file that
// exists but cannot be read, or is no list file (see IniFile), throws AppError. Bytes that are not
// UTF-8 are kept as textFromBytes keeps them.
QStringList load(const QString& fileName);

// A list the user names (with --list): the INI form that load() reads, or plain text with one path
// per line. Content with a line that is a section header ("[name]" once trimmed) is the INI form,
// any other content is plain text, whose lines that are not blank are the paths, trimmed as the
// INI form's values are: an INI list is never taken for paths, which only a path like "[name]"
// would need, and "./[name]" names that one. Blank content is an empty list; INI content that names
// no path (no list section, or a section whose keys start at no Line0) throws AppError, as do the
// errors of load().
QStringList loadNamed(const QString& fileName);

// loadNamed for standard input, read to its end (at most IniFile::maximumSize bytes).
QStringList loadStandardInput();

// Replaces the saved section with these lines and keeps the rest of the file. Throws AppError
// when the file cannot be written.
void save(const QString& fileName, const QStringList& lines);

} // namespace PathList
