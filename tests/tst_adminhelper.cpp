// The administrator helper: its request and answers as text, and the built program run as root on
// a user's behalf, as pkexec starts it, over small trees where each way to a root-owned entry is
// either one the user may ask for or one the helper must refuse.
#include "DeletionFixture.h"
#include "core/admin/AdminClient.h"
#include "core/admin/AdminHelper.h"
#include "core/admin/AdminProtocol.h"

#include <QCoreApplication>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <cerrno>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

using Survey = DeletionEngine::Survey;
using ForUser = Survey::ForUser;

namespace {

// Another user than the one who asks, owning a folder on a way.
constexpr uid_t otherUser = 65533;

std::optional<DeletionEngine::Seen> seenOf(const QByteArray& path)
{
    struct stat status
    {
    };
    if (::lstat(path.constData(), &status) != 0)
        return std::nullopt;
    DeletionEngine::Seen seen;
    seen.device = status.st_dev;
    seen.inode = status.st_ino;
    seen.kind = S_ISLNK(status.st_mode) ? Survey::Kind::Link : S_ISDIR(status.st_mode) ? Survey::Kind::Folder
                                                                                          : Survey::Kind::File;
    return seen;
}

} // namespace

class TestAdminHelper : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void requestsAreReadStrictly_data();
    void requestsAreReadStrictly();
    void answersReadBack_data();
    void answersReadBack();
    void malformedAnswersAreDropped_data();
    void malformedAnswersAreDropped();
    void askingUserIsDigitsOnly_data();
    void askingUserIsDigitsOnly();
    void absoluteLineNamesWhatTheRunTakes_data();
    void absoluteLineNamesWhatTheRunTakes();
    void helperDeletesOnlyWhatTheUserSaw_data();
    void helperDeletesOnlyWhatTheUserSaw();
    void helperRefusesWithoutCaller_data();
    void helperRefusesWithoutCaller();
    void helperStopsWhenTheCallerDies();
    void onlyPermissionFailuresAreRetried_data();
    void onlyPermissionFailuresAreRetried();

private:
    bool m_privateMounts = false;
};

void TestAdminHelper::initTestCase()
{
    // The bind mounts of the cases live in this process's own namespace, which its helpers share.
    m_privateMounts = ::geteuid() == 0 && fixture::enterPrivateMountNamespace().isEmpty();
}

void TestAdminHelper::requestsAreReadStrictly_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("requests"); // -1: refused whole
    const QByteArray head = "delete-quorlen-admin 1\n";
    QTest::newRow("none") << head + "end\n" << 0;
    QTest::newRow("two") << head + "d 2049 12 /home/a/build\nl 1 2 /x y\nend\n" << 2;
    QTest::newRow("blanks and odd bytes in the path") << head + "f 1 2 / a\t\xff b \nend\n" << 1;
    QTest::newRow("no header") << QByteArray("d 1 2 /a\nend\n") << -1;
    QTest::newRow("other version") << QByteArray("delete-quorlen-admin 2\nend\n") << -1;
    QTest::newRow("no end") << head + "d 1 2 /a\n" << -1;
    QTest::newRow("after the end") << head + "end\nd 1 2 /a\nend\n" << -1;
    QTest::newRow("relative path") << head + "d 1 2 a/b\nend\n" << -1;
    QTest::newRow("empty path") << head + "d 1 2 \nend\n" << -1;
    QTest::newRow("NUL in the path") << head + QByteArrayLiteral("d 1 2 /a\0b\nend\n") << -1;
    QTest::newRow("unknown kind") << head + "p 1 2 /a\nend\n" << -1;
    QTest::newRow("negative inode") << head + "d 1 -2 /a\nend\n" << -1;
    QTest::newRow("inode too big") << head + "d 1 99999999999999999999 /a\nend\n" << -1;
    QTest::newRow("signed device") << head + "d +1 2 /a\nend\n" << -1;
    QTest::newRow("leading zero") << head + "d 1 02 /a\nend\n" << -1;
    QTest::newRow("two blanks") << head + "d 1  2 /a\nend\n" << -1;
    QTest::newRow("CR LF") << head + "d 1 2 /a\r\nend\r\n" << -1;
    QTest::newRow("line too long") << head + "d 1 2 /" + QByteArray(int(admin::maxRequestBytes), 'a') + "\nend\n"
                                   << -1;
    QByteArray most = head;
    for (std::size_t i = 0; i < admin::maxRequests; ++i)
        most += "f 1 2 /a\n";
    QTest::newRow("as many as allowed") << most + "end\n" << int(admin::maxRequests);
    QTest::newRow("one too many") << most + "f 1 2 /a\nend\n" << -1;
}

