// Delete Quorlen: the command line when it has arguments, the windows otherwise.
#include "cleaner/CommandLine.h"
#include "core/base/SharedNames.h"

#include <QCoreApplication>
#include <QLibrary>
#include <cstdio>

namespace {

// The windows live in a module beside the program, loaded only here: the command line starts
// without the widget libraries, which would cost it more than a small run takes.
int runWindows(int& argc, char** argv)
{
    QString modulePath;
    {
        const QCoreApplication locating(argc, argv);
        modulePath = QCoreApplication::applicationDirPath() + u'/' + SharedNames::windowsModule();
    }
    QLibrary module(modulePath);
    using Run = int (*)(int*, char**);
    const auto run = reinterpret_cast<Run>(module.resolve("dqRunWindows"));
    if (!run) {
        std::fprintf(stderr, "%s\n", qPrintable(module.errorString()));
        return 1;
    }
    return run(&argc, argv);
}

} // namespace

int main(int argc, char* argv[])
{
    // Any argument asks for the command line: no window, no display, no updater, no single-instance
    // lock, so it can run from cron or a timer beside an open window.
    if (argc > 1)
        return runCommandLine(argc, argv);
    return runWindows(argc, argv);
}
