// The dry run: what the survey finds on small trees, that it changes nothing, and that a real run
// afterwards agrees with it line by line.
#include "core/base/TextUtils.h"
#include "core/deletion/DeletionEngine.h"
#include "core/deletion/RunWording.h"
#include "tests/support/DeletionFixture.h"

#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <map>
#include <set>

using namespace Qt::StringLiterals;

using Failure = DeletionEngine::Failure;
using Survey = DeletionEngine::Survey;
Q_DECLARE_METATYPE(DeletionEngine::Failure)
Q_DECLARE_METATYPE(DeletionEngine::Survey::Kind)

namespace {

std::string bytesOf(const QString& path)
{
    return fixture::bytes(path).toStdString();
}

QString sortedList(const std::vector<std::string>& paths)
{
    QStringList texts;
    for (const std::string& path : paths)
        texts.append(QString::fromStdString(path));
    texts.sort();
    return texts.join(u',');
}

// Folders a row does not count: how many a failing line removes first depends on the order the
// file system lists them in.
constexpr quint64 anyCount = ~quint64(0);

// One line for a survey, so that a child can hand back what differs in readable form.
QString describe(Survey::Kind kind, const QList<Failure>& failure, quint64 files, quint64 folders,
                 const QString& mounts, const QString& unreadable)
{
    static const char* const kinds[] = {"file", "folder", "link"};
    static const char* const failures[] = {"file", "folder", "invalid"};
    return QStringLiteral("%1, fails: %2, %3 files, %4 folders, mounts [%5], unreadable [%6]")
        .arg(QLatin1String(kinds[int(kind)]))
        .arg(failure.isEmpty() ? QStringLiteral("no") : QLatin1String(failures[int(failure.first())]))
        .arg(files)
        .arg(folders == anyCount ? QStringLiteral("some") : QString::number(folders))
        .arg(mounts, unreadable);
}

QString describe(const Survey& survey, bool countFolders = true)
{
    return describe(survey.kind, survey.failure ? QList<Failure>{*survey.failure} : QList<Failure>{},
                    survey.files, countFolders ? survey.folders : anyCount, sortedList(survey.mounts),
                    sortedList(survey.unreadable));
}

// For a child in a private mount namespace: binds `source` on `target`, or says why it cannot.
QString bindMount(const QString& source, const QString& target)
{
    if (const QString failed = fixture::enterPrivateMountNamespace(); !failed.isEmpty())
        return failed;
    if (::mount(fixture::bytes(source).constData(), fixture::bytes(target).constData(), nullptr, MS_BIND,
                nullptr) != 0)
        return QStringLiteral("SKIP: bind mount refused (%1)").arg(QString::fromLocal8Bit(strerror(errno)));
    return {};
}

// Kind, mode, owner, size, mtime and link target of every entry under a path, links not followed,
// and the space each takes.
struct Entry
{
    std::string text;
    std::uint64_t space = 0;
    ino_t inode = 0;
    bool unreadInside = false; // a folder the snapshot could not list
    bool operator==(const Entry& other) const { return text == other.text; }
};
using Snapshot = std::map<std::string, Entry>;

void snapshot(const std::string& path, Snapshot& into)
{
    struct stat status
    {
    };
    if (::lstat(path.c_str(), &status) != 0) {
        into[path] = {"unreadable"};
        return;
    }
    std::string target;
    if (S_ISLNK(status.st_mode)) {
        char buffer[4096];
        const ssize_t length = ::readlink(path.c_str(), buffer, sizeof buffer);
        target.assign(buffer, length > 0 ? std::size_t(length) : 0);
    }
    into[path] = {std::to_string(status.st_mode) + ' ' + std::to_string(status.st_uid) + ':' +
                      std::to_string(status.st_gid) + ' ' + std::to_string(status.st_size) + ' ' +
                      std::to_string(status.st_mtim.tv_sec) + '.' + std::to_string(status.st_mtim.tv_nsec) +
                      " -> " + target,
                  std::uint64_t(status.st_blocks) * 512, status.st_ino};
    if (!S_ISDIR(status.st_mode))
        return;
    DIR* dir = ::opendir(path.c_str());
    if (!dir) {
        into[path].unreadInside = true;
        return;
    }
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name(entry->d_name);
        if (name != "." && name != "..")
            snapshot(path + '/' + name, into);
    }
    ::closedir(dir);
}

// The ctime of every entry under a path, which no snapshot of modes shows: a mode widened and
// given back leaves it changed.
std::map<std::string, std::string> changeTimesUnder(const std::string& root)
{
    std::map<std::string, std::string> times;
    Snapshot entries;
    snapshot(root, entries);
    for (const auto& [path, entry] : entries) {
        struct stat status
        {
        };
        if (::lstat(path.c_str(), &status) == 0)
            times[path] =
                std::to_string(status.st_ctim.tv_sec) + '.' + std::to_string(status.st_ctim.tv_nsec);
    }
    return times;
}

