// The program's own version texts, compiled in at build time.
#pragma once

#include <QString>
#include <QStringView>

// Returns "FileVersion", "LegalCopyright" or "ProductName"; any other name gives the empty text.
QString versionText(QStringView name);