void TestAdminHelper::requestsAreReadStrictly()
{
    QFETCH(QByteArray, text);
    QFETCH(int, requests);
    const auto parsed = admin::parseRequests(text.toStdString());
    QCOMPARE(parsed ? int(parsed->size()) : -1, requests);
    if (requests > 0) {
        // What is read is what the cleaner's side writes.
        QCOMPARE(QByteArray::fromStdString(admin::encodeRequests(*parsed)), text);
    }
}

void TestAdminHelper::answersReadBack_data()
{
    QTest::addColumn<QByteArray>("stays");
    QTest::addColumn<int>("error");
    QTest::addColumn<int>("forUser"); // -1: none
    QTest::addColumn<int>("reason");  // -1: none
    QTest::addColumn<QByteArray>("place");
    QTest::addColumn<QByteArray>("source");
    using Reason = ListedRefusal::Reason;
    QTest::newRow("deleted") << QByteArray() << 0 << -1 << -1 << QByteArray() << QByteArray();
    QTest::newRow("stopped at a plain name") << QByteArray("sub/file") << EACCES << -1 << -1 << QByteArray() << QByteArray();
    QTest::newRow("name with blanks, line ends and percent")
        << QByteArray("a b\nc%41\r\x7f\xff") << EPERM << -1 << -1 << QByteArray() << QByteArray();
    QTest::newRow("a name that is a dash") << QByteArray("-") << EACCES << -1 << -1 << QByteArray() << QByteArray();
    QTest::newRow("link on the way") << QByteArray() << 0 << int(ForUser::Link) << -1 << QByteArray() << QByteArray();
    QTest::newRow("not as seen") << QByteArray() << 0 << int(ForUser::NotAsSeen) << -1 << QByteArray() << QByteArray();
    QTest::newRow("the root") << QByteArray() << 0 << -1 << int(Reason::Root) << QByteArray() << QByteArray();
    QTest::newRow("another account's home")
        << QByteArray() << 0 << -1 << int(Reason::Protected) << QByteArray("/home/al ice") << QByteArray("alice");
    QTest::newRow("a named protected folder") << QByteArray() << 0 << -1 << int(Reason::Protected)
                                              << QByteArray("/srv/keep") << QByteArray("/etc/delete-quorlen/protected");
    QTest::newRow("another user's link")
        << QByteArray() << 0 << -1 << int(Reason::ForeignLink) << QByteArray("/tmp/x/link") << QByteArray("1001");
}

void TestAdminHelper::answersReadBack()
{
    QFETCH(QByteArray, stays);
    QFETCH(int, error);
    QFETCH(int, forUser);
    QFETCH(int, reason);
    QFETCH(QByteArray, place);
    QFETCH(QByteArray, source);
    admin::Answer answer;
    answer.index = 7;
    answer.line.error = error;
    answer.line.files = 12;
    answer.line.folders = 3;
    answer.line.stays = stays.toStdString();
    if (forUser >= 0)
        answer.line.refusedForUser = ForUser(forUser);
    if (reason >= 0) {
        ListedRefusal refusal;
        refusal.reason = ListedRefusal::Reason(reason);
        if (refusal.reason == ListedRefusal::Reason::Protected)
            refusal.protectedAs = {source.startsWith('/') ? protection::Kind::Named : protection::Kind::Home,
                                   place.toStdString(), source.toStdString()};
        if (refusal.reason == ListedRefusal::Reason::ForeignLink) {
            refusal.link = place.toStdString();
            refusal.linkOwner = source.toUInt();
        }
        answer.line.refusal = refusal;
    }
    if (error != 0 || forUser >= 0 || reason >= 0)
        answer.line.failure = DeletionEngine::Failure::Folder;
    const std::string text = admin::encodeAnswer(answer);
    QCOMPARE(std::count(text.begin(), text.end(), '\n'), 1);
    const auto read = admin::parseAnswer(text);
    QVERIFY(read);
    QCOMPARE(read->index, answer.index);
    QCOMPARE(read->line.error, error);
    QCOMPARE(read->line.files, answer.line.files);
    QCOMPARE(read->line.folders, answer.line.folders);
    QCOMPARE(QByteArray::fromStdString(read->line.stays), stays);
    QCOMPARE(read->line.refusedForUser, answer.line.refusedForUser);
    QCOMPARE(read->line.failure, answer.line.failure);
    QCOMPARE(read->line.refusal.has_value(), reason >= 0);
    if (reason >= 0) {
        QCOMPARE(int(read->line.refusal->reason), reason);
        QCOMPARE(read->line.refusal->protectedAs.kind, answer.line.refusal->protectedAs.kind);
        QCOMPARE(read->line.refusal->protectedAs.path, answer.line.refusal->protectedAs.path);
        QCOMPARE(read->line.refusal->protectedAs.source, answer.line.refusal->protectedAs.source);
        QCOMPARE(read->line.refusal->link, answer.line.refusal->link);
        QCOMPARE(read->line.refusal->linkOwner, answer.line.refusal->linkOwner);
    }
}