// The space of the entries a run removed: a file still linked from somewhere kept frees nothing.
std::uint64_t spaceFreed(const Snapshot& before, const Snapshot& after)
{
    std::set<ino_t> kept;
    for (const auto& [path, entry] : after)
        kept.insert(entry.inode);
    std::set<ino_t> counted;
    std::uint64_t freed = 0;
    for (const auto& [path, entry] : before) {
        if (!after.contains(path) && !kept.contains(entry.inode) && counted.insert(entry.inode).second)
            freed += entry.space;
    }
    return freed;
}

// The allocated space of the named entries under root.
std::uint64_t spaceOf(const QString& root, const QStringList& entries)
{
    std::uint64_t space = 0;
    for (const QString& entry : entries) {
        struct stat status
        {
        };
        if (::lstat(fixture::bytes(root + u'/' + entry).constData(), &status) == 0)
            space += std::uint64_t(status.st_blocks) * 512;
    }
    return space;
}

// What the dry run and the run are compared on, for one line.
QString counts(const Survey& line)
{
    static const char* const failures[] = {"file", "folder", "invalid"};
    return QStringLiteral("fails: %1 (errno %2) at [%3], %4 files, %5 folders, mounts [%6], unreadable [%7]")
        .arg(line.failure ? QLatin1String(failures[int(*line.failure)]) : QLatin1String("no"))
        .arg(line.error)
        .arg(QString::fromStdString(line.stays))
        .arg(line.files)
        .arg(line.folders)
        .arg(sortedList(line.mounts), sortedList(line.unreadable));
}

// For a child running as root: empty when it now acts as nobody, and can come back with restoreRoot.
QString actAsNobody()
{
    if (::setgroups(0, nullptr) != 0 || ::setegid(fixture::nobody) != 0 || ::seteuid(fixture::nobody) != 0)
        return QStringLiteral("SKIP: cannot act as an unprivileged user (%1)")
            .arg(QString::fromLocal8Bit(strerror(errno)));
    return {};
}

bool restoreRoot()
{
    return ::seteuid(0) == 0 && ::setegid(0) == 0;
}

const QStringList outside{QStringLiteral("outside/"), QStringLiteral("outside/canary"),
                          QStringLiteral("outside/sub/")};

} // namespace

class TestDryRun : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void surveyOfOneLine_data();
    void surveyOfOneLine();
    void dryRunChangesNothing();
    void foreseesTheRun_data();
    void foreseesTheRun();
    void deepTreeBeyondPathMaxAndDescriptorLimit_data();
    void deepTreeBeyondPathMaxAndDescriptorLimit();
    void listTakenAsTheRunTakesIt();
    void numbersTheSpanishWay_data();
    void numbersTheSpanishWay();
    void namesCannotForgeOutput_data();
    void namesCannotForgeOutput();
};

void TestDryRun::surveyOfOneLine_data()
{
    QTest::addColumn<QString>("line"); // relative to the scratch folder unless it starts with "/"
    QTest::addColumn<bool>("asNobody");
    QTest::addColumn<bool>("withMount"); // outside bound on tree/sub/mnt in a private namespace
    QTest::addColumn<Survey::Kind>("kind");
    QTest::addColumn<QList<Failure>>("failure");
    QTest::addColumn<quint64>("files");
    QTest::addColumn<quint64>("folders");
    QTest::addColumn<QString>("mounts");
    QTest::addColumn<QString>("unreadable");

    using K = Survey::Kind;
    const QList<Failure> none;
    const QList<Failure> invalid{Failure::InvalidPath};
    const QList<Failure> folder{Failure::Folder};
    QTest::newRow("file") << u"file"_s << false << false << K::File << none << 1ULL << 0ULL << QString()
                          << QString();
    // a, b, c and a link; the tree, sub, deeper, empty and mnt.
    QTest::newRow("folder tree") << u"tree"_s << false << false << K::Folder << none << 4ULL << 5ULL
                                 << QString() << QString();
    // The file pass removes every file; the folder pass stops at the mount.
    QTest::newRow("folder tree holding a mount")
        << u"tree"_s << false << true << K::Folder << folder << 4ULL << anyCount << u"sub/mnt"_s << QString();
    QTest::newRow("listed mount point") << u"tree/sub/mnt"_s << false << true << K::Folder << folder << 0ULL
                                        << 0ULL << QString() << QString();
    QTest::newRow("listed link to a file")
        << u"link-file"_s << false << false << K::Link << none << 1ULL << 0ULL << QString() << QString();
    QTest::newRow("listed link to a folder")
        << u"link-folder"_s << false << false << K::Link << none << 1ULL << 0ULL << QString() << QString();
    QTest::newRow("listed link to a folder, trailing slash")
        << u"link-folder/"_s << false << false << K::Link << none << 1ULL << 0ULL << QString() << QString();
    QTest::newRow("listed link to a file, trailing slash")
        << u"link-file/"_s << false << false << K::File << invalid << 0ULL << 0ULL << QString() << QString();
    // A run removes the link itself, whether or not what it leads to is there.
    QTest::newRow("dangling link") << u"dangling"_s << false << false << K::Link << none << 1ULL << 0ULL
                                   << QString() << QString();
    QTest::newRow("file, trailing slash")
        << u"file/"_s << false << false << K::File << invalid << 0ULL << 0ULL << QString() << QString();
    // As rm refuses them: such a line would name the folder it is read from or the one above.
    QTest::newRow("\"..\" as the last component is refused")
        << u"tree/sub/deeper/.."_s << false << false << K::Folder << folder << 0ULL << 0ULL << QString()
        << QString();
    QTest::newRow("\".\" as the last component is refused")
        << u"tree/."_s << false << false << K::Folder << folder << 0ULL << 0ULL << QString() << QString();
    QTest::newRow("\"..\" before the last component is followed by name")
        << u"tree/sub/deeper/../../a"_s << false << false << K::File << none << 1ULL << 0ULL << QString()
        << QString();
    QTest::newRow("missing path") << u"missing"_s << false << false << K::File << invalid << 0ULL << 0ULL
                                  << QString() << QString();
    QTest::newRow("root") << u"/"_s << false << false << K::Folder << folder << 0ULL << 0ULL << QString()
                          << QString();
    QTest::newRow("root through \"..\"")
        << u"/tmp/../.."_s << false << false << K::Folder << folder << 0ULL << 0ULL << QString() << QString();
    // The run grants its owner what deletion needs, so the dry run sees inside as the run does: f, x,
    // y and z; part, closed, wx, noexec and inner.
    QTest::newRow("unreadable folders inside, as their owner")
        << u"part"_s << true << false << K::Folder << none << 4ULL << 5ULL << QString() << QString();
    QTest::newRow("unreadable listed folder, as its owner")
        << u"part/closed"_s << true << false << K::Folder << none << 1ULL << 1ULL << QString() << QString();
}

