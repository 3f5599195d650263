// The core on its own, linked with Qt Core and nothing else: a list saved and loaded, then run.
#include "core/deletion/DeletionEngine.h"
#include "core/listfile/PathList.h"
#include "core/update/VersionCompare.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cstdio>

namespace {

int failures = 0;

void check(bool condition, const char* what)
{
    if (!condition) {
        std::fprintf(stderr, "FAIL: %s\n", what);
        ++failures;
    }
}

} // namespace

int main()
{
    QTemporaryDir scratch;
    check(scratch.isValid(), "a scratch folder");
    const QString listed = scratch.filePath(QStringLiteral("tree"));
    QDir().mkpath(listed + QStringLiteral("/inner"));
    QFile file(listed + QStringLiteral("/inner/file"));
    check(file.open(QIODevice::WriteOnly) && file.write("x") == 1, "a file in the tree");
    file.close();

    const QString listFile = scratch.filePath(QStringLiteral("list.ini"));
    PathList::save(listFile, {listed, scratch.filePath(QStringLiteral("missing"))});
    const QStringList lines = PathList::load(listFile);
    check(lines.size() == 2 && lines.first() == listed, "the saved list loads back");

    std::vector<std::string> paths;
    for (const QString& line : lines)
        paths.push_back(QFile::encodeName(line).toStdString());
    std::vector<DeletionEngine::Failure> seen;
    DeletionEngine engine;
    const DeletionEngine::Summary summary = engine.deleteLines(
        paths, [&seen](DeletionEngine::Failure failure, std::size_t) { seen.push_back(failure); });
    check(summary.deleted == 1 && summary.errors == 1, "one line deleted, one failed");
    check(seen == std::vector{DeletionEngine::Failure::InvalidPath}, "the missing line is invalid");
    check(!QFileInfo::exists(listed), "the tree is gone");

    check(compareVersions(u"1.0.0.10", u"1.0.0.9") > 0, "versions compare by number");
    return failures == 0 ? 0 : 1;
}
