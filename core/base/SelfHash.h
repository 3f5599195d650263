// SHA-256 of a file as the self-hash check shows it; no widgets, so it can be used anywhere.
#pragma once

#include <QString>

// 64 upper-case hexadecimal digits, or the empty text when no file exists at the path (a folder
// included). Throws AppError when the file exists but cannot be opened or read.
QString CalcularSHA256(const QString& path);
