// Times loading one list file, as the window and the command line load it, or as QSettings reads the
// same keys. Prints the seconds the load took, the processor seconds it used (what a busy machine
// changes less) and the number of lines it gave.
//
//   dq_bench_listload --ours FILE | --qsettings FILE
#include "core/base/SharedNames.h"
#include "core/listfile/PathList.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSettings>
#include <QStringList>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace {

// The peer: the keys read one after another up to the first missing one, as PathList reads them.
QStringList loadWithQSettings(const QString& fileName)
{
    QSettings settings(fileName, QSettings::IniFormat);
    settings.beginGroup(SharedNames::listSection());
    QStringList lines;
    for (qsizetype i = 0;; ++i) {
        const QString key = QStringLiteral("Line") + QString::number(i);
        if (!settings.contains(key))
            break;
        lines.append(settings.value(key).toString());
    }
    return lines;
}

} // namespace

int main(int argc, char* argv[])
{
    const QCoreApplication app(argc, argv);
    if (argc != 3 || (std::strcmp(argv[1], "--ours") != 0 && std::strcmp(argv[1], "--qsettings") != 0)) {
        std::fprintf(stderr, "usage: %s --ours FILE | --qsettings FILE\n", argv[0]);
        return 2;
    }
    const QString file = QString::fromLocal8Bit(argv[2]);
    const auto cpuSeconds = [] {
        timespec now{};
        ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
        return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
    };
    const double cpuBefore = cpuSeconds();
    QElapsedTimer clock;
    clock.start();
    const QStringList lines =
        std::strcmp(argv[1], "--ours") == 0 ? PathList::load(file) : loadWithQSettings(file);
    const double seconds = double(clock.nsecsElapsed()) / 1e9;
    std::printf("%.6f %.6f %lld\n", seconds, cpuSeconds() - cpuBefore, static_cast<long long>(lines.size()));
    return 0;
}