void TestAdminHelper::malformedAnswersAreDropped_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("unknown outcome") << QByteArray("0 gone - 0 1 0 - - -");
    QTest::newRow("refusal without failure") << QByteArray("0 link - 0 0 0 - - -");
    QTest::newRow("protected without failure") << QByteArray("0 protected-home - 0 0 0 - /home/a a");
    QTest::newRow("missing field") << QByteArray("0 done - 0 1 0 - -");
    QTest::newRow("field too many") << QByteArray("0 done - 0 1 0 - - - x");
    QTest::newRow("cut escape") << QByteArray("0 done folder 13 1 0 a%4 - -");
    QTest::newRow("escaped NUL") << QByteArray("0 done folder 13 1 0 a%00 - -");
    QTest::newRow("bad escape") << QByteArray("0 done folder 13 1 0 a%zz - -");
    QTest::newRow("negative count") << QByteArray("0 done - 0 -1 0 - - -");
    QTest::newRow("raw control byte in the name") << QByteArray("0 done folder 13 1 0 a\tb - -");
    QTest::newRow("raw NUL in the name") << QByteArrayLiteral("0 done folder 13 1 0 a\0b - -");
    QTest::newRow("protected without its folder") << QByteArray("0 protected-system folder 0 0 0 - - -");
    QTest::newRow("a place without a refusal") << QByteArray("0 done folder 13 1 0 - /x -");
    QTest::newRow("a link's owner not a number") << QByteArray("0 foreign-link folder 0 0 0 - /l bob");
}

void TestAdminHelper::malformedAnswersAreDropped()
{
    QFETCH(QByteArray, text);
    QVERIFY(!admin::parseAnswer(text.toStdString()));
}

void TestAdminHelper::askingUserIsDigitsOnly_data()
{
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<int>("user"); // -1: nobody asked
    QTest::newRow("a user") << QByteArray("1000") << 1000;
    QTest::newRow("root") << QByteArray("0") << 0;
    QTest::newRow("empty") << QByteArray("") << -1;
    QTest::newRow("signed") << QByteArray("+1000") << -1;
    QTest::newRow("trailing blank") << QByteArray("1000 ") << -1;
    QTest::newRow("the invalid user") << QByteArray("4294967295") << -1;
    QTest::newRow("too big") << QByteArray("4294967296") << -1;
}

void TestAdminHelper::askingUserIsDigitsOnly()
{
    QFETCH(QByteArray, value);
    QFETCH(int, user);
    const std::optional<uid_t> asked = admin::askingUser(value.constData());
    QCOMPARE(asked ? int(*asked) : -1, user);
    QVERIFY(!admin::askingUser(nullptr));
}

void TestAdminHelper::absoluteLineNamesWhatTheRunTakes_data()
{
    // "@" stands for the scratch folder; the current folder is its "work" folder.
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QByteArray>("absolute"); // empty: none
    QTest::newRow("absolute") << QByteArray("/a/b") << QByteArray("/a/b");
    QTest::newRow("dots by name") << QByteArray("/a/./b/../c//d") << QByteArray("/a/c/d");
    QTest::newRow("trailing slash kept") << QByteArray("/a/b/") << QByteArray("/a/b/");
    QTest::newRow("relative") << QByteArray("x/y") << QByteArray("@/work/x/y");
    QTest::newRow("above the current folder") << QByteArray("../z") << QByteArray("@/z");
    QTest::newRow("home") << QByteArray("~/k") << QByteArray("/home/someone/k");
    QTest::newRow("the root") << QByteArray("/..") << QByteArray();
}

