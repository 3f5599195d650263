/*
 * Maps three exact, case-sensitive names to values from BuildSettings, so a name such as
 * "fileversion" gives the empty text.
 */
#include "core/base/VersionInfo.h"

#include "core/base/BuildSettings.h"

QString versionText(QStringView name)
{
    if (name == u"FileVersion")
        return BuildSettings::fileVersion();
    if (name == u"LegalCopyright")
        return BuildSettings::legalCopyright();
    if (name == u"ProductName")
        return BuildSettings::productName();
    return {};
}