void TestDryRun::surveyOfOneLine()
{
    QFETCH(QString, line);
    QFETCH(bool, asNobody);
    QFETCH(bool, withMount);
    QFETCH(Survey::Kind, kind);
    QFETCH(QList<Failure>, failure);
    QFETCH(quint64, files);
    QFETCH(quint64, folders);
    QFETCH(QString, mounts);
    QFETCH(QString, unreadable);

    QTemporaryDir scratch;
    QVERIFY(scratch.isValid());
    // Its closed folders are beyond the temporary folder's own removal when not run as root.
    const auto remove = qScopeGuard([&scratch] { DeletionEngine().deletePath(bytesOf(scratch.path())); });
    QVERIFY(
        fixture::build(scratch.path(), outside + QStringList{QStringLiteral("file"),
                                                             QStringLiteral("tree/"),
                                                             QStringLiteral("tree/a"),
                                                             QStringLiteral("tree/sub/"),
                                                             QStringLiteral("tree/sub/b"),
                                                             QStringLiteral("tree/sub/deeper/"),
                                                             QStringLiteral("tree/sub/deeper/c"),
                                                             QStringLiteral("tree/sub/mnt/"),
                                                             QStringLiteral("tree/empty/"),
                                                             QStringLiteral("tree/link -> ../outside"),
                                                             QStringLiteral("link-file -> outside/canary"),
                                                             QStringLiteral("link-folder -> outside"),
                                                             QStringLiteral("dangling -> outside/gone"),
                                                             QStringLiteral("part/"),
                                                             QStringLiteral("part/f"),
                                                             QStringLiteral("0000 part/closed/"),
                                                             QStringLiteral("part/closed/x"),
                                                             QStringLiteral("0300 part/wx/"),
                                                             QStringLiteral("part/wx/y"),
                                                             QStringLiteral("0600 part/noexec/"),
                                                             QStringLiteral("part/noexec/z"),
                                                             QStringLiteral("part/noexec/inner/")}));
    // Root hands the tree to nobody, who then surveys it as its owner; any other user owns it already.
    const bool asRoot = ::geteuid() == 0;
    if (asRoot)
        QVERIFY(fixture::giveToNobody(scratch.path()));
    const QStringList before = fixture::entriesUnder(scratch.path());
    const std::string listed = bytesOf(line.startsWith(u'/') ? line : scratch.filePath(line));
    const QString expected = describe(kind, failure, files, folders, mounts, unreadable);

    DQ_VERIFY_IN_CHILD([&]() -> QString {
        if (withMount) {
            if (const QString failed = bindMount(scratch.filePath(QStringLiteral("outside")),
                                                 scratch.filePath(QStringLiteral("tree/sub/mnt")));
                !failed.isEmpty())
                return failed;
        }
        if (asNobody && asRoot) {
            if (const QString failed = fixture::becomeNobody(); !failed.isEmpty())
                return failed;
        }
        DeletionEngine engine;
        const QString got = describe(engine.survey(listed), folders != anyCount);
        return got == expected ? QString() : QStringLiteral("got %1\nexpected %2").arg(got, expected);
    });
    QCOMPARE(fixture::entriesUnder(scratch.path()), before);
}

