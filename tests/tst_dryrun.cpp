// The dry run: what the survey finds on small trees, that it changes nothing, and that a real run
// afterwards agrees with it line by line.
#include "core/deletion/DeletionEngine.h"
#include "tests/DeletionFixture.h"

#include <QTemporaryDir>
#include <QTest>
#include <map>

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

// One line for a survey, so that a child can hand back what differs in readable form.
QString describe(Survey::Kind kind, const QList<Failure>& failure, quint64 files, quint64 folders,
                 quint64 bytes, const QString& mounts, const QString& unreadable)
{
    static const char* const kinds[] = {"file", "folder", "link"};
    static const char* const failures[] = {"file", "folder", "invalid"};
    return QStringLiteral("%1, fails: %2, %3 files, %4 folders, %5 bytes, mounts [%6], unreadable [%7]")
        .arg(QLatin1String(kinds[int(kind)]))
        .arg(failure.isEmpty() ? QStringLiteral("no") : QLatin1String(failures[int(failure.first())]))
        .arg(files)
        .arg(folders)
        .arg(bytes)
        .arg(mounts, unreadable);
}

QString describe(const Survey& survey)
{
    return describe(survey.kind, survey.failure ? QList<Failure>{*survey.failure} : QList<Failure>{},
                    survey.files, survey.folders, survey.bytes, sortedList(survey.mounts),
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

// Kind, mode, owner, size, mtime and link target of every entry under a path, links not followed.
using Snapshot = std::map<std::string, std::string>;

void snapshot(const std::string& path, Snapshot& into)
{
    struct stat status
    {
    };
    if (::lstat(path.c_str(), &status) != 0) {
        into[path] = "unreadable";
        return;
    }
    std::string target;
    if (S_ISLNK(status.st_mode)) {
        char buffer[4096];
        const ssize_t length = ::readlink(path.c_str(), buffer, sizeof buffer);
        target.assign(buffer, length > 0 ? std::size_t(length) : 0);
    }
    into[path] = std::to_string(status.st_mode) + ' ' + std::to_string(status.st_uid) + ':' +
                 std::to_string(status.st_gid) + ' ' + std::to_string(status.st_size) + ' ' +
                 std::to_string(status.st_mtim.tv_sec) + '.' + std::to_string(status.st_mtim.tv_nsec) +
                 " -> " + target;
    if (!S_ISDIR(status.st_mode))
        return;
    DIR* dir = ::opendir(path.c_str());
    if (!dir)
        return;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name(entry->d_name);
        if (name != "." && name != "..")
            snapshot(path + '/' + name, into);
    }
    ::closedir(dir);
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
    void sameAnswerAsTheRun();
    void deepTreeBeyondPathMaxAndDescriptorLimit_data();
    void deepTreeBeyondPathMaxAndDescriptorLimit();
    void listTakenAsTheRunTakesIt();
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
    QTest::addColumn<quint64>("bytes"); // each fixture file holds 9 bytes
    QTest::addColumn<QString>("mounts");
    QTest::addColumn<QString>("unreadable");

    using K = Survey::Kind;
    const QList<Failure> none;
    const QList<Failure> invalid{Failure::InvalidPath};
    const QList<Failure> folder{Failure::Folder};
    QTest::newRow("file") << u"file"_s << false << false << K::File << none << 1ULL << 0ULL << 9ULL
                          << QString() << QString();
    // a, b, c and a link of 10 bytes; the tree, sub, deeper, empty and mnt.
    QTest::newRow("folder tree") << u"tree"_s << false << false << K::Folder << none << 4ULL << 5ULL << 37ULL
                                 << QString() << QString();
    QTest::newRow("folder tree holding a mount") << u"tree"_s << false << true << K::Folder << folder << 4ULL
                                                 << 4ULL << 37ULL << u"sub/mnt"_s << QString();
    QTest::newRow("listed mount point") << u"tree/sub/mnt"_s << false << true << K::Folder << folder << 0ULL
                                        << 0ULL << 0ULL << QString() << QString();
    QTest::newRow("listed link to a file") << u"link-file"_s << false << false << K::Link << none << 1ULL
                                           << 0ULL << 14ULL << QString() << QString();
    QTest::newRow("listed link to a folder") << u"link-folder"_s << false << false << K::Link << none << 1ULL
                                             << 0ULL << 7ULL << QString() << QString();
    QTest::newRow("listed link to a folder, trailing slash")
        << u"link-folder/"_s << false << false << K::Link << none << 1ULL << 0ULL << 7ULL << QString()
        << QString();
    QTest::newRow("listed link to a file, trailing slash")
        << u"link-file/"_s << false << false << K::File << invalid << 0ULL << 0ULL << 0ULL << QString()
        << QString();
    // A run removes the link itself, whether or not what it leads to is there.
    QTest::newRow("dangling link") << u"dangling"_s << false << false << K::Link << none << 1ULL << 0ULL
                                   << 12ULL << QString() << QString();
    QTest::newRow("file, trailing slash") << u"file/"_s << false << false << K::File << invalid << 0ULL
                                          << 0ULL << 0ULL << QString() << QString();
    // As rm refuses them: such a line would name the folder it is read from or the one above.
    QTest::newRow("\"..\" as the last component is refused")
        << u"tree/sub/deeper/.."_s << false << false << K::Folder << folder << 0ULL << 0ULL << 0ULL
        << QString() << QString();
    QTest::newRow("\".\" as the last component is refused")
        << u"tree/."_s << false << false << K::Folder << folder << 0ULL << 0ULL << 0ULL << QString()
        << QString();
    QTest::newRow("\"..\" before the last component is followed by name")
        << u"tree/sub/deeper/../../a"_s << false << false << K::File << none << 1ULL << 0ULL << 9ULL
        << QString() << QString();
    QTest::newRow("missing path") << u"missing"_s << false << false << K::File << invalid << 0ULL << 0ULL
                                  << 0ULL << QString() << QString();
    QTest::newRow("root") << u"/"_s << false << false << K::Folder << folder << 0ULL << 0ULL << 0ULL
                          << QString() << QString();
    QTest::newRow("root through \"..\"") << u"/tmp/../.."_s << false << false << K::Folder << folder << 0ULL
                                         << 0ULL << 0ULL << QString() << QString();
    // f, and z seen by name only; part, closed, wx, noexec and inner, which noexec lists but hides.
    QTest::newRow("unreadable folders inside, as their owner")
        << u"part"_s << true << false << K::Folder << none << 2ULL << 5ULL << 9ULL << QString()
        << u"closed,noexec,wx"_s;
    QTest::newRow("unreadable listed folder, as its owner")
        << u"part/closed"_s << true << false << K::Folder << none << 0ULL << 1ULL << 0ULL << QString()
        << u"."_s;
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
    QFETCH(quint64, bytes);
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
    const QString expected = describe(kind, failure, files, folders, bytes, mounts, unreadable);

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
        const QString got = describe(engine.survey(listed));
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
                const std::string now = found == after.end() ? "gone" : found->second;
                if (now != entry)
                    return QStringLiteral("%1 changed: %2 became %3")
                        .arg(QString::fromStdString(path), QString::fromStdString(entry),
                             QString::fromStdString(now));
            }
            return QStringLiteral("%1 entries before, %2 after").arg(before.size()).arg(after.size());
        }
        // The survey looked where it could change things: through the mount and the unreadable folders.
        if (totals.lines != int(lines.size()) || tree.mounts != std::vector<std::string>{"mnt"} ||
            tree.unreadable.size() != 3)
            return QStringLiteral("the survey did not see the tree: ") + describe(tree);
        return {};
    });
}

