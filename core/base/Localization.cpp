/*
 * Puts Qt's messages and common system errors into Spanish: one function installs Qt's own
 * catalogue, the other replaces known phrases inside a finished text.
 */
#include "core/base/Localization.h"

#include <QCoreApplication>
#include <QLatin1StringView>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>
#include <array>
#include <cerrno>
#include <cstring>

bool installQtSpanishTranslations()
{
    // Lives as long as the application that uses it.
    static QTranslator translator;
    // A catalogue already loaded is not loaded again; a failed load leaves the translator empty,
    // so the next call tries once more.
    if (translator.isEmpty() &&
        !translator.load(QLocale(QLocale::Spanish), QStringLiteral("qtbase"), QStringLiteral("_"),
                         QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        return false;
    return QCoreApplication::installTranslator(&translator);
}

QString spanishSystemText(QString text)
{
    struct Known
    {
        int error;
        QLatin1StringView english;
        const char16_t* spanish;
    };
    static const std::array known{
        Known{ENOENT, QLatin1StringView("No such file or directory"),
              u"No existe el archivo o el directorio"},
        Known{EACCES, QLatin1StringView("Permission denied"), u"Permiso denegado"},
        Known{EPERM, QLatin1StringView("Operation not permitted"), u"Operación no permitida"},
        Known{EROFS, QLatin1StringView("Read-only file system"), u"Sistema de archivos de solo lectura"},
        Known{ENOSPC, QLatin1StringView("No space left on device"), u"No queda espacio en el dispositivo"},
        Known{EBUSY, QLatin1StringView("Device or resource busy"), u"Dispositivo o recurso ocupado"},
    };
    for (const Known& entry : known) {
        // Qt words these in English; the C library in the language of the user's locale.
        const QString spanish = QString::fromUtf16(entry.spanish);
        // Matches anywhere in the text, so "x: Permission denied" becomes "x: Permiso denegado"
        // and the rest stays.
        text.replace(entry.english, spanish);
        // strerror gives bytes in the locale's encoding, hence fromLocal8Bit; in an English locale
        // the replacement above has usually left nothing to match.
        text.replace(QString::fromLocal8Bit(std::strerror(entry.error)), spanish);
    }
    return text;
}
