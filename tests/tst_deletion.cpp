// The deletion engine on its own: links, mount points, the file system's root, races, deep trees,
// byte names, the order in which a failure stops a folder, and the owner-only permission grant.
#include "core/deletion/DeletionEngine.h"
#include "core/deletion/RunWording.h"
#include "core/deletion/internal/ListedPath.h"
#include "tests/support/DeletionFixture.h"
#include "tests/support/FaultyCalls.h"

#include <QFileInfo>
#include <QMap>
#include <QTemporaryDir>
#include <QTest>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <new>
#include <pwd.h>
#include <sched.h>
#include <stdio.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <thread>

using Failure = DeletionEngine::Failure;
Q_DECLARE_METATYPE(DeletionEngine::Failure)

namespace {

// How the runs of one pass of the tests remove a listed folder. The threaded pass lets any tree a
// plan finds removable go to threads, however small, so the small fixtures take that way too.
struct Walk
{
    const char* name;
    unsigned jobs;
    std::uint64_t threadedFrom;
};
constexpr Walk orderedWalk{"the ordered walk, one thread", 1, 4096};
constexpr Walk threadedWalk{"threads wherever the plan allows, four of them", 4, 1};
Walk walkInUse = orderedWalk;

void takeWalkInUse(DeletionEngine& engine)
{
    engine.setJobs(walkInUse.jobs);
    engine.setThreadedFrom(walkInUse.threadedFrom);
}

bool threadedPass()
{
    return walkInUse.jobs > 1;
}

struct Run
{
    DeletionEngine::Summary summary;
    QList<Failure> failures;
};

std::vector<std::string> pathsOf(const QStringList& lines)
{
    std::vector<std::string> paths;
    for (const QString& line : lines)
        paths.push_back(fixture::bytes(line).toStdString());
    return paths;
}

// betweenPasses, when given, changes the tree after each folder's file pass, before its folder pass,
// or, in the threaded pass, between the plan and the threads' removal.
Run runLines(const QStringList& lines, const std::function<void()>& betweenPasses = {})
{
    const std::vector<std::string> paths = pathsOf(lines);
    Run run;
    DeletionEngine engine;
    takeWalkInUse(engine);
    engine.setBetweenPasses(betweenPasses);
    run.summary = engine.deleteLines(paths, [&run](const DeletionEngine::Survey& line, std::size_t) {
        run.failures.append(*line.failure);
    });
    return run;
}

// Empty when the run went as expected, otherwise what it did, for a child to report.
QString unexpected(const Run& run, int deleted, const QList<Failure>& failures)
{
    if (run.summary.deleted == deleted && run.failures == failures)
        return {};
    return QStringLiteral("got %1 deleted and %2 errors").arg(run.summary.deleted).arg(run.summary.errors);
}

// The control for the race test: what a deleter built on full path strings does. It checks a path
// and then uses it, and every use walks the path again.
void naiveDelete(const std::string& path)
{
    struct stat status
    {
    };
    if (::lstat(path.c_str(), &status) != 0)
        return;
    if (!S_ISDIR(status.st_mode)) {
        ::unlink(path.c_str());
        return;
    }
    std::vector<std::string> names;
    if (DIR* dir = ::opendir(path.c_str())) {
        while (const dirent* entry = ::readdir(dir)) {
            if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
                names.emplace_back(entry->d_name);
        }
        ::closedir(dir);
    }
    for (const std::string& name : names)
        naiveDelete(path + '/' + name);
    ::rmdir(path.c_str());
}

// A tree to change between its plan and its removal: a folder outside it for the threads to
// escape to, and a folder its owner may not write, which they widen and, where it stays, give back.
const QStringList outsideAndTree{
    QStringLiteral("canary"),           QStringLiteral("outside/"),         QStringLiteral("outside/x"),
    QStringLiteral("outside/sub/"),     QStringLiteral("outside/sub/x"),    QStringLiteral("tree/"),
    QStringLiteral("tree/a"),           QStringLiteral("tree/b"),           QStringLiteral("tree/sub/"),
    QStringLiteral("tree/sub/x"),       QStringLiteral("tree/sub/y"),       QStringLiteral("0500 tree/deep/"),
    QStringLiteral("tree/deep/inner/"), QStringLiteral("tree/deep/inner/z")};

// The permission bits of every entry under root, links not followed.
QMap<QString, mode_t> modesUnder(const QString& root)
{
    QMap<QString, mode_t> modes;
    for (const QString& entry : fixture::entriesUnder(root)) {
        struct stat status
        {
        };
        if (::lstat(fixture::bytes(root + u'/' + entry).constData(), &status) == 0)
            modes.insert(entry, status.st_mode & 07777);
    }
    return modes;
}

// Many folders of many files, so that every thread has folders of its own to take.
QStringList wideTree(const QString& top, int folders, int subFolders, int files)
{
    QStringList layout{top + u'/'};
    for (int i = 0; i < folders; ++i) {
        const QString folder = top + QStringLiteral("/d%1/").arg(i);
        layout.append(folder);
        for (int j = 0; j < subFolders; ++j) {
            const QString sub = folder + QStringLiteral("s%1/").arg(j);
            layout.append(sub);
            for (int k = 0; k < files; ++k)
                layout.append(sub + QStringLiteral("f%1").arg(k));
        }
    }
    return layout;
}

} // namespace

Q_DECLARE_METATYPE(Faulty)

class TestDeletion : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void linksAreRemovedNeverFollowed_data();
    void linksAreRemovedNeverFollowed();
    void mountPointsAreNeverEntered_data();
    void mountPointsAreNeverEntered();
    void rootIsNeverDeleted_data();
    void rootIsNeverDeleted();
    void swapRaceNeverEscapesTheTree();
    void deepTreeBeyondPathMaxAndDescriptorLimit_data();
    void deepTreeBeyondPathMaxAndDescriptorLimit();
    void namesAreBytes();
    void firstUndeletableEntryStopsTheFolder_data();
    void firstUndeletableEntryStopsTheFolder();
    void ownerGetsWhatDeletionNeedsAndNoOneElse();
    void foldersOfAnotherUser_data();
    void foldersOfAnotherUser();
    void folderAppearingDuringTheRunIsRemoved_data();
    void folderAppearingDuringTheRunIsRemoved();
    void descriptorShortageNeverDeletesPart_data();
    void descriptorShortageNeverDeletesPart();
    void stopEndsTheRunAfterTheEntryInHand();
    void homeIsHomeElseThePasswordDatabase();
    void failingCallsFailTheLineSoundly_data();
    void failingCallsFailTheLineSoundly();
};

// Every case of the ordered walk, and what only a removal by threads can meet.
class TestThreadedDeletion : public TestDeletion
{
    Q_OBJECT

private Q_SLOTS:
    void treeChangedAfterThePlan_data();
    void treeChangedAfterThePlan();
    void threadedRunCountsAndStops_data();
    void threadedRunCountsAndStops();
    void folderMovedOutDuringTheRemovalKeepsWhatIsMadeInIt();
};

void TestDeletion::initTestCase()
{
    qInfo("every case below runs with %s", walkInUse.name);
}