void TestAdminHelper::absoluteLineNamesWhatTheRunTakes()
{
    QFETCH(QByteArray, line);
    QFETCH(QByteArray, absolute);
    QTemporaryDir scratch;
    QVERIFY(scratch.isValid());
    // The scratch folder by its real name, as getcwd() gives it.
    const QByteArray real = fixture::bytes(QFileInfo(scratch.path()).canonicalFilePath());
    QVERIFY(::mkdir(QByteArray(real + "/work").constData(), 0700) == 0);
    const QByteArray home = qgetenv("HOME");
    const QString cwd = QDir::currentPath();
    qputenv("HOME", "/home/someone");
    QVERIFY(QDir::setCurrent(QString::fromLocal8Bit(real + "/work")));
    const std::optional<std::string> made = admin::absoluteLine(line.toStdString());
    QDir::setCurrent(cwd);
    qputenv("HOME", home);
    QCOMPARE(made ? QByteArray::fromStdString(*made) : QByteArray(), QByteArray(absolute).replace('@', real));
}

void TestAdminHelper::helperDeletesOnlyWhatTheUserSaw_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("change"); // what happens after the user's side looked
    QTest::addColumn<QString>("refusal");
    QTest::addColumn<QStringList>("gone");
    QTest::newRow("root's folder in the user's folder")
        << QStringLiteral("home/rootdir") << QString() << QString()
        << QStringList{QStringLiteral("home/rootdir/"), QStringLiteral("home/rootdir/a"),
                       QStringLiteral("home/rootdir/sub/"), QStringLiteral("home/rootdir/sub/b")};
    QTest::newRow("root's file in the user's folder")
        << QStringLiteral("home/rootdir/a") << QString() << QString()
        << QStringList{QStringLiteral("home/rootdir/a")};
    QTest::newRow("decoy through the user's own link")
        << QStringLiteral("home/link/victim") << QString() << QStringLiteral("link") << QStringList();
    QTest::newRow("through another user's folder")
        << QStringLiteral("other/x") << QString() << QStringLiteral("foreign-folder") << QStringList();
    QTest::newRow("swapped after the user looked")
        << QStringLiteral("home/was") << QStringLiteral("swap") << QStringLiteral("not-as-seen") << QStringList();
    QTest::newRow("a file where the user saw a folder")
        << QStringLiteral("home/rootdir/a") << QStringLiteral("seen as folder") << QStringLiteral("not-as-seen")
        << QStringList();
    QTest::newRow("dots on the way")
        << QStringLiteral("home/../home/rootdir") << QStringLiteral("as typed") << QStringLiteral("not-plain")
        << QStringList();
    QTest::newRow("the helper's own folder, protected as every run protects it")
        << QStringLiteral("home/prog") << QStringLiteral("copy of the helper") << QStringLiteral("protected-program-folder")
        << QStringList();
    QTest::newRow("the root") << QStringLiteral("/") << QStringLiteral("as typed") << QStringLiteral("root")
                              << QStringList();
    QTest::newRow("bind mount inside is left alone")
        << QStringLiteral("home/tree") << QStringLiteral("mount") << QString()
        << QStringList{QStringLiteral("home/tree/f")};
}

