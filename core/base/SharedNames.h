// Names the cleaner and the updater must agree on; each is written here and nowhere else.
#pragma once

#include <QString>

namespace SharedNames {

// The updater's application title, also the name its close channel is found by.
inline QString updaterTitle()
{
    return QStringLiteral("Delete Quorlen Update");
}
inline QString cleanerTitle()
{
    return QStringLiteral("Delete Quorlen");
}
// The updater's executable, beside the cleaner's.
inline QString updaterExecutable()
{
    return QStringLiteral("DeleteQuorlenUpdate");
}
// The cleaner's windows, a module beside its executable (the platform adds prefix and suffix).
inline QString windowsModule()
{
    return QStringLiteral("DeleteQuorlenWindows");
}
// The updater's browser data folder, beside the executables or in the user's cache; both programs
// remove it.
inline QString browserFolder()
{
    return QStringLiteral("CustomCacheUpdate");
}
// The installed programs' name: their folder in the user's configuration (which holds the list)
// and in the user's cache, their launcher and their package.
inline QString packageName()
{
    return QStringLiteral("delete-quorlen");
}
// Appended to the maker's site address.
inline QString versionFeedPath()
{
    return QStringLiteral("/Software/Actualizadores/AutoUpdateDeleteQuorlen.txt");
}
// The saved list, in the working folder, and the section that holds it.
inline QString listFileName()
{
    return QStringLiteral("Delete Quorlen.ini");
}
inline QString listSection()
{
    return QStringLiteral("MemoSection");
}

} // namespace SharedNames