void TestDeletion::linksAreRemovedNeverFollowed_data()
{
    QTest::addColumn<QStringList>("fixture");
    QTest::addColumn<QString>("line");
    QTest::addColumn<int>("deleted");
    QTest::addColumn<QList<Failure>>("failures");
    QTest::addColumn<QStringList>("remaining");

    const QStringList outside{QStringLiteral("outside/"), QStringLiteral("outside/canary"),
                              QStringLiteral("outside/sub/"), QStringLiteral("outside/sub/canary")};
    const auto with = [&outside](QStringList more) { return outside + more; };
    const auto left = [&outside](QStringList more) {
        QStringList all = outside + more;
        all.sort();
        return all;
    };

    QTest::newRow("listed link to a folder") << with({QStringLiteral("link -> outside")})
                                             << QStringLiteral("link") << 1 << QList<Failure>{} << left({});
    QTest::newRow("listed link to a folder, trailing slash")
        << with({QStringLiteral("link -> outside")}) << QStringLiteral("link//") << 1 << QList<Failure>{}
        << left({});
    QTest::newRow("listed link to a file") << with({QStringLiteral("link -> outside/canary")})
                                           << QStringLiteral("link") << 1 << QList<Failure>{} << left({});
    QTest::newRow("listed link to a file, trailing slash")
        << with({QStringLiteral("link -> outside/canary")}) << QStringLiteral("link/") << 0
        << QList<Failure>{Failure::InvalidPath} << left({QStringLiteral("link")});
    QTest::newRow("listed link whose target is missing")
        << with({QStringLiteral("link -> outside/gone")}) << QStringLiteral("link") << 1 << QList<Failure>{}
        << left({});
    QTest::newRow("listed link that loops") << with({QStringLiteral("link -> link")})
                                            << QStringLiteral("link") << 1 << QList<Failure>{} << left({});
    // Such a line means the folder the link leads to, and there is none.
    QTest::newRow("listed link whose target is missing, trailing slash")
        << with({QStringLiteral("link -> outside/gone")}) << QStringLiteral("link/") << 0
        << QList<Failure>{Failure::InvalidPath} << left({QStringLiteral("link")});
    QTest::newRow("links inside a listed folder")
        << with({QStringLiteral("tree/"), QStringLiteral("tree/file"), QStringLiteral("tree/dir/"),
                 QStringLiteral("tree/dir/to-folder -> ../../outside"),
                 QStringLiteral("tree/dir/to-sub -> ../../outside/sub/"),
                 QStringLiteral("tree/to-file -> ../outside/canary"),
                 QStringLiteral("tree/dangling -> nowhere")})
        << QStringLiteral("tree") << 1 << QList<Failure>{} << left({});
    // Links before the last component are the way the user named the entry, as with any path.
    QTest::newRow("folder named through a link to its parent")
        << with({QStringLiteral("link -> outside")}) << QStringLiteral("link/sub") << 1 << QList<Failure>{}
        << QStringList{QStringLiteral("link"), QStringLiteral("outside/"), QStringLiteral("outside/canary")};
}

void TestDeletion::linksAreRemovedNeverFollowed()
{
    QFETCH(QStringList, fixture);
    QFETCH(QString, line);
    QFETCH(int, deleted);
    QFETCH(QList<Failure>, failures);
    QFETCH(QStringList, remaining);

    QTemporaryDir scratch;
    QVERIFY(scratch.isValid());
    QVERIFY(fixture::build(scratch.path(), fixture));
    const Run run = runLines({scratch.path() + u'/' + line});
    QCOMPARE(run.summary.deleted, deleted);
    QCOMPARE(run.failures, failures);
    QCOMPARE(fixture::entriesUnder(scratch.path()), remaining);
}

void TestDeletion::mountPointsAreNeverEntered_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QStringList>("remaining");
    const QStringList outside{QStringLiteral("outside/"), QStringLiteral("outside/canary")};
    QTest::newRow("bind mount inside the listed folder")
        << QStringLiteral("tree")
        << outside + QStringList{QStringLiteral("tree/"), QStringLiteral("tree/sub/"),
                                 QStringLiteral("tree/sub/mnt/")};
    QTest::newRow("listed path is itself a mount point")
        << QStringLiteral("tree/sub/mnt")
        << outside + QStringList{QStringLiteral("tree/"), QStringLiteral("tree/a"),
                                 QStringLiteral("tree/sub/"), QStringLiteral("tree/sub/b"),
                                 QStringLiteral("tree/sub/mnt/")};
}

void TestDeletion::mountPointsAreNeverEntered()
{
    QFETCH(QString, line);
    QFETCH(QStringList, remaining);
    DQ_NEEDS_ROOT("a private mount namespace and a bind mount");
    QTemporaryDir scratch;
    QVERIFY(scratch.isValid());
    // The same file system on both sides, so only the mount ID tells the mount point apart.
    QVERIFY(fixture::build(scratch.path(),
                           {QStringLiteral("outside/"), QStringLiteral("outside/canary"),
                            QStringLiteral("tree/"), QStringLiteral("tree/a"), QStringLiteral("tree/sub/"),
                            QStringLiteral("tree/sub/mnt/"), QStringLiteral("tree/sub/b")}));
    const QByteArray outside = fixture::bytes(scratch.filePath(QStringLiteral("outside")));
    const QByteArray mountPoint = fixture::bytes(scratch.filePath(QStringLiteral("tree/sub/mnt")));
    const QString listed = scratch.filePath(line);

    // The mount lives only in the child's namespace and goes away with it, whatever happens.
    DQ_VERIFY_IN_CHILD([&]() -> QString {
        if (const QString failed = fixture::enterPrivateMountNamespace(); !failed.isEmpty())
            return failed;
        if (::mount(outside.constData(), mountPoint.constData(), nullptr, MS_BIND, nullptr) != 0)
            return QStringLiteral("SKIP: bind mount refused (%1)")
                .arg(QString::fromLocal8Bit(strerror(errno)));
        if (const QString failed = unexpected(runLines({listed}), 0, {Failure::Folder}); !failed.isEmpty())
            return failed;
        if (::access(QByteArray(mountPoint + "/canary").constData(), F_OK) != 0)
            return QStringLiteral("the mounted folder lost its content");
        return {};
    });
    QCOMPARE(fixture::entriesUnder(scratch.path()), remaining);
}

void TestDeletion::rootIsNeverDeleted_data()
{
    QTest::addColumn<QString>("line");
    for (const char* line : {"/", "//", "/..", "/./", "/../..", ".", "..", "./../."})
        QTest::newRow(line) << QString::fromLatin1(line);
}

void TestDeletion::rootIsNeverDeleted()
{
    QFETCH(QString, line);
    DQ_NEEDS_ROOT("a private mount namespace and chroot");
    QTemporaryDir scratch;
    QVERIFY(scratch.isValid());
    QVERIFY(fixture::build(scratch.path(),
                           {QStringLiteral("canary"), QStringLiteral("dir/"), QStringLiteral("dir/file")}));
    const QByteArray jail = fixture::bytes(scratch.path());

    // A guard that failed here could only empty the scratch folder the child sees as "/".
    DQ_VERIFY_IN_CHILD([&]() -> QString {
        if (const QString failed = fixture::enterPrivateMountNamespace(); !failed.isEmpty())
            return failed;
        if (::chroot(jail.constData()) != 0 || ::chdir("/") != 0)
            return QStringLiteral("SKIP: chroot refused (%1)").arg(QString::fromLocal8Bit(strerror(errno)));
        return unexpected(runLines({line}), 0, {Failure::Folder});
    });
    QCOMPARE(fixture::entriesUnder(scratch.path()),
             (QStringList{QStringLiteral("canary"), QStringLiteral("dir/"), QStringLiteral("dir/file")}));
}