void TestAdminHelper::helperDeletesOnlyWhatTheUserSaw()
{
    QFETCH(QString, line);
    QFETCH(QString, change);
    QFETCH(QString, refusal);
    QFETCH(QStringList, gone);
    DQ_NEEDS_ROOT("the helper runs as root for another user");
    if (change == u"mount" && !m_privateMounts)
        QSKIP("needs a private mount namespace for its bind mount");
    QTemporaryDir scratch;
    QVERIFY(scratch.isValid());
    QVERIFY(::chmod(fixture::bytes(scratch.path()).constData(), 0755) == 0);
    QVERIFY(fixture::build(
        scratch.path(),
        {QStringLiteral("home/"), QStringLiteral("home/rootdir/"), QStringLiteral("home/rootdir/a"),
         QStringLiteral("home/rootdir/sub/"), QStringLiteral("home/rootdir/sub/b"),
         QStringLiteral("home/link -> ../decoy"), QStringLiteral("decoy/"), QStringLiteral("decoy/victim/"),
         QStringLiteral("decoy/victim/c"), QStringLiteral("other/"), QStringLiteral("other/x/"),
         QStringLiteral("other/x/d"), QStringLiteral("home/was/"), QStringLiteral("home/now/"),
         QStringLiteral("home/now/e"), QStringLiteral("home/tree/"), QStringLiteral("home/tree/f"),
         QStringLiteral("home/tree/mnt/"), QStringLiteral("outside/"), QStringLiteral("outside/canary"),
         QStringLiteral("home/prog/")}));
    // A copy of the helper, whose folder and every one above it are protected like a program's.
    const QString helper = change == u"copy of the helper"
                               ? scratch.filePath(QStringLiteral("home/prog/delete-quorlen-admin"))
                               : QStringLiteral(DQ_ADMIN_HELPER);
    if (change == u"copy of the helper")
        QVERIFY(QFile::copy(QStringLiteral(DQ_ADMIN_HELPER), helper));
    const auto at = [&](const char* relative) { return fixture::bytes(scratch.filePath(QString::fromUtf8(relative))); };
    QVERIFY(::chown(at("home").constData(), fixture::nobody, fixture::nobody) == 0);
    QVERIFY(::lchown(at("home/link").constData(), fixture::nobody, fixture::nobody) == 0);
    QVERIFY(::chown(at("other").constData(), otherUser, otherUser) == 0);
    const QStringList before = fixture::entriesUnder(scratch.path());

    const QByteArray path = line.startsWith(u'/') ? fixture::bytes(line) : fixture::bytes(scratch.filePath(line));
    // Through a link, the user's side saw the entry the link leads to.
    std::optional<DeletionEngine::Seen> seen = seenOf(path);
    QVERIFY(seen);
    if (change == u"swap") {
        QVERIFY(::rename(at("home/now").constData(), at("home/was").constData()) == 0);
    } else if (change == u"seen as folder") {
        seen->kind = Survey::Kind::Folder;
    } else if (change == u"mount") {
        QVERIFY(::mount(at("outside").constData(), at("home/tree/mnt").constData(), nullptr, MS_BIND, nullptr) == 0);
    }
    QStringList expected = before;
    for (const QString& entry : gone)
        expected.removeOne(entry);
    if (change == u"swap") {
        expected.removeOne(QStringLiteral("home/now/"));
        expected.removeOne(QStringLiteral("home/now/e"));
        expected.append(QStringLiteral("home/was/e"));
        expected.sort();
    }
    const std::string requested = change == u"as typed" ? path.toStdString() : *admin::absoluteLine(path.toStdString());

    qputenv("PKEXEC_UID", QByteArray::number(fixture::nobody));
    const admin::Retry retry = admin::retryThroughHelper({helper}, {{requested, *seen}});
    qunsetenv("PKEXEC_UID");
    if (change == u"mount")
        QVERIFY(::umount(at("home/tree/mnt").constData()) == 0);

    QCOMPARE(retry.status, admin::Retry::Status::Ran);
    QVERIFY(!retry.stopped);
    QCOMPARE(retry.answers.size(), std::size_t(1));
    const Survey& answered = retry.answers.front().line;
    // The outcome as the answer's line names it.
    const QByteArray outcome = QByteArray::fromStdString(admin::encodeAnswer({0, answered})).split(' ').value(1);
    QCOMPARE(QString::fromLatin1(outcome == "done" ? QByteArray() : outcome), refusal);
    const bool deletedWhole = refusal.isEmpty() && change != u"mount";
    QCOMPARE(answered.failure.has_value(), !deletedWhole);
    QCOMPARE(retry.exitCode, deletedWhole ? int(admin::AllDeleted) : int(admin::SomeFailed));
    if (change == u"mount")
        QCOMPARE(answered.error, EBUSY);
    QCOMPARE(fixture::entriesUnder(scratch.path()), expected);
    QVERIFY(QFile::exists(scratch.filePath(QStringLiteral("outside/canary"))));
}

void TestAdminHelper::helperRefusesWithoutCaller_data()
{
    QTest::addColumn<QByteArray>("pkexecUid");
    QTest::addColumn<bool>("orphaned");
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<int>("status");
    const QByteArray request = "delete-quorlen-admin 1\nf 0 0 /victim\nend\n";
    QTest::newRow("no PKEXEC_UID") << QByteArray() << false << request << int(admin::NoCaller);
    QTest::newRow("PKEXEC_UID not a number") << QByteArray("root") << false << request << int(admin::NoCaller);
    QTest::newRow("caller already gone") << QByteArray("65534") << true << request << int(admin::NoCaller);
    QTest::newRow("malformed request") << QByteArray("65534") << false << QByteArray("delete-quorlen-admin 1\nf 0 0 /victim\n")
                                       << int(admin::BadRequest);
}