void TestDryRun::dryRunChangesNothing()
{
    DQ_NEEDS_ROOT("giving the tree to uid 65534, surveying as that user and as root, and a bind mount");
    QTemporaryDir scratch;
    QVERIFY(scratch.isValid());
    QVERIFY(fixture::build(
        scratch.path(),
        outside + QStringList{QStringLiteral("tree/"), QStringLiteral("0444 tree/read-only"),
                              QStringLiteral("tree/link-out -> ../outside"),
                              QStringLiteral("tree/dangling -> nowhere"), QStringLiteral("0000 tree/closed/"),
                              QStringLiteral("tree/closed/x"), QStringLiteral("0600 tree/noexec/"),
                              QStringLiteral("tree/noexec/z"), QStringLiteral("0300 tree/wx/"),
                              QStringLiteral("tree/wx/y"), QStringLiteral("0500 tree/ro/"),
                              QStringLiteral("tree/ro/inner"), QStringLiteral("tree/mnt/"),
                              QStringLiteral("tree/odd/"), QStringLiteral("link-top -> tree")}));
    QVERIFY(fixture::giveToNobody(scratch.path()));
    // Names as bytes, made here since the layout's lines are text: none of them is valid UTF-8 text
    // for every reader, and some look like options.
    const std::string odd = bytesOf(scratch.filePath(QStringLiteral("tree/odd")));
    // Names that are not text are beyond the temporary folder's own removal.
    const auto remove = qScopeGuard([&odd] { DeletionEngine().deletePath(odd); });
    const std::vector<std::string> oddNames{"bad-\xff\xfe", "line\nbreak",   "-rf",
                                            "--dry-run",    " spaced name ", "tab\tname"};
    for (const std::string& name : oddNames) {
        const std::string folder = odd + '/' + name;
        QVERIFY(::mkdir(folder.c_str(), 0700) == 0);
        const int fd = ::open((folder + '/' + name).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        QVERIFY(fd >= 0);
        ::close(fd);
        QVERIFY(::symlink(name.c_str(), (folder + "/link " + name).c_str()) == 0);
        for (const std::string& entry : {folder, folder + '/' + name, folder + "/link " + name})
            QVERIFY(::lchown(entry.c_str(), fixture::nobody, fixture::nobody) == 0);
    }

    std::vector<std::string> lines;
    for (const char* line : {"tree", "link-top", "link-top/", "tree/mnt", "tree/closed", "tree/link-out",
                             "tree/dangling", "outside/../tree/ro", "missing"})
        lines.push_back(bytesOf(scratch.filePath(QLatin1String(line))));
    lines.emplace_back("/");
    lines.front() = "  " + lines.front() + "\t";
    for (const std::string& name : oddNames)
        lines.push_back(odd + '/' + name + '/' + name);
    const std::string root = bytesOf(scratch.path());

    DQ_VERIFY_IN_CHILD([&]() -> QString {
        if (const QString failed = bindMount(scratch.filePath(QStringLiteral("outside")),
                                             scratch.filePath(QStringLiteral("tree/mnt")));
            !failed.isEmpty())
            return failed;
        Snapshot before;
        snapshot(root, before);
        // As the owner, whom a run would grant what it lacks, and as root, who lacks nothing.
        if (const QString failed = actAsNobody(); !failed.isEmpty())
            return failed;
        DeletionEngine asOwner;
        Survey tree;
        const DeletionEngine::SurveyTotals totals =
            asOwner.surveyPaths(lines, [&](const Survey& survey, std::size_t i) {
                if (i == 0)
                    tree = survey;
            });
        if (!restoreRoot())
            return QStringLiteral("cannot act as root again");
        DeletionEngine asRoot;
        asRoot.surveyPaths(lines, {});
        Snapshot after;
        snapshot(root, after);

        if (before.size() < 30 || before != after) {
            for (const auto& [path, entry] : before) {
                const auto found = after.find(path);
                const std::string now = found == after.end() ? "gone" : found->second.text;
                if (now != entry.text)
                    return QStringLiteral("%1 changed: %2 became %3")
                        .arg(QString::fromStdString(path), QString::fromStdString(entry.text),
                             QString::fromStdString(now));
            }
            return QStringLiteral("%1 entries before, %2 after").arg(before.size()).arg(after.size());
        }
        // The survey looked where it could change things: through the mount, and into the folders
        // its owner cannot read, which it widened for the moment it looked and gave back.
        if (totals.lines != int(lines.size()) || tree.mounts != std::vector<std::string>{"mnt"} ||
            !tree.unreadable.empty() || tree.files < 4 || tree.failure != Failure::Folder)
            return QStringLiteral("the survey did not see the tree: ") + describe(tree);
        return {};
    });
}

void TestDryRun::foreseesTheRun_data()
{
    QTest::addColumn<QStringList>("layout"); // built in each copy; "+i" and "+a" need root
    // Entries of the layout left to root, another user; as root (unprivileged false), given to nobody.
    QTest::addColumn<QStringList>("theirs");
    QTest::addColumn<QString>("mount");     // "source on target": bound in each copy, needs root
    QTest::addColumn<QStringList>("lines"); // relative to the copy
    QTest::addColumn<bool>("unprivileged"); // run as nobody when root, else as the user running
    QTest::addColumn<bool>("threaded");     // the run lets threads remove any tree its plan finds removable

    // Every row twice: against the ordered walk, and against threads taking even the smallest tree.
    const auto row = [](const char* name, const QStringList& layout, const QStringList& theirs,
                        const QString& mount, const QStringList& lines, bool unprivileged) {
        for (const bool threaded : {false, true})
            QTest::addRow("%s / %s", name, threaded ? "threads" : "one thread")
                << layout << theirs << mount << lines << unprivileged << threaded;
    };
    const QStringList none;
    row("own mode-000 and 0311 folders",
        QStringList{u"tree/"_s, u"tree/f"_s, u"0000 tree/m0/"_s, u"tree/m0/x"_s, u"0311 tree/r311/"_s,
                    u"tree/r311/y"_s, u"tree/r311/inner/"_s},
        none, QString(), QStringList{u"tree"_s}, true);
    // Readable, so the plan finds them removable once widened, and threads take them.
    row("own read-only folders",
        QStringList{u"0500 tree/"_s, u"tree/a"_s, u"0555 tree/sub/"_s, u"tree/sub/b"_s,
                    u"0500 tree/sub/deeper/"_s, u"tree/sub/deeper/c"_s, u"tree/fifo |"_s},
        none, QString(), QStringList{u"tree"_s}, true);
    row("own listed mode-000 folder", QStringList{u"0000 closed/"_s, u"closed/x"_s, u"closed/sub/"_s}, none,
        QString(), QStringList{u"closed"_s}, true);
    row("duplicate lines", QStringList{u"file"_s, u"tree/"_s, u"tree/a"_s}, none, QString(),
        QStringList{u"file"_s, u"tree"_s, u"file"_s, u"tree"_s}, true);
    row("a folder, then a path inside it",
        QStringList{u"tree/"_s, u"tree/sub/"_s, u"tree/sub/b"_s, u"tree/link -> sub"_s}, none, QString(),
        QStringList{u"tree"_s, u"tree/sub/b"_s, u"tree/link/b"_s, u"tree/sub"_s}, true);
    row("another user's file in a sticky folder",
        QStringList{u"01777 shared/"_s, u"shared/mine"_s, u"shared/theirs"_s, u"shared/zmine"_s},
        QStringList{u"shared"_s, u"shared/theirs"_s}, QString(),
        QStringList{u"shared/mine"_s, u"shared/theirs"_s, u"shared/zmine"_s}, true);
    row("another user's folder inside",
        QStringList{u"tree/"_s, u"tree/a"_s, u"tree/theirs/"_s, u"tree/theirs/z"_s, u"tree/z"_s},
        QStringList{u"tree/theirs"_s, u"tree/theirs/z"_s}, QString(), QStringList{u"tree"_s, u"tree/a"_s},
        true);
    row("an unwritable parent",
        QStringList{u"parent/"_s, u"parent/tree/"_s, u"parent/tree/a"_s, u"parent/tree/sub/"_s,
                    u"parent/file"_s},
        QStringList{u"parent"_s}, QString(), QStringList{u"parent/tree"_s, u"parent/file"_s}, true);
    row("a line an earlier failing line partly removed",
        QStringList{u"tree/"_s, u"tree/a"_s, u"tree/sub/"_s, u"tree/sub/b"_s, u"tree/theirs/"_s,
                    u"tree/theirs/x"_s, u"tree/z"_s},
        QStringList{u"tree/theirs"_s, u"tree/theirs/x"_s}, QString(),
        QStringList{u"tree"_s, u"tree/sub"_s, u"tree/a"_s, u"tree/z"_s, u"tree/theirs"_s}, true);
    row("an immutable file",
        QStringList{u"tree/"_s, u"tree/a"_s, u"+i tree/stays"_s, u"tree/z"_s, u"tree/sub/"_s}, none,
        QString(), QStringList{u"tree"_s, u"tree/a"_s}, false);
    row("an immutable folder", QStringList{u"tree/"_s, u"tree/a"_s, u"+i tree/locked/"_s, u"tree/locked/x"_s},
        none, QString(), QStringList{u"tree"_s, u"tree/a"_s}, false);
    row("an append-only file",
        QStringList{u"tree/"_s, u"tree/a"_s, u"+a tree/log"_s, u"tree/sub/"_s, u"tree/sub/b"_s}, none,
        QString(), QStringList{u"tree"_s}, false);
    row("a mount inside",
        QStringList{u"outside/"_s, u"outside/keep"_s, u"tree/"_s, u"tree/a"_s, u"tree/mnt/"_s, u"tree/sub/"_s,
                    u"tree/sub/b"_s},
        none, u"outside on tree/mnt"_s, QStringList{u"tree"_s, u"tree/sub"_s}, false);
    // Root reads and searches every folder as it is: the dry run grants nothing, and changes no ctime.
    row("as root, another user's mode-000 folders",
        QStringList{u"tree/"_s, u"tree/f"_s, u"0000 tree/m0/"_s, u"tree/m0/x"_s, u"0000 tree/m0/inner/"_s,
                    u"0311 tree/r311/"_s, u"tree/r311/y"_s},
        QStringList{u"tree"_s, u"tree/f"_s, u"tree/m0"_s, u"tree/m0/x"_s, u"tree/m0/inner"_s, u"tree/r311"_s,
                    u"tree/r311/y"_s},
        QString(), QStringList{u"tree"_s}, false);
    row("hard links, one left outside", QStringList{u"tree/"_s, u"tree/a"_s, u"tree/sub/"_s, u"kept"_s}, none,
        QString(), QStringList{u"tree"_s}, true);

    // Folders of files in folders of files, so that threads take folders side by side.
    QStringList wide{u"tree/"_s};
    for (int i = 0; i < 4; ++i) {
        const QString folder = u"tree/d%1/"_s.arg(i);
        wide << folder << folder + u"f0"_s << folder + u"f1"_s << folder + u"f2"_s;
        for (int j = 0; j < 2; ++j) {
            const QString sub = folder + u"s%1/"_s.arg(j);
            wide << sub << sub + u"f0"_s << sub + u"f1"_s << sub + u"f2"_s << sub + u"deeper/"_s
                 << sub + u"deeper/f0"_s << sub + u"deeper/f1"_s;
        }
    }
    row("a wide tree", wide, none, QString(), QStringList{u"tree"_s}, true);
    QStringList locked = wide;
    locked.replace(locked.indexOf(u"tree/d2/s1/deeper/f0"_s), u"+i tree/d2/s1/deeper/f0"_s);
    row("a wide tree, one file deep inside immutable", locked, none, QString(), QStringList{u"tree"_s},
        false);
}

// The dry run on one copy of a fixture and the run on an identical copy: per line the same failure
// and the same counts, the space the dry run said freed is what the run freed, and the dry run's
// copy is as it was.
void TestDryRun::foreseesTheRun()
{
    QFETCH(QStringList, layout);
    QFETCH(QStringList, theirs);
    QFETCH(QString, mount);
    QFETCH(QStringList, lines);
    QFETCH(bool, unprivileged);
    QFETCH(bool, threaded);
    const bool root = ::geteuid() == 0;
    if (!theirs.isEmpty() && !root)
        QSKIP("needs root: entries of another user");
    if (!mount.isEmpty() && !root)
        QSKIP("needs root: a bind mount in a private mount namespace");

    QTemporaryDir scratch;
    QVERIFY(scratch.isValid());
    // What the dry run leaves, a mode-000 folder among it, is beyond the temporary folder's own removal.
    const auto remove = qScopeGuard([&scratch] { DeletionEngine().deletePath(bytesOf(scratch.path())); });
    fixture::Immutable locks;
    QList<std::string> copies;
    for (const QString& name : {u"foreseen"_s, u"run"_s}) {
        const QString copy = scratch.filePath(name);
        QVERIFY(QDir().mkdir(copy));
        DQ_BUILD_LOCKED(locks, copy, layout, nullptr);
        // A second link to a file of the tree, kept outside it: the file's space is not freed.
        if (layout.contains(u"kept"_s)) {
            QVERIFY(QFile::remove(copy + u"/kept"_s));
            QVERIFY(::link(fixture::bytes(copy + u"/tree/a"_s).constData(),
                           fixture::bytes(copy + u"/kept"_s).constData()) == 0);
        }
        copies.append(bytesOf(copy));
    }
    if (root && unprivileged) {
        QVERIFY(fixture::giveToNobody(scratch.path()));
        for (const std::string& copy : copies) {
            for (const QString& entry : theirs)
                QVERIFY(::lchown((copy + '/' + entry.toStdString()).c_str(), 0, 0) == 0);
        }
    } else if (root) {
        for (const std::string& copy : copies) {
            for (const QString& entry : theirs)
                QVERIFY(::lchown((copy + '/' + entry.toStdString()).c_str(), fixture::nobody,
                                 fixture::nobody) == 0);
        }
    }
    std::vector<std::string> foreseenLines;
    std::vector<std::string> doneLines;
    for (const QString& line : lines) {
        foreseenLines.push_back(copies[0] + '/' + line.toStdString());
        doneLines.push_back(copies[1] + '/' + line.toStdString());
    }

    const auto work = [&]() -> QString {
        if (!mount.isEmpty()) {
            const QStringList parts = mount.split(u" on "_s);
            for (const std::string& copy : copies) {
                const QString at = QString::fromStdString(copy);
                if (const QString failed = bindMount(at + u'/' + parts[0], at + u'/' + parts[1]);
                    !failed.isEmpty())
                    return failed;
            }
        }
        Snapshot foreseenBefore;
        Snapshot runBefore;
        snapshot(copies[0], foreseenBefore);
        const std::map<std::string, std::string> changesBefore = changeTimesUnder(copies[0]);
        snapshot(copies[1], runBefore);
        if (root && unprivileged) {
            if (const QString failed = actAsNobody(); !failed.isEmpty())
                return failed;
        }
        using Results = std::map<std::size_t, Survey>;
        Results foreseen;
        Results done;
        DeletionEngine().surveyPaths(foreseenLines,
                                     [&](const Survey& line, std::size_t i) { foreseen[i] = line; });
        DeletionEngine run;
        run.setJobs(threaded ? 4 : 1);
        if (threaded)
            run.setThreadedFrom(1);
        run.runLines(doneLines, DeletionEngine::Mode::Delete,
                     [&](const Survey& line, std::size_t i) { done[i] = line; });
        if (root && unprivileged && !restoreRoot())
            return QStringLiteral("cannot act as root again");
        Snapshot foreseenAfter;
        Snapshot runAfter;
        snapshot(copies[0], foreseenAfter);
        snapshot(copies[1], runAfter);

        if (foreseenAfter != foreseenBefore)
            return QStringLiteral("the dry run changed its copy");
        // A dry run that needs no grant writes nothing at all: root's changes not even a ctime.
        if (root && !unprivileged && changeTimesUnder(copies[0]) != changesBefore)
            return QStringLiteral("the dry run as root changed a ctime in its copy");
        QStringList wrong;
        for (std::size_t i = 0; i < std::size_t(lines.size()); ++i) {
            const QString dry = counts(foreseen.at(i));
            const QString real = counts(done.at(i));
            if (dry != real)
                wrong.append(
                    QStringLiteral("line %1: foreseen %2, the run %3").arg(lines[qsizetype(i)], dry, real));
        }
        std::uint64_t foreseenSpace = 0;
        for (const auto& [i, line] : foreseen)
            foreseenSpace += line.bytes;
        // An ordinary user cannot list a folder of their own with mode 000, so only root's snapshot
        // sees all the space a run frees.
        const bool seenWhole = std::none_of(runBefore.begin(), runBefore.end(),
                                            [](const auto& entry) { return entry.second.unreadInside; });
        const std::uint64_t freed = spaceFreed(runBefore, runAfter);
        if (seenWhole && foreseenSpace != freed)
            wrong.append(QStringLiteral("%1 bytes foreseen freed, %2 freed").arg(foreseenSpace).arg(freed));
        if (runAfter == runBefore && foreseen.at(0).failure)
            wrong.append(QStringLiteral("nothing to compare: the run removed nothing"));
        return wrong.join(u'\n');
    };
    DQ_VERIFY_IN_CHILD(work);
}

void TestDryRun::deepTreeBeyondPathMaxAndDescriptorLimit_data()
{
    QTest::addColumn<int>("depth");
    QTest::addColumn<int>("fileEvery");
    QTest::addColumn<int>("limit");
    // About 61,000 bytes of path and more folders than descriptors.
    QTest::newRow("beyond PATH_MAX") << 1500 << 97 << 256;
    QTest::newRow("ulimit -n 8") << 20 << 3 << 8;
}

void TestDryRun::deepTreeBeyondPathMaxAndDescriptorLimit()
{
    QFETCH(int, depth);
    QFETCH(int, fileEvery);
    QFETCH(int, limit);
    QTemporaryDir scratch;
    QVERIFY(scratch.isValid());
    QVERIFY(fixture::build(scratch.path(), {QStringLiteral("tree/")}));
    QVERIFY(fixture::buildChain(scratch.filePath(QStringLiteral("tree")), depth, fileEvery));
    // Each level with work holds a file and a side folder with a file of its own.
    const quint64 levelsWithWork = quint64((depth + fileEvery - 1) / fileEvery);
    const QString expected = describe(Survey::Kind::Folder, {}, 2 * levelsWithWork,
                                      1 + quint64(depth) + levelsWithWork, QString(), QString());
    const std::string tree = bytesOf(scratch.filePath(QStringLiteral("tree")));
    // Too deep for the temporary folder's own removal.
    const auto remove = qScopeGuard([&tree] { DeletionEngine().deletePath(tree); });

    DQ_VERIFY_IN_CHILD([&]() -> QString {
        if (!fixture::limitDescriptors(rlim_t(limit)))
            return QStringLiteral("cannot lower the descriptor limit");
        const int descriptors = fixture::openDescriptors();
        DeletionEngine engine;
        const QString got = describe(engine.survey(tree));
        if (got != expected)
            return QStringLiteral("got %1\nexpected %2").arg(got, expected);
        if (fixture::openDescriptors() != descriptors)
            return QStringLiteral("descriptors left open");
        return {};
    });
}

void TestDryRun::listTakenAsTheRunTakesIt()
{
    QTemporaryDir scratch;
    QVERIFY(scratch.isValid());
    QVERIFY(fixture::build(scratch.path(),
                           {QStringLiteral("file"), QStringLiteral("tree/"), QStringLiteral("tree/a"),
                            QStringLiteral("tree/sub/"), QStringLiteral("tree/sub/b")}));
    const std::vector<std::string> lines{" \t" + bytesOf(scratch.filePath(QStringLiteral("file"))) + "\r\n",
                                         "",
                                         " \t ",
                                         bytesOf(scratch.filePath(QStringLiteral("missing"))),
                                         bytesOf(scratch.filePath(QStringLiteral("tree"))),
                                         bytesOf(scratch.filePath(QStringLiteral("file")))};
    DeletionEngine engine;
    QList<int> seen;
    std::uint64_t examinedAtStop = 0;
    const DeletionEngine::SurveyTotals totals = engine.surveyPaths(lines, [&](const Survey&, std::size_t i) {
        seen.append(int(i));
        // A stop asked while a line is reported ends the survey before the next one.
        if (i == 4) {
            examinedAtStop = engine.removedSoFar();
            engine.requestStop();
        }
    });
    QCOMPARE(seen, (QList<int>{0, 3, 4}));
    QVERIFY(totals.stopped);
    QCOMPARE(totals.lines, 3);
    QCOMPARE(totals.failing, 1);
    QCOMPARE(totals.files, std::uint64_t(3));
    QCOMPARE(totals.folders, std::uint64_t(2));
    QCOMPARE(totals.bytes,
             spaceOf(scratch.path(), {u"file"_s, u"tree"_s, u"tree/a"_s, u"tree/sub"_s, u"tree/sub/b"_s}));
    QCOMPARE(examinedAtStop, std::uint64_t(5));
    QCOMPARE(engine.lineInHand(), std::size_t(4));
    // A folder's walk looks at the stop too, and says its counts stop short.
    QVERIFY(engine.survey(lines[4]).stopped);
}

void TestDryRun::numbersTheSpanishWay_data()
{
    QTest::addColumn<QString>("systemLocale"); // what LANG would give
    QTest::newRow("C") << u"C"_s;
    QTest::newRow("English") << u"en_US"_s;
    QTest::newRow("Arabic digits") << u"ar_EG"_s;
    QTest::newRow("Hindi") << u"hi_IN"_s;
    QTest::newRow("Spanish") << u"es_ES"_s;
}

void TestDryRun::numbersTheSpanishWay()
{
    QFETCH(QString, systemLocale);
    const QLocale previous;
    QLocale::setDefault(QLocale(systemLocale));
    const auto restore = qScopeGuard([&previous] { QLocale::setDefault(previous); });
    QCOMPARE(RunWording::number(600000), u"600.000"_s);
    QCOMPARE(RunWording::number(12345), u"12.345"_s);
    QCOMPARE(RunWording::spaceText(609843), u"595,55 KiB"_s);
    // The progress window's counts too, which are read while the numbers grow.
    QCOMPARE(RunWording::progressCount(RunWording::Activity::Deleting, 200000),
             u"Archivos y carpetas borrados: 200.000"_s);
    QCOMPARE(RunWording::progressCount(RunWording::Activity::Foreseeing, 12345),
             u"Archivos y carpetas examinados: 12.345"_s);
    DeletionEngine::SurveyTotals totals;
    totals.lines = 1;
    totals.files = 600000;
    totals.folders = 1;
    totals.bytes = 609843;
    QCOMPARE(
        RunWording::surveyTotalsMessage(totals),
        u"Total: 1 ruta, 0 con error; se borrarían 600.000 archivos, 1 carpeta; espacio liberado: 595,55 KiB"_s);
}

void TestDryRun::namesCannotForgeOutput_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("quoted"); // for the command line
    QTest::addColumn<QString>("oneRow"); // for the preview's cells
    QTest::newRow("plain, spaces and accents kept")
        << u"/tmp/mi carpeta/año"_s << u"/tmp/mi carpeta/año"_s << u"/tmp/mi carpeta/año"_s;
    QTest::newRow("a new line and a forged totals line")
        << u"x\nTotal: 0 rutas"_s << u"'x'$'\\n''Total: 0 rutas'"_s << u"x\u240ATotal: 0 rutas"_s;
    QTest::newRow("a terminal title sequence")
        << u"a\x1b]0;PWNED\x07"_s << u"'a'$'\\033'']0;PWNED'$'\\a'"_s << u"a\u241B]0;PWNED\u2407"_s;
    QTest::newRow("a byte that is not UTF-8")
        << textFromBytes("caf\xe9") << u"'caf'$'\\351'"_s << u"caf\uFFFD"_s;
    QTest::newRow("a C1 control") << u"a\u009bb"_s << u"'a'$'\\302\\233''b'"_s << u"a\uFFFDb"_s;
    QTest::newRow("a quote, so a quoted name cannot be typed as a plain one")
        << u"it's"_s << u"'it'\\''s'"_s << u"it's"_s;
    QTest::newRow("a character beyond the first plane")
        << u"a\U0001F600"_s << u"a\U0001F600"_s << u"a\U0001F600"_s;
}

void TestDryRun::namesCannotForgeOutput()
{
    QFETCH(QString, name);
    QFETCH(QString, quoted);
    QFETCH(QString, oneRow);
    QCOMPARE(RunWording::shownName(name, RunWording::Names::Quoted), quoted);
    QCOMPARE(RunWording::shownName(name, RunWording::Names::OneRow), oneRow);
    // The box shows what the user typed, as it always has.
    QCOMPARE(RunWording::shownName(name, RunWording::Names::AsTyped), name);
}

QTEST_GUILESS_MAIN(TestDryRun)
#include "tst_dryrun.moc"