void TestDryRun::sameAnswerAsTheRun()
{
    // The cases the deletion tests set against the run, side by side in one tree, each line apart
    // from the others. A line whose removal only permissions can stop is marked "may fail".
    DQ_NEEDS_ROOT("giving the tree to uid 65534, making entries immutable and a bind mount");
    QTemporaryDir scratch;
    QVERIFY(scratch.isValid());
    fixture::Immutable locks;
    const QStringList layout = outside + QStringList{QStringLiteral("link-dir -> outside"),
                                                     QStringLiteral("link-file -> outside/canary"),
                                                     QStringLiteral("link-file2 -> outside/canary"),
                                                     QStringLiteral("dangling -> outside/gone"),
                                                     QStringLiteral("file"),
                                                     QStringLiteral("other"),
                                                     QStringLiteral("-rf"),
                                                     QStringLiteral("tree/"),
                                                     QStringLiteral("0444 tree/read-only"),
                                                     QStringLiteral("tree/.hidden"),
                                                     QStringLiteral("tree/to-out -> ../outside"),
                                                     QStringLiteral("0000 tree/closed/"),
                                                     QStringLiteral("tree/closed/x"),
                                                     QStringLiteral("0500 tree/ro/"),
                                                     QStringLiteral("tree/ro/y"),
                                                     QStringLiteral("locked/"),
                                                     QStringLiteral("locked/a"),
                                                     QStringLiteral("+i locked/stays"),
                                                     QStringLiteral("hold/"),
                                                     QStringLiteral("hold/a"),
                                                     QStringLiteral("hold/sub/"),
                                                     QStringLiteral("hold/sub/mnt/"),
                                                     QStringLiteral("tree2/"),
                                                     QStringLiteral("tree2/sub/"),
                                                     QStringLiteral("tree2/sub/z"),
                                                     QStringLiteral("mine/"),
                                                     QStringLiteral("mine2/")};
    QStringList undeletable;
    QVERIFY(fixture::build(scratch.path(), layout, &undeletable));
    QVERIFY(fixture::giveToNobody(scratch.path()));
    for (const QString& path : undeletable) {
        if (!locks.set(path))
            QSKIP(fixture::cannotLock);
    }
    // Made after the hand-over, so they stay root's: one empty, which nobody may still remove where it
    // lies, one holding a file, which nobody cannot empty.
    QVERIFY(fixture::build(scratch.path(),
                           {QStringLiteral("0000 mine/theirs/"), QStringLiteral("mine/theirs/file"),
                            QStringLiteral("0000 mine2/theirs/")}));

    struct Line
    {
        const char* text;
        bool mayFail;
    };
    const std::vector<Line> table{{"link-dir//", false},
                                  {"link-file/", false},
                                  {"link-file2", false},
                                  {"dangling", false},
                                  {"file/", false},
                                  {"./file", false},
                                  {"-rf", false},
                                  {"\"tree\"", false},
                                  {"tree", false},
                                  {"locked", true},
                                  {"hold/sub/mnt", false},
                                  {"hold", false},
                                  {"tree2/sub/..", false},
                                  {"mine", true},
                                  {"mine2/theirs", false},
                                  {"missing", false},
                                  {"/", false},
                                  {"/..", false},
                                  {"outside/sub/../../other", false}};
    std::vector<std::string> lines;
    for (const Line& line : table)
        lines.emplace_back(line.text);
    const QByteArray folder = fixture::bytes(scratch.path());
    const QString mountPoint = scratch.filePath(QStringLiteral("hold/sub/mnt"));
    const QString source = scratch.filePath(QStringLiteral("outside"));

    const auto work = [&]() -> QString {
        if (const QString failed = bindMount(source, mountPoint); !failed.isEmpty())
            return failed;
        if (::chdir(folder.constData()) != 0)
            return QStringLiteral("cannot enter the scratch folder");
        if (const QString failed = fixture::becomeNobody(); !failed.isEmpty())
            return failed;
        std::map<std::size_t, std::optional<Failure>> predicted;
        DeletionEngine().surveyPaths(
            lines, [&](const Survey& survey, std::size_t i) { predicted[i] = survey.failure; });
        std::map<std::size_t, Failure> failed;
        DeletionEngine().deleteLines(lines, [&](Failure failure, std::size_t i) { failed[i] = failure; });

        QStringList wrong;
        int foretold = 0;
        int permissions = 0;
        for (std::size_t i = 0; i < table.size(); ++i) {
            const std::optional<Failure> foreseen = predicted.at(i);
            const auto found = failed.find(i);
            const std::optional<Failure> outcome =
                found == failed.end() ? std::nullopt : std::optional<Failure>(found->second);
            if (foreseen)
                ++foretold;
            else if (outcome && table[i].mayFail)
                ++permissions;
            if (foreseen != outcome && !(!foreseen && outcome && table[i].mayFail))
                wrong.append(QString::fromUtf8(table[i].text));
        }
        if (!wrong.isEmpty())
            return QStringLiteral("the run did not do what the survey said for: ") + wrong.join(u", ");
        // Invalid paths, the root twice and the mount: the comparison above had answers to compare.
        if (foretold != 9 || permissions != 2)
            return QStringLiteral("%1 failures foretold and %2 for permissions")
                .arg(foretold)
                .arg(permissions);
        return {};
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
                                      1 + quint64(depth) + levelsWithWork, 0, QString(), QString());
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
            examinedAtStop = engine.examinedSoFar();
            engine.requestStop();
        }
    });
    QCOMPARE(seen, (QList<int>{0, 3, 4}));
    QVERIFY(totals.stopped);
    QCOMPARE(totals.lines, 3);
    QCOMPARE(totals.failing, 1);
    QCOMPARE(totals.files, std::uint64_t(3));
    QCOMPARE(totals.folders, std::uint64_t(2));
    QCOMPARE(totals.bytes, std::uint64_t(27));
    QCOMPARE(examinedAtStop, std::uint64_t(5));
    QCOMPARE(engine.lineInHand(), std::size_t(4));
    // A folder's walk looks at the stop too, and says its counts stop short.
    QVERIFY(engine.survey(lines[4]).stopped);
}

QTEST_GUILESS_MAIN(TestDryRun)
#include "tst_dryrun.moc"