void TestAdminHelper::helperRefusesWithoutCaller()
{
    QFETCH(QByteArray, pkexecUid);
    QFETCH(bool, orphaned);
    QFETCH(QByteArray, request);
    QFETCH(int, status);
    // The helper's work alone, with the descriptors and the caller handed in: as a plain user too.
    QTemporaryDir scratch;
    QVERIFY(scratch.isValid());
    QFile victim(scratch.filePath(QStringLiteral("victim")));
    QVERIFY(victim.open(QIODevice::WriteOnly));
    victim.close();
    QByteArray text = request;
    text.replace("/victim", fixture::bytes(victim.fileName()));
    int input[2];
    int output[2];
    int errors[2];
    QVERIFY(::pipe(input) == 0 && ::pipe(output) == 0 && ::pipe(errors) == 0);
    QCOMPARE(::write(input[1], text.constData(), std::size_t(text.size())), ssize_t(text.size()));
    ::close(input[1]);
    DeletionEngine engine;
    // An orphan's parent is not the process that asked: here, a caller that is not this one's parent.
    const pid_t caller = orphaned ? ::getpid() : ::getppid();
    const int got = admin::runHelper(input[0], output[1], errors[1], admin::askingUser(pkexecUid.constData()), caller, engine);
    for (const int fd : {input[0], output[1], errors[1]})
        ::close(fd);
    char said[512] = {};
    QVERIFY(::read(errors[0], said, sizeof said - 1) > 0);
    char answered[16];
    QCOMPARE(::read(output[0], answered, sizeof answered), ssize_t(0));
    ::close(output[0]);
    ::close(errors[0]);
    QCOMPARE(got, status);
    QVERIFY2(QByteArray(said).contains("no se borró nada"), said);
    QVERIFY(victim.exists());
}

void TestAdminHelper::helperStopsWhenTheCallerDies()
{
    DQ_NEEDS_ROOT("the helper runs as root for another user");
    QTemporaryDir scratch;
    QVERIFY(scratch.isValid());
    QVERIFY(::chmod(fixture::bytes(scratch.path()).constData(), 0755) == 0);
    // Three folders of slow entries: the caller dies once the first is answered.
    QStringList layout{QStringLiteral("home/")};
    for (const char* folder : {"first", "second", "third"}) {
        layout.append(QStringLiteral("home/%1/").arg(QLatin1StringView(folder)));
        for (int i = 0; i < 20; ++i)
            layout.append(QStringLiteral("home/%1/slow-%2").arg(QLatin1StringView(folder)).arg(i));
    }
    QVERIFY(fixture::build(scratch.path(), layout));
    QVERIFY(::chown(fixture::bytes(scratch.filePath(QStringLiteral("home"))).constData(), fixture::nobody, fixture::nobody) == 0);
    std::vector<admin::Request> requests;
    for (const char* folder : {"first", "second", "third"}) {
        const QByteArray path = fixture::bytes(scratch.filePath(QStringLiteral("home/") + QLatin1StringView(folder)));
        requests.push_back({path.toStdString(), *seenOf(path)});
    }
    const QByteArray text = QByteArray::fromStdString(admin::encodeRequests(requests));

    // The caller is a shell that starts the helper and waits for it, as the cleaner waits for pkexec;
    // a background job's input would be /dev/null without the copy of the shell's own.
    QProcess caller;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("PKEXEC_UID"), QString::number(fixture::nobody));
    environment.insert(QStringLiteral("DQ_SLOW_UNLINK_MS"), QStringLiteral("20"));
    caller.setProcessEnvironment(environment);
    // Only the helper gets the slow removal: a sanitizer build's module would stop the shell itself.
    caller.start(QStringLiteral("/bin/sh"),
                 {QStringLiteral("-c"), QStringLiteral("exec 3<&0; LD_PRELOAD=\"$1\" \"$0\" <&3 3<&- & echo $!; wait"),
                  QStringLiteral(DQ_ADMIN_HELPER), QStringLiteral(DQ_SLOW_UNLINK_PATH)});
    QVERIFY(caller.waitForStarted());
    caller.write(text);
    QByteArray said;
    while (!said.contains("\n0 ") && caller.state() == QProcess::Running) {
        QVERIFY(caller.waitForReadyRead(10000));
        said += caller.readAllStandardOutput();
        if (!said.startsWith('\n'))
            said.prepend('\n');
    }
    const pid_t helper = pid_t(said.split('\n').value(1).toInt());
    QVERIFY(helper > 0);
    ::kill(pid_t(caller.processId()), SIGKILL);
    QVERIFY(caller.waitForFinished());
    // The helper is reparented and stops after the entry in hand: it is gone well before it could
    // have removed the two other folders (40 entries of 20 ms).
    QTRY_VERIFY_WITH_TIMEOUT(::kill(helper, 0) != 0 && errno == ESRCH, 5000);
    QVERIFY(!QFileInfo::exists(scratch.filePath(QStringLiteral("home/first"))));
    const QStringList left = fixture::entriesUnder(scratch.filePath(QStringLiteral("home")));
    QVERIFY2(left.size() >= 2 + 20, qPrintable(left.join(u' ')));
    QVERIFY(left.contains(QStringLiteral("third/")));
    QCOMPARE(left.filter(QStringLiteral("third/")).size(), 21);
}