void TestDeletion::swapRaceNeverEscapesTheTree()
{
    // Two names in the tree trade places without pause: "sub", a real folder, and "swap", a link
    // to the victim folder outside, whose files carry the same names as those in "sub". Threads
    // give the swap more places to land, between a plan and the removal and between the removing
    // threads themselves, so that pass races far more often.
    const int trials = threadedPass() ? 1000 : 30;
    // The control stops at its first breach; on a busy machine the two threads overlap less, so it
    // may need many more tries before one lands.
    constexpr int naiveTrials = 500;
    constexpr int filesPerFolder = 300;
    QTemporaryDir scratch;
    QVERIFY(scratch.isValid());
    const std::string tree = fixture::bytes(scratch.filePath(QStringLiteral("tree"))).toStdString();
    const std::string victim = fixture::bytes(scratch.filePath(QStringLiteral("victim"))).toStdString();
    const auto prepare = [&] {
        QDir(QString::fromStdString(tree)).removeRecursively();
        bool built = ::mkdir(tree.c_str(), 0700) == 0 && ::mkdir((tree + "/sub").c_str(), 0700) == 0 &&
                     ::symlink("../victim", (tree + "/swap").c_str()) == 0;
        ::mkdir(victim.c_str(), 0700);
        for (int i = 0; built && i < filesPerFolder; ++i) {
            const std::string name = "/f" + std::to_string(i);
            for (const std::string& folder : {tree + "/sub", victim}) {
                const int fd = ::open((folder + name).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
                built = built && fd >= 0;
                if (fd >= 0)
                    ::close(fd);
            }
        }
        return built;
    };
    const auto victimFiles = [&] {
        return int(fixture::namesInOrder(QString::fromStdString(victim)).size());
    };

    // Runs one deleter beside the swapper; returns how many swaps happened while it ran.
    const auto trial = [&](const std::function<void()>& deleter) {
        std::atomic<bool> stop = false;
        std::atomic<int> swaps = 0;
        std::atomic<bool> started = false;
        std::thread swapper([&] {
            const std::string a = tree + "/sub";
            const std::string b = tree + "/swap";
            while (!stop) {
                if (::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0)
                    ++swaps;
                started = true;
            }
        });
        while (!started)
            std::this_thread::yield();
        deleter();
        stop = true;
        swapper.join();
        return int(swaps);
    };

    int naiveBreaches = 0;
    for (int i = 0; i < naiveTrials && naiveBreaches == 0; ++i) {
        QVERIFY(prepare());
        trial([&] { naiveDelete(tree); });
        if (victimFiles() < filesPerFolder)
            ++naiveBreaches;
    }
    QVERIFY2(naiveBreaches > 0, "the naive deleter never breached: the race is too weak to test anything");

    int swapsDuringEngine = 0;
    int failedLines = 0;
    for (int i = 0; i < trials; ++i) {
        QVERIFY(prepare());
        Run run;
        swapsDuringEngine += trial([&] { run = runLines({QString::fromStdString(tree)}); });
        failedLines += run.summary.errors;
        QCOMPARE(victimFiles(), filesPerFolder);
    }
    QVERIFY(swapsDuringEngine > 0);
    qInfo("engine: %d trials, %d swaps while it ran, %d lines failed by the swap", trials, swapsDuringEngine,
          failedLines);
    QDir(QString::fromStdString(tree)).removeRecursively();
}

void TestDeletion::deepTreeBeyondPathMaxAndDescriptorLimit_data()
{
    QTest::addColumn<int>("fileEvery");
    QTest::newRow("bare chain") << 0;
    QTest::newRow("chain with files and side folders") << 97;
}

void TestDeletion::deepTreeBeyondPathMaxAndDescriptorLimit()
{
    QFETCH(int, fileEvery);
    constexpr int depth = 1500; // about 61,000 bytes of path and more folders than descriptors
    struct rlimit saved
    {
    };
    QVERIFY(::getrlimit(RLIMIT_NOFILE, &saved) == 0);
    struct rlimit limited = saved;
    limited.rlim_cur = std::min<rlim_t>(1024, saved.rlim_cur);
    QVERIFY(::setrlimit(RLIMIT_NOFILE, &limited) == 0);
    const auto restore = qScopeGuard([&saved] { ::setrlimit(RLIMIT_NOFILE, &saved); });

    QTemporaryDir scratch;
    QVERIFY(scratch.isValid());
    QVERIFY(fixture::build(scratch.path(), {QStringLiteral("canary"), QStringLiteral("tree/")}));
    QVERIFY(fixture::buildChain(scratch.filePath(QStringLiteral("tree")), depth, fileEvery));

    const int descriptors = fixture::openDescriptors();
    const Run run = runLines({scratch.filePath(QStringLiteral("tree"))});
    QCOMPARE(run.summary.deleted, 1);
    QCOMPARE(run.summary.errors, 0);
    QCOMPARE(fixture::openDescriptors(), descriptors);
    QCOMPARE(fixture::entriesUnder(scratch.path()), QStringList{QStringLiteral("canary")});
}

void TestDeletion::namesAreBytes()
{
    QTemporaryDir scratch;
    QVERIFY(scratch.isValid());
    QVERIFY(fixture::build(scratch.path(), {QStringLiteral("canary"), QStringLiteral("tree/")}));
    const std::string tree = fixture::bytes(scratch.filePath(QStringLiteral("tree"))).toStdString();
    for (const std::string name :
         {"latin1-\xe9t\xe9", "bad-\xff\xfe", "line\nbreak", "carriage\rreturn", " "}) {
        QVERIFY(::mkdir((tree + '/' + name).c_str(), 0700) == 0);
        const int fd = ::open((tree + '/' + name + '/' + name).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        QVERIFY(fd >= 0);
        ::close(fd);
    }
    const Run run = runLines({scratch.filePath(QStringLiteral("tree"))});
    QCOMPARE(run.summary.deleted, 1);
    QCOMPARE(fixture::entriesUnder(scratch.path()), QStringList{QStringLiteral("canary")});
}

void TestDeletion::firstUndeletableEntryStopsTheFolder_data()
{
    QTest::addColumn<QStringList>("fixture");

    const QStringList tree{
        QStringLiteral("tree/"),       QStringLiteral("tree/t1"),     QStringLiteral("tree/t2"),
        QStringLiteral("tree/t3"),     QStringLiteral("tree/a/"),     QStringLiteral("tree/a/x1"),
        QStringLiteral("tree/a/x2"),   QStringLiteral("tree/a/x3"),   QStringLiteral("tree/a/b/"),
        QStringLiteral("tree/a/b/y1"), QStringLiteral("tree/a/b/y2"), QStringLiteral("tree/a/e/"),
        QStringLiteral("tree/c/"),     QStringLiteral("tree/c/z1"),   QStringLiteral("tree/d/")};
    const auto marking = [&tree](const QString& entry) {
        QStringList marked = tree;
        marked[marked.indexOf(entry)] = QStringLiteral("+i ") + entry;
        return marked;
    };
    QTest::newRow("file in a nested folder") << marking(QStringLiteral("tree/a/x2"));
    QTest::newRow("file deepest down") << marking(QStringLiteral("tree/a/b/y1"));
    QTest::newRow("file of the listed folder itself") << marking(QStringLiteral("tree/t2"));
    QTest::newRow("empty sub-folder") << marking(QStringLiteral("tree/a/e/"));
    QTest::newRow("end of a chain of empty folders")
        << QStringList{QStringLiteral("tree/"), QStringLiteral("tree/p/"), QStringLiteral("tree/p/q/"),
                       QStringLiteral("+i tree/p/q/r/")};
}

void TestDeletion::firstUndeletableEntryStopsTheFolder()
{
    QFETCH(QStringList, fixture);
    QTemporaryDir scratch;
    QVERIFY(scratch.isValid());
    fixture::Immutable locks;
    QStringList undeletable;
    DQ_BUILD_LOCKED(locks, scratch.path(), fixture + QStringList{QStringLiteral("canary")}, &undeletable);
    const QString tree = scratch.filePath(QStringLiteral("tree"));
    QStringList expected = fixture::expectedLeftovers(scratch.path(), tree,
                                                      QSet<QString>(undeletable.begin(), undeletable.end()));
    expected.append(QStringLiteral("canary"));
    expected.sort();

    const Run run = runLines({tree});
    QCOMPARE(run.summary.deleted, 0);
    QCOMPARE(run.failures, QList<Failure>{Failure::Folder});
    QCOMPARE(fixture::entriesUnder(scratch.path()), expected);
}

void TestDeletion::ownerGetsWhatDeletionNeedsAndNoOneElse()
{
    DQ_NEEDS_ROOT("giving the tree to uid 65534, making an entry immutable and running as that user");
    QTemporaryDir scratch;
    QVERIFY(scratch.isValid());
    fixture::Immutable immutable;
    QStringList undeletable;
    QVERIFY(fixture::build(
        scratch.path(),
        {QStringLiteral("0555 open/"), QStringLiteral("0500 open/ro/"),
         QStringLiteral("0000 open/ro/closed/"), QStringLiteral("0400 open/ro/closed/file"),
         QStringLiteral("0400 open/ro/.hidden"), QStringLiteral("0550 kept/"),
         QStringLiteral("0550 kept/sub/"), QStringLiteral("kept/sub/file"), QStringLiteral("+i kept/stays")},
        &undeletable));
    QVERIFY(fixture::giveToNobody(scratch.path()));
    for (const QString& path : undeletable) {
        if (!immutable.set(path))
            QSKIP("this file system cannot make an entry immutable, so no failure would hold");
    }
    const QString open = scratch.filePath(QStringLiteral("open"));
    const QString kept = scratch.filePath(QStringLiteral("kept"));

    DQ_VERIFY_IN_CHILD([&]() -> QString {
        if (const QString failed = fixture::becomeNobody(); !failed.isEmpty())
            return failed;
        return unexpected(runLines({open, kept}), 1, {Failure::Folder});
    });

    // "kept" stopped at its own file, after its sub-folder was emptied: both folders are left, with
    // the modes they had before the run widened them for their owner.
    QCOMPARE(
        fixture::entriesUnder(scratch.path()),
        (QStringList{QStringLiteral("kept/"), QStringLiteral("kept/stays"), QStringLiteral("kept/sub/")}));
    struct stat status
    {
    };
    QVERIFY(::stat(fixture::bytes(kept).constData(), &status) == 0);
    QCOMPARE(status.st_mode & 07777, mode_t(0550));
    QVERIFY(::stat(fixture::bytes(kept + QStringLiteral("/sub")).constData(), &status) == 0);
    QCOMPARE(status.st_mode & 07777, mode_t(0550));
}

void TestDeletion::foldersOfAnotherUser_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<bool>("theirsHoldsAFile");
    QTest::addColumn<int>("deleted");
    QTest::addColumn<QStringList>("remaining");

    const QStringList untouched{QStringLiteral("mine/"), QStringLiteral("mine/theirs/")};
    // It cannot be opened, listed or granted anything, yet removing it is allowed where it lies.
    QTest::newRow("empty, listed") << QStringLiteral("mine/theirs") << false << 1
                                   << QStringList{QStringLiteral("mine/")};
    QTest::newRow("empty, inside a listed folder") << QStringLiteral("mine") << false << 1 << QStringList{};
    QTest::newRow("holding a file, listed") << QStringLiteral("mine/theirs") << true << 0
                                            << untouched + QStringList{QStringLiteral("mine/theirs/file")};
    QTest::newRow("holding a file, inside a listed folder")
        << QStringLiteral("mine") << true << 0 << untouched + QStringList{QStringLiteral("mine/theirs/file")};
}

void TestDeletion::foldersOfAnotherUser()
{
    QFETCH(QString, line);
    QFETCH(bool, theirsHoldsAFile);
    QFETCH(int, deleted);
    QFETCH(QStringList, remaining);
    DQ_NEEDS_ROOT("a folder of root's inside one given to uid 65534, and running as that user");

    QTemporaryDir scratch;
    QVERIFY(scratch.isValid());
    QVERIFY(fixture::build(scratch.path(), {QStringLiteral("mine/")}));
    QVERIFY(fixture::giveToNobody(scratch.path()));
    // Made after the hand-over, so this folder stays root's; mode 0 shuts out everyone but root.
    QStringList theirs{QStringLiteral("0000 mine/theirs/")};
    if (theirsHoldsAFile)
        theirs.append(QStringLiteral("mine/theirs/file"));
    QVERIFY(fixture::build(scratch.path(), theirs));
    const QString listed = scratch.filePath(line);

    DQ_VERIFY_IN_CHILD([&]() -> QString {
        if (const QString failed = fixture::becomeNobody(); !failed.isEmpty())
            return failed;
        return unexpected(runLines({listed}), deleted,
                          deleted ? QList<Failure>{} : QList<Failure>{Failure::Folder});
    });
    QCOMPARE(fixture::entriesUnder(scratch.path()), remaining);
}

void TestDeletion::folderAppearingDuringTheRunIsRemoved_data()
{
    QTest::addColumn<QString>("file");      // of the tree
    QTest::addColumn<QString>("appearing"); // made where the file was, once the file is gone

    QTest::newRow("at the top of the listed folder")
        << QStringLiteral("tree/file") << QStringLiteral("tree/file/");
    QTest::newRow("folders at the top of the listed folder")
        << QStringLiteral("tree/file") << QStringLiteral("tree/file/inner/");
    QTest::newRow("deeper down") << QStringLiteral("tree/sub/file") << QStringLiteral("tree/sub/file/");
}

void TestDeletion::folderAppearingDuringTheRunIsRemoved()
{
    QFETCH(QString, file);
    QFETCH(QString, appearing);
    QTemporaryDir scratch;
    QVERIFY(scratch.isValid());
    QVERIFY(fixture::build(scratch.path(), {QStringLiteral("canary"), QStringLiteral("tree/"),
                                            QStringLiteral("tree/file"), QStringLiteral("tree/other"),
                                            QStringLiteral("tree/sub/"), QStringLiteral("tree/sub/file")}));
    // The ordered walk's file pass has removed the file by then; threads, which run after a plan
    // that saw a file there, have removed nothing yet, so the file goes first.
    bool madeIt = false;
    bool fileWasThere = false;
    const Run run = runLines({scratch.filePath(QStringLiteral("tree"))}, [&] {
        fileWasThere = QFile::remove(scratch.filePath(file));
        madeIt = fixture::build(scratch.path(), {appearing});
    });
    QVERIFY(madeIt);
    QCOMPARE(fileWasThere, threadedPass());
    QCOMPARE(run.summary.deleted, 1);
    QCOMPARE(run.failures, QList<Failure>{});
    QCOMPARE(fixture::entriesUnder(scratch.path()), QStringList{QStringLiteral("canary")});
}

void TestDeletion::descriptorShortageNeverDeletesPart_data()
{
    QTest::addColumn<int>("limit");
    QTest::addColumn<bool>("asOwner"); // as nobody, with folders their owner may not read until granted
    QTest::addColumn<bool>("deletesAll");

    // Standard streams, the listed folder's parent and the folder itself leave room for the walk at 8.
    QTest::newRow("ulimit -n 8") << 8 << false << true;
    QTest::newRow("ulimit -n 8, folders to be granted first") << 8 << true << true;
    // Too few to walk at all: the line may fail, but only with nothing deleted.
    QTest::newRow("ulimit -n 5") << 5 << false << false;
}

void TestDeletion::descriptorShortageNeverDeletesPart()
{
    QFETCH(int, limit);
    QFETCH(bool, asOwner);
    QFETCH(bool, deletesAll);
    constexpr int depth = 20;
    if (asOwner)
        DQ_NEEDS_ROOT("giving the tree to uid 65534 and running as that user");

    QTemporaryDir scratch;
    QVERIFY(scratch.isValid());
    QStringList layout{QStringLiteral("canary")};
    QString folder = QStringLiteral("tree/");
    for (int level = 0; level < depth; ++level) {
        layout.append((asOwner ? QStringLiteral("0300 ") : QString()) + folder);
        layout.append(folder + QStringLiteral("file"));
        folder += QStringLiteral("level%1/").arg(level);
    }
    QVERIFY(fixture::build(scratch.path(), layout));
    if (asOwner)
        QVERIFY(fixture::giveToNobody(scratch.path()));
    const QStringList before = fixture::entriesUnder(scratch.path());
    QCOMPARE(before.size(), 2 * depth + 1);
    const QString tree = scratch.filePath(QStringLiteral("tree"));

    DQ_VERIFY_IN_CHILD([&]() -> QString {
        if (asOwner) {
            if (const QString failed = fixture::becomeNobody(); !failed.isEmpty())
                return failed;
        }
        struct rlimit saved
        {
        };
        if (::getrlimit(RLIMIT_NOFILE, &saved) != 0 || !fixture::limitDescriptors(rlim_t(limit)))
            return QStringLiteral("cannot lower the descriptor limit");
        const Run run = runLines({tree});
        if (::setrlimit(RLIMIT_NOFILE, &saved) != 0)
            return QStringLiteral("cannot raise the descriptor limit again");
        const QStringList after = fixture::entriesUnder(scratch.path());
        if (unexpected(run, 1, {}).isEmpty() && after == QStringList{QStringLiteral("canary")})
            return {};
        if (!deletesAll && unexpected(run, 0, {Failure::Folder}).isEmpty() && after == before)
            return {};
        return unexpected(run, -1, {}) +
               QStringLiteral(", %1 of %2 entries left").arg(after.size()).arg(before.size());
    });
}

void TestDeletion::stopEndsTheRunAfterTheEntryInHand()
{
    QTemporaryDir scratch;
    QVERIFY(fixture::build(scratch.path(),
                           {QStringLiteral("first"), QStringLiteral("tree/"), QStringLiteral("tree/a"),
                            QStringLiteral("tree/b"), QStringLiteral("tree/sub/"),
                            QStringLiteral("tree/sub/c"), QStringLiteral("after")}));
    const QString root = scratch.path();
    std::vector<std::string> paths{fixture::bytes(root + QStringLiteral("/first")).toStdString(),
                                   fixture::bytes(root + QStringLiteral("/missing")).toStdString(),
                                   fixture::bytes(root + QStringLiteral("/tree")).toStdString(),
                                   fixture::bytes(root + QStringLiteral("/after")).toStdString()};
    DeletionEngine engine;
    takeWalkInUse(engine);
    std::uint64_t removedAtStop = 0;
    std::size_t lineAtStop = 0;
    // The stop comes once every file of the tree is gone, as a button pressed mid-run would; where
    // threads remove the tree, once its plan is made, before any entry of it is gone.
    engine.setBetweenPasses([&] {
        removedAtStop = engine.removedSoFar();
        lineAtStop = engine.lineInHand();
        engine.requestStop();
    });
    QList<Failure> failures;
    const DeletionEngine::Summary summary =
        engine.deleteLines(paths, [&failures](const DeletionEngine::Survey& line, std::size_t) {
            failures.append(*line.failure);
        });

    QVERIFY(summary.stopped);
    QCOMPARE(summary.deleted, 1);
    QCOMPARE(summary.errors, 1);
    QCOMPARE(failures, QList<Failure>{Failure::InvalidPath});
    QCOMPARE(lineAtStop, std::size_t(2));
    const QStringList treeFiles{QStringLiteral("tree/a"), QStringLiteral("tree/b"),
                                QStringLiteral("tree/sub/c")};
    const int filesGone = threadedPass() ? 0 : 3;
    QCOMPARE(removedAtStop, std::uint64_t(1 + filesGone)); // "first" and the tree's files gone by then
    QCOMPARE(engine.removedSoFar(), removedAtStop);
    // Nothing after the entry in hand is touched: the tree's folders and the next line stay.
    QStringList left{QStringLiteral("after"), QStringLiteral("tree/"), QStringLiteral("tree/sub/")};
    if (filesGone == 0)
        left += treeFiles;
    left.sort();
    QCOMPARE(fixture::entriesUnder(root), left);
    QCOMPARE(RunWording::summaryMessage(summary, RunWording::LineBreak::Box),
             QStringLiteral("Proceso detenido:\r\nElementos eliminados: 1\r\nErrores: 1\r\n"
                            "Archivos y carpetas borrados de la ruta detenida: %1")
                 .arg(filesGone));
}

// "~" is HOME; without one (an empty one included), the user's entry in the password database.
void TestDeletion::homeIsHomeElseThePasswordDatabase()
{
    DQ_VERIFY_IN_CHILD([]() -> QString {
        const passwd* entry = ::getpwuid(::getuid());
        if (!entry || !entry->pw_dir || !*entry->pw_dir)
            return QStringLiteral("SKIP: this user has no home folder in the password database");
        const std::string database = entry->pw_dir;
        ::setenv("HOME", "/some/where", 1);
        if (homeFolder() != "/some/where")
            return QStringLiteral("HOME was not taken");
        for (const char* home : {"", static_cast<const char*>(nullptr)}) {
            home ? ::setenv("HOME", home, 1) : ::unsetenv("HOME");
            if (homeFolder() != database)
                return QStringLiteral("without HOME, not the password database's home folder");
        }
        return QString();
    });
}

void TestDeletion::failingCallsFailTheLineSoundly_data()
{
    QTest::addColumn<Faulty>("call");
    QTest::addColumn<QString>("at"); // the folder whose listing fails, or the file whose unlink does
    QTest::addColumn<int>("after");  // calls let through first: listings of that folder, threads, opens...
    QTest::addColumn<bool>("inRemoval"); // armed once the plan is made (in order: once the files are gone)
    QTest::addColumn<int>("error");
    // What each walk must come to: "walker, errno, entry that stays". The walker is "ordered",
    // "plan" (the threads' plan failed the line, nothing removed), "threads:N" (N of them ran),
    // "threads:N+ordered" (a shortage the threads could not meet handed the rest of the tree to the
    // ordered walk) or "none" (the line failed before what it names was known).
    QTest::addColumn<QString>("ordered");
    QTest::addColumn<QString>("threaded");

    const struct
    {
        const char* where;
        const char* folder;
        int after;
        const char* stays;
    } listings[] = {{"at the listed folder", "tree", 0, "."},
                    {"at a new depth", "tree/sub", 0, "sub"},
                    {"on the folder pass's second read", "tree", 1, "."}};
    for (const auto& listing : listings) {
        for (const int error : {EIO, ENOENT, ENOMEM}) {
            const QString fails = QStringLiteral(", %1, %2").arg(error).arg(QLatin1String(listing.stays));
            // The threads read the listed folder a second time for the removal; a shortage there
            // hands the tree to the ordered walk, whose own reading then goes through.
            const bool removal = listing.after == 1;
            const QString threaded = !removal          ? QStringLiteral("plan") + fails
                                     : error == ENOMEM ? QStringLiteral("threads:4+ordered, 0, ")
                                                       : QStringLiteral("threads:4") + fails;
            QTest::addRow("listing fails %s, %s", listing.where, strerrorname_np(error))
                << Faulty::Listing << QString::fromLatin1(listing.folder) << listing.after << false << error
                << QStringLiteral("ordered") + fails << threaded;
        }
    }
    QTest::newRow("thread creation refused in the plan")
        << Faulty::Thread << QString() << 0 << false << EAGAIN << QStringLiteral("ordered, 0, ")
        << QStringLiteral("threads:4, 0, ");
    QTest::newRow("thread creation refused in the removal, after one")
        << Faulty::Thread << QString() << 1 << true << EAGAIN << QStringLiteral("ordered, 0, ")
        << QStringLiteral("threads:2, 0, ");
    // A shortage once the removal has begun is met with what it set aside: the threads finish the
    // line whole, with no ordered walk to finish it for them.
    QTest::newRow("descriptor shortage in the removal")
        << Faulty::FolderOpen << QString() << 1 << true << EMFILE << QStringLiteral("ordered, 0, ")
        << QStringLiteral("threads:4, 0, ");
    if (DQ_MEMORY_FAULTS)
        QTest::newRow("memory shortage in a thread of the removal")
            << Faulty::Memory << QString() << 0 << true << ENOMEM << QStringLiteral("ordered, 0, ")
            << QStringLiteral("threads:4, 0, ");
    // Too few descriptors to set aside what the removal may need: no thread removes anything, and
    // the ordered walk takes the whole line.
    QTest::newRow("descriptor shortage before the removal's first unlink")
        << Faulty::Duplicate << QString() << 2 << true << EMFILE << QStringLiteral("ordered, 0, ")
        << QStringLiteral("ordered, 0, ");
    // No descriptor left for the way to the line: the line fails saying so, never as a path that
    // names nothing.
    QTest::newRow("descriptor shortage while the line is located")
        << Faulty::WayOpen << QString() << 0 << false << EMFILE << QStringLiteral("none, %1, ").arg(EMFILE)
        << QStringLiteral("none, %1, ").arg(EMFILE);
    if (DQ_MEMORY_FAULTS) {
        // In the engine's own thread, before any walk: the line fails, and the run goes on.
        QTest::newRow("memory shortage while the line is located")
            << Faulty::ThreadMemory << QString() << 0 << false << ENOMEM
            << QStringLiteral("none, %1, ").arg(ENOMEM) << QStringLiteral("none, %1, ").arg(ENOMEM);
        // Reading a folder the ordered walk widened for its owner, which is given back its mode. The
        // plan, short of memory at the same place, leaves the line to the ordered walk.
        QTest::newRow("memory shortage in a folder the walk granted rights to")
            << Faulty::ListingThenMemory << QStringLiteral("tree/deep") << 0 << false << ENOMEM
            << QStringLiteral("ordered, %1, deep").arg(ENOMEM) << QStringLiteral("ordered, 0, ");
    }
    QTest::newRow("an unforeseen EPERM from unlinkat")
        << Faulty::Unlink << QStringLiteral("tree/sub/y") << 0 << false << EPERM
        << QStringLiteral("ordered, %1, sub/y").arg(EPERM)
        << QStringLiteral("threads:4, %1, sub/y").arg(EPERM);
    // Listed as a file, a folder by the time it is removed: no file step's to remove, it goes with
    // the folders, as an empty folder that was there all along would.
    for (const char* file : {"tree/a", "tree/sub/y"})
        QTest::addRow("an empty folder put in the place of %s", file)
            << Faulty::FolderInPlace << QString::fromLatin1(file) << 0 << false << 0
            << QStringLiteral("ordered, 0, ") << QStringLiteral("threads:4, 0, ");
}

// One call fails as on a failing system: the run carries on, tells the line's error and where it
// stopped, gives back every mode it widened, keeps no descriptor and touches nothing outside.
void TestDeletion::failingCallsFailTheLineSoundly()
{
    QFETCH(Faulty, call);
    QFETCH(QString, at);
    QFETCH(int, after);
    QFETCH(bool, inRemoval);
    QFETCH(int, error);
    QFETCH(QString, ordered);
    QFETCH(QString, threaded);

    QTemporaryDir scratch;
    QVERIFY(scratch.isValid());
    // A few more folders, so that every thread of the removal has one to list, each holding a name
    // too long to be kept without taking memory; so does the folder the walk widens.
    QStringList layout = outsideAndTree;
    for (int i = 0; i < 8; ++i)
        layout << QStringLiteral("tree/w%1/").arg(i)
               << QStringLiteral("tree/w%1/a name longer than a short string").arg(i);
    layout << QStringLiteral("tree/deep/a name longer than any other of the tree, so that reading it "
                             "takes memory wherever it is kept");
    QVERIFY(fixture::build(scratch.path(), layout));
    const auto removable = qScopeGuard([&scratch] { fixture::makeRemovable(scratch.path()); });
    const QString tree = scratch.filePath(QStringLiteral("tree"));
    const QStringList before = fixture::entriesUnder(scratch.path());
    const QMap<QString, mode_t> modesBefore = modesUnder(scratch.path());
    faultAt = at.isEmpty() ? std::string() : fixture::bytes(scratch.filePath(at)).toStdString();
    faultError = error;
    const auto disarm = qScopeGuard([] { disarmFault(); });

    const std::vector<std::string> lines{fixture::bytes(tree).toStdString()};
    const int descriptors = fixture::openDescriptors();
    DeletionEngine engine;
    takeWalkInUse(engine);
    const auto arm = [&] {
        faultAfter = after;
        faultsMade = 0;
        memoryThread = std::this_thread::get_id();
        faulty = call;
    };
    bool armedBetween = false;
    engine.setBetweenPasses([&] {
        if (inRemoval && !armedBetween)
            arm();
        else if (!inRemoval && call == Faulty::Thread)
            faulty = Faulty::Nothing; // the plan's threads refused, the removal's let through
        armedBetween = true;
    });
    DeletionEngine::Survey line;
    // Armed last: what the test itself sets up takes memory in the thread the engine then runs in.
    if (!inRemoval)
        arm();
    // The line is done when it is told: a fault not yet made is not made in the test's own copy of it.
    const DeletionEngine::SurveyTotals totals = engine.runLines(
        lines, DeletionEngine::Mode::Delete, [&line](const DeletionEngine::Survey& survey, std::size_t) {
            faulty = Faulty::Nothing;
            line = survey;
        });
    const int made = faultsMade;
    disarmFault();

    QCOMPARE(fixture::openDescriptors(), descriptors);
    // The summary: the line taken, and counted as failing where it fails.
    QCOMPARE(totals.lines, 1);
    QCOMPARE(totals.failing, line.failure ? 1 : 0);
    QString walker = QLatin1String(line.failure == Failure::InvalidPath ? "none"
                                   : line.walkedInOrder                 ? "ordered"
                                                                        : "plan");
    if (line.threads > 0)
        walker = QStringLiteral("threads:%1").arg(line.threads) +
                 QLatin1String(line.walkedInOrder ? "+ordered" : "");
    const QString got =
        QStringLiteral("%1, %2, %3").arg(walker).arg(line.error).arg(QString::fromStdString(line.stays));
    QCOMPARE(got, threadedPass() ? threaded : ordered);
    // The threaded pass always meets the fault, but for memory in a helper thread: whether one takes
    // any depends on how the processors share the work (on a busy machine the engine's own thread
    // may do all of it), and the row asserts only what it makes happen. The ordered walk does not
    // start threads at all.
    if (call == Faulty::Memory)
        qInfo("allocations refused in the removal's threads: %d", made);
    else if (threadedPass() || call == Faulty::Listing || call == Faulty::Unlink || call == Faulty::FolderInPlace ||
             call == Faulty::ThreadMemory || call == Faulty::ListingThenMemory || call == Faulty::WayOpen)
        QVERIFY2(made > 0, "the call never failed");
    QCOMPARE(line.failure.has_value(), line.error != 0);

    const QStringList left = fixture::entriesUnder(scratch.path());
    for (const QString& kept : before) {
        if (!kept.startsWith(u"tree"))
            QVERIFY2(left.contains(kept), qPrintable(kept + QStringLiteral(" outside the line is gone")));
    }
    if (line.error != 0) {
        QVERIFY(left.contains(QStringLiteral("tree/")));
        if (line.stays != ".")
            QVERIFY(left.contains(QStringLiteral("tree/%1").arg(QString::fromStdString(line.stays))) ||
                    left.contains(QStringLiteral("tree/%1/").arg(QString::fromStdString(line.stays))));
    } else {
        QVERIFY(!left.contains(QStringLiteral("tree/")));
    }
    const QMap<QString, mode_t> modesAfter = modesUnder(scratch.path());
    for (auto it = modesAfter.cbegin(); it != modesAfter.cend(); ++it)
        QVERIFY2(it.value() == modesBefore.value(it.key()),
                 qPrintable(it.key() + QStringLiteral(" changed mode")));
}

void TestThreadedDeletion::treeChangedAfterThePlan_data()
{
    // "immutable", "mount", "moved" (out of the tree) or "link" (a folder moved out, a link in its place)
    QTest::addColumn<QString>("change");
    QTest::addColumn<QString>("entry"); // of the tree, changed once the plan is made
    QTest::addColumn<int>("error");     // the line's, 0 when the line is removed
    QTest::addColumn<QString>("stays"); // relative to the listed folder

    QTest::newRow("a file made immutable")
        << QStringLiteral("immutable") << QStringLiteral("tree/sub/x") << EPERM << QStringLiteral("sub/x");
    QTest::newRow("a folder made immutable")
        << QStringLiteral("immutable") << QStringLiteral("tree/deep/inner") << EPERM
        << QStringLiteral("deep/inner/z");
    QTest::newRow("a folder bound to one outside")
        << QStringLiteral("mount") << QStringLiteral("tree/deep/inner") << EBUSY
        << QStringLiteral("deep/inner");
    // A folder already gone counts as deleted, whenever it went.
    QTest::newRow("the listed folder moved away")
        << QStringLiteral("moved") << QStringLiteral("tree") << 0 << QString();
    // The threads find a link where the plan saw a folder: a link is removed, never followed.
    QTest::newRow("a folder swapped for a link to one outside")
        << QStringLiteral("link") << QStringLiteral("tree/sub") << 0 << QString();
}

// What the threads meet is not what the plan saw: the line fails on what stays, and nothing outside
// the tree is touched; the line's counts are what is gone.
void TestThreadedDeletion::treeChangedAfterThePlan()
{
    QFETCH(QString, change);
    QFETCH(QString, entry);
    QFETCH(int, error);
    QFETCH(QString, stays);
    if (change == u"immutable" || change == u"mount")
        DQ_NEEDS_ROOT("making an entry immutable, or a bind mount in a private mount namespace");

    QTemporaryDir scratch;
    QVERIFY(scratch.isValid());
    // A folder its owner may not write, moved out of the tree, is beyond the temporary folder's removal.
    const auto clean = qScopeGuard(
        [&scratch] { DeletionEngine().deletePath(fixture::bytes(scratch.path()).toStdString()); });
    QVERIFY(fixture::build(scratch.path(), outsideAndTree));
    const QString tree = scratch.filePath(QStringLiteral("tree"));
    const QString changed = scratch.filePath(entry);
    const QString outside = scratch.filePath(QStringLiteral("outside"));
    const QStringList before = fixture::entriesUnder(scratch.path());
    const QMap<QString, mode_t> modesBefore = modesUnder(scratch.path());
    fixture::Immutable locks;

    const auto work = [&]() -> QString {
        if (change == u"mount") {
            if (const QString failed = fixture::enterPrivateMountNamespace(); !failed.isEmpty())
                return failed;
        }
        const int descriptors = fixture::openDescriptors();
        DeletionEngine engine;
        takeWalkInUse(engine);
        bool whole = false;
        bool madeIt = false;
        engine.setBetweenPasses([&] {
            whole = fixture::entriesUnder(scratch.path()) == before;
            if (change == u"immutable")
                madeIt = locks.set(changed);
            else if (change == u"mount")
                madeIt = ::mount(fixture::bytes(outside).constData(), fixture::bytes(changed).constData(),
                                 nullptr, MS_BIND, nullptr) == 0;
            else
                madeIt =
                    ::rename(fixture::bytes(changed).constData(),
                             fixture::bytes(scratch.filePath(QStringLiteral("moved"))).constData()) == 0 &&
                    (change == u"moved" || ::symlink("../outside", fixture::bytes(changed).constData()) == 0);
        });
        DeletionEngine::Survey line;
        engine.runLines({fixture::bytes(tree).toStdString()}, DeletionEngine::Mode::Delete,
                        [&line](const DeletionEngine::Survey& survey, std::size_t) { line = survey; });
        if (change == u"mount" && madeIt && ::umount2(fixture::bytes(changed).constData(), MNT_DETACH) != 0)
            return QStringLiteral("cannot undo the bind mount");
        if (fixture::openDescriptors() != descriptors)
            return QStringLiteral("%1 descriptors open, %2 before the run")
                .arg(fixture::openDescriptors())
                .arg(descriptors);
        if (!whole)
            return QStringLiteral("the tree was not whole between the plan and the removal: no threads ran");
        if (!madeIt)
            return change == u"immutable" ? QStringLiteral("SKIP: ") + QLatin1String(fixture::cannotLock)
                                          : QStringLiteral("SKIP: cannot change the tree (%1)")
                                                .arg(QString::fromLocal8Bit(strerror(errno)));
        const QString got = QStringLiteral("%1, errno %2, at [%3]")
                                .arg(line.failure ? QStringLiteral("fails") : QStringLiteral("removed"))
                                .arg(line.error)
                                .arg(QString::fromStdString(line.stays));
        const QString expected = QStringLiteral("%1, errno %2, at [%3]")
                                     .arg(error ? QStringLiteral("fails") : QStringLiteral("removed"))
                                     .arg(error)
                                     .arg(stays);
        if (got != expected || (line.failure && *line.failure != Failure::Folder))
            return QStringLiteral("expected %1, got %2").arg(expected, got);
        // What is gone, the link put in the folder's place counted among what was there.
        const qsizetype gone =
            before.size() + (change == u"link" ? 1 : 0) - fixture::entriesUnder(scratch.path()).size();
        if (qsizetype(line.files + line.folders) != gone)
            return QStringLiteral("the line counts %1 files and %2 folders, %3 entries are gone")
                .arg(line.files)
                .arg(line.folders)
                .arg(gone);
        return {};
    };
    if (change == u"mount") {
        DQ_VERIFY_IN_CHILD(work);
    } else {
        const QString wrong = work();
        if (wrong.startsWith(u"SKIP: "))
            QSKIP(qPrintable(wrong.mid(6)));
        QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
    }

    const QStringList after = fixture::entriesUnder(scratch.path());
    for (const QString& kept : before) {
        if (!kept.startsWith(u"tree"))
            QVERIFY2(after.contains(kept), qPrintable(kept + QStringLiteral(" is gone")));
    }
    // What stays, and the folders above it; what else the threads had removed by then may vary.
    for (QString path = stays; error && !path.isEmpty(); path = path.section(u'/', 0, -2)) {
        const QString kept = QStringLiteral("tree/") + path;
        QVERIFY2(after.contains(kept) || after.contains(kept + u'/'),
                 qPrintable(kept + QStringLiteral(" is gone")));
    }
    if (error)
        QVERIFY(after.contains(QStringLiteral("tree/")));
    else
        QVERIFY(!after.contains(QStringLiteral("tree/")));
    // Folders the threads widened for their removal and that stay are given back the modes they had.
    const QMap<QString, mode_t> modesAfter = modesUnder(scratch.path());
    for (auto it = modesAfter.cbegin(); it != modesAfter.cend(); ++it) {
        if (modesBefore.contains(it.key()))
            QVERIFY2(it.value() == modesBefore.value(it.key()),
                     qPrintable(it.key() + QStringLiteral(" changed mode")));
    }
}

void TestThreadedDeletion::threadedRunCountsAndStops_data()
{
    QTest::addColumn<QString>("stopIn"); // "plan", "between" (the plan and the removal), "removal"; "": none
    QTest::addColumn<int>("after");      // entries the plan looks at, or the threads unlink, before it

    QTest::newRow("no stop") << QString() << 0;
    QTest::newRow("a stop while the plan reads the tree") << QStringLiteral("plan") << 1000;
    QTest::newRow("a stop once the plan is made") << QStringLiteral("between") << 0;
    QTest::newRow("a stop amid the removal") << QStringLiteral("removal") << 1000;
}

// A tree big enough for threads at the engine's own threshold, then a folder and a file on later lines.
void TestThreadedDeletion::threadedRunCountsAndStops()
{
    QFETCH(QString, stopIn);
    QFETCH(int, after);
    QTemporaryDir scratch;
    QVERIFY(scratch.isValid());
    QVERIFY(
        fixture::build(scratch.path(), wideTree(QStringLiteral("tree"), 6, 4, 200) +
                                           QStringList{QStringLiteral("next/"), QStringLiteral("next/file"),
                                                       QStringLiteral("after"), QStringLiteral("canary")}));
    const QString tree = scratch.filePath(QStringLiteral("tree"));
    const QStringList before = fixture::entriesUnder(scratch.path());
    const qsizetype treeEntries = fixture::entriesUnder(tree).size() + 1; // the listed folder too
    QVERIFY(treeEntries > 4096);

    const int descriptors = fixture::openDescriptors();
    DeletionEngine engine;
    engine.setJobs(threadedWalk.jobs);
    const auto disarm = qScopeGuard([] {
        stopping = nullptr;
        looksBeforeStop = -1;
        unlinksBeforeStop = -1;
    });
    if (stopIn == u"plan") {
        looksBeforeStop = after;
        stopping = &engine;
    }
    // The later lines are small and walked in order, with the hook between their passes too.
    std::optional<bool> whole;
    std::uint64_t readByThePlan = 0;
    DeletionEngine::Planned plannedBeforeRemoval;
    engine.setBetweenPasses([&] {
        if (whole)
            return;
        readByThePlan = engine.readSoFar();
        plannedBeforeRemoval = engine.plannedSoFar();
        whole = fixture::entriesUnder(scratch.path()) == before;
        if (stopIn == u"between") {
            engine.requestStop();
        } else if (stopIn == u"removal") {
            unlinksBeforeStop = after;
            stopping = &engine;
        }
    });
    const DeletionEngine::Summary summary = engine.deleteLines(
        pathsOf({tree, scratch.filePath(QStringLiteral("next")), scratch.filePath(QStringLiteral("after"))}),
        {});
    stopping = nullptr;
    // A stop in the plan comes before any removal, the ordered walk's included.
    if (stopIn == u"plan")
        QVERIFY(!whole.has_value());
    else
        QVERIFY2(whole.value_or(false),
                 "the tree was not whole between the plan and the removal: no threads ran");

    const QStringList left = fixture::entriesUnder(scratch.path());
    const std::uint64_t gone = std::uint64_t(before.size() - left.size());
    QCOMPARE(engine.removedSoFar(), gone);
    // The first reading counts what it reads while it goes on, for the progress window, and only then.
    if (whole.value_or(false))
        QCOMPARE(readByThePlan, std::uint64_t(treeEntries - 1)); // all the listed folder holds
    QCOMPARE(engine.readSoFar(), std::uint64_t(0));
    // Once the plan is made the whole tree's count is known, and nothing of it is gone yet; the
    // total is told only while the threads remove that tree.
    if (whole.value_or(false)) {
        QCOMPARE(plannedBeforeRemoval.done, std::uint64_t(0));
        QCOMPARE(plannedBeforeRemoval.total, std::uint64_t(treeEntries));
    }
    QCOMPARE(engine.plannedSoFar().total, std::uint64_t(0));
    QCOMPARE(summary.errors, 0);
    QCOMPARE(fixture::openDescriptors(), descriptors);
    if (stopIn.isEmpty()) {
        QCOMPARE(summary.stopped, false);
        QCOMPARE(summary.deleted, 3);
        QCOMPARE(left, QStringList{QStringLiteral("canary")});
        return;
    }
    QVERIFY(summary.stopped);
    QCOMPARE(summary.deleted, 0);
    QCOMPARE(summary.removedOfStoppedLine, gone);
    // Each thread ends with the entry in hand: the stop lands where it was asked, give or take those.
    const std::uint64_t unlinked = stopIn == u"removal" ? std::uint64_t(after) : 0;
    QVERIFY2(gone >= unlinked && gone <= unlinked + threadedWalk.jobs,
             qPrintable(QStringLiteral("%1 entries gone").arg(gone)));
    QVERIFY(left.contains(QStringLiteral("tree/")));
    for (const QString& next :
         {QStringLiteral("next/"), QStringLiteral("next/file"), QStringLiteral("after")})
        QVERIFY(left.contains(next));
}

// A folder of the tree moved out while the threads remove it, something put in its place and files
// then made in it: those files were never in the tree, and none of them may go.
void TestThreadedDeletion::folderMovedOutDuringTheRemovalKeepsWhatIsMadeInIt()
{
    constexpr int runs = 1000;
    constexpr int made = 20;
    int raced = 0; // runs in which the move came while the folder was still there to move
    for (int run = 0; run < runs; ++run) {
        QTemporaryDir scratch;
        QVERIFY(scratch.isValid());
        QVERIFY(fixture::build(scratch.path(), wideTree(QStringLiteral("tree"), 4, 2, 20) +
                                                   QStringList{QStringLiteral("canary")}));
        const QByteArray moving = fixture::bytes(scratch.filePath(QStringLiteral("tree/d1")));
        const QByteArray moved = fixture::bytes(scratch.filePath(QStringLiteral("moved")));
        std::atomic<bool> go{false};
        bool movedIt = false;
        std::thread racer([&] {
            while (!go.load())
                std::this_thread::yield();
            // A different moment of the removal in each run.
            for (int spin = 0; spin < run % 97; ++spin)
                std::this_thread::yield();
            if (::rename(moving.constData(), moved.constData()) != 0)
                return;
            movedIt = true;
            ::mkdir(moving.constData(), 0700);
            for (int i = 0; i < made; ++i) {
                const QByteArray file = moved + "/new" + QByteArray::number(i);
                const int fd = ::open(file.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
                if (fd >= 0)
                    ::close(fd);
            }
        });
        DeletionEngine engine;
        engine.setJobs(threadedWalk.jobs);
        engine.setThreadedFrom(threadedWalk.threadedFrom);
        engine.setBetweenPasses([&go] { go = true; });
        engine.deletePath(fixture::bytes(scratch.filePath(QStringLiteral("tree"))).toStdString());
        go = true;
        racer.join();
        QVERIFY(QFileInfo::exists(scratch.filePath(QStringLiteral("canary"))));
        if (!movedIt)
            continue;
        ++raced;
        for (int i = 0; i < made; ++i)
            QVERIFY2(QFileInfo::exists(scratch.filePath(QStringLiteral("moved/new%1").arg(i))),
                     qPrintable(QStringLiteral("run %1: a file made in the moved folder is gone").arg(run)));
        // What the moved folder held, and the blocker, stay beyond the temporary folder's removal.
        DeletionEngine().deletePath(moved.toStdString());
    }
    qInfo("%d of %d runs moved the folder while the threads worked", raced, runs);
    QVERIFY(raced > 0);
}

int main(int argc, char* argv[])
{
    testThread = std::this_thread::get_id();
    QCoreApplication app(argc, argv);
    QTEST_SET_MAIN_SOURCE_PATH
    // Every case holds whichever way a tree is removed.
    walkInUse = orderedWalk;
    TestDeletion ordered;
    // Cases named on the command line that only threads meet are left out of the ordered pass,
    // which does not run at all when every named case is one of them.
    const auto names = [](const QMetaObject& test, const char* argument) {
        const QByteArray function = QByteArray(argument).split(':').first() + "()";
        return test.indexOfMethod(function.constData()) >= 0;
    };
    QStringList orderedArguments{QString::fromLocal8Bit(argv[0])};
    bool namedOrdered = false;
    bool namedThreadedOnly = false;
    for (int i = 1; i < argc; ++i) {
        const bool inBoth = names(TestDeletion::staticMetaObject, argv[i]);
        const bool threadedOnly = !inBoth && names(TestThreadedDeletion::staticMetaObject, argv[i]);
        namedOrdered = namedOrdered || inBoth;
        namedThreadedOnly = namedThreadedOnly || threadedOnly;
        if (!threadedOnly)
            orderedArguments.append(QString::fromLocal8Bit(argv[i]));
    }
    int failed = namedThreadedOnly && !namedOrdered ? 0 : QTest::qExec(&ordered, orderedArguments);
    walkInUse = threadedWalk;
    TestThreadedDeletion threaded;
    failed += QTest::qExec(&threaded, argc, argv);
    return failed;
}
#include "tst_deletion.moc"
