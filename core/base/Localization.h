// Spanish for what the system and Qt say, so an error box never mixes languages.
#pragma once

#include <QString>

// Loads Qt's own Spanish translations into the running application, where the system has them.
// Returns false when they could not be loaded.
bool installQtSpanishTranslations();

// The same text with the system's common error descriptions (file not found, permission denied,
// read-only file system, no space left, busy) in Spanish. Anything else is left as it is.
QString spanishSystemText(QString text);