void TestAdminHelper::onlyPermissionFailuresAreRetried_data()
{
    QTest::addColumn<int>("error");
    QTest::addColumn<QString>("locked"); // "", "entry" or "folder": made immutable
    QTest::addColumn<bool>("retried");
    QTest::newRow("no permission") << EACCES << QString() << true;
    QTest::newRow("another user's entry in a sticky folder") << EPERM << QString() << true;
    QTest::newRow("immutable entry") << EPERM << QStringLiteral("entry") << false;
    QTest::newRow("entry in an immutable folder") << EPERM << QStringLiteral("folder") << false;
    QTest::newRow("read-only file system") << EROFS << QString() << false;
    QTest::newRow("mount point") << EBUSY << QString() << false;
}

void TestAdminHelper::onlyPermissionFailuresAreRetried()
{
    QFETCH(int, error);
    QFETCH(QString, locked);
    QFETCH(bool, retried);
    QTemporaryDir scratch;
    QVERIFY(scratch.isValid());
    QStringList immutable;
    QVERIFY(fixture::build(scratch.path(), {QStringLiteral("tree/"), QStringLiteral("tree/file")}));
    if (!locked.isEmpty()) {
        DQ_NEEDS_ROOT("an immutable entry");
        const QString path = scratch.filePath(locked == u"entry" ? QStringLiteral("tree/file") : QStringLiteral("tree"));
        const int fd = ::open(fixture::bytes(path).constData(), O_RDONLY | O_CLOEXEC);
        int flags = fixture::immutableFlag;
        if (fd < 0 || ::ioctl(fd, fixture::setFlagsRequest, &flags) != 0) {
            if (fd >= 0)
                ::close(fd);
            QSKIP("no immutable entries on this file system");
        }
        ::close(fd);
    }
    Survey line;
    line.failure = DeletionEngine::Failure::Folder;
    line.error = error;
    line.stays = "file";
    line.inode = 1;
    const bool asked = admin::failedForPermission(line, fixture::bytes(scratch.filePath(QStringLiteral("tree"))).toStdString());
    if (!locked.isEmpty()) {
        const QString path = scratch.filePath(locked == u"entry" ? QStringLiteral("tree/file") : QStringLiteral("tree"));
        const int fd = ::open(fixture::bytes(path).constData(), O_RDONLY | O_CLOEXEC);
        int flags = 0;
        QVERIFY(fd >= 0 && ::ioctl(fd, fixture::setFlagsRequest, &flags) == 0);
        ::close(fd);
    }
    QCOMPARE(asked, retried);
    // Neither a refused line nor one whose entry the run never saw is retried, whatever its errno.
    Survey refused = line;
    refused.refusedForUser = ForUser::Link;
    QVERIFY(!admin::failedForPermission(refused, "/x"));
    Survey unseen = line;
    unseen.inode = 0;
    QVERIFY(!admin::failedForPermission(unseen, "/x"));
}

QTEST_GUILESS_MAIN(TestAdminHelper)
#include "tst_adminhelper.moc"
