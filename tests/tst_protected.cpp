// The folders no line deletes: the rule on a fixture tree, then real system folders listed in a
// throwaway root (a chroot in a private mount namespace), by root and by an ordinary user, with each
// kind of walk.
#include "core/deletion/DeletionEngine.h"
#include "core/deletion/ProtectedFolders.h"
#include "core/deletion/RunWording.h"
#include "core/listfile/ListLock.h"
#include "tests/DeletionFixture.h"
#include "tests/support/ChildRole.h"

#include <QCoreApplication>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <cstdlib>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

using Failure = DeletionEngine::Failure;

namespace {

// The number must be 65534: buildSystem() and become() spell the runtime folder as
// /run/user/65534, while the rows build the same path from this constant.
constexpr uid_t alice = fixture::nobody; // the ordinary user, as the throwaway root's passwd names it
// It has to differ from both root and alice, since the rows about links depend on who owns the
// link.
constexpr uid_t bob = 1234;              // another ordinary user, whose link leads elsewhere

// Every entry under root with its mode and change time: what a refusal must leave exactly as it was.
QStringList snapshot(const QString& root)
{
    // Each string is the entry, its mode in octal and its change time, parted by blanks, such as
    // "tmp/build/ 40755 12.345". linesInAThrowawayRoot() cuts the last two fields off again, so
    // neither of them may contain a blank.
    QStringList entries;
    for (const QString& entry : fixture::entriesUnder(root)) {
        struct stat status
        {
        };
        // The final slash that marks a folder is dropped for the call but stays in the text.
        // lstat() looks at a link itself, so links that lead out of the tree are not followed.
        QString path = root + u'/' + entry;
        if (path.endsWith(u'/'))
            path.chop(1);
        if (::lstat(fixture::bytes(path).constData(), &status) == 0)
            entries.append(QStringLiteral("%1 %2 %3.%4")
                               .arg(entry)
                               .arg(status.st_mode, 0, 8)
                               .arg(status.st_ctim.tv_sec)
                               .arg(status.st_ctim.tv_nsec));
    }
    return entries;
}

// An existing file is replaced. A write shorter than the contents counts as a failure, like a file
// that can't be opened.
bool writeFile(const QString& path, const QByteArray& contents)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(contents) == contents.size();
}

// Gives the folder and everything under it to one owner, with the group of the same number, and
// stops at the first failure. lchown() changes a link and not its target: "home/alice/tousr"
// becomes alice's own, while the /usr it names keeps its owner.
bool chownAll(const QString& path, uid_t owner)
{
    if (::lchown(fixture::bytes(path).constData(), owner, owner) != 0)
        return false;
    for (const QString& entry : fixture::entriesUnder(path)) {
        QString inner = path + u'/' + entry;
        if (inner.endsWith(u'/'))
            inner.chop(1);
        if (::lchown(fixture::bytes(inner).constData(), owner, owner) != 0)
            return false;
    }
    return true;
}

// A small system: every folder holds a canary, so a refusal that looked inside would show.
bool buildSystem(const QString& jail)
{
    // Works from the outside, with every path put under the jail folder. The folders and links
    // come first, because the files and owners set later need them in place.
    QStringList layout;
    for (const char* folder : {"usr/",
                               "usr/lib/",
                               "usr/bin/",
                               "usr/local/",
                               "usr/local/share/",
                               "usr/local/share/app/",
                               "usr/sub/",
                               "usr/lib/sub/",
                               "var/",
                               "var/lib/",
                               "var/cache/",
                               "var/cache/x/",
                               "var/www/",
                               "var/www/site/",
                               "etc/",
                               "etc/delete-quorlen/",
                               "boot/",
                               "opt/",
                               "opt/keep/",
                               "srv/",
                               "srv/data/",
                               "tmp/",
                               "tmp/build/",
                               "root/",
                               "root/.cache/",
                               "root/.config/",
                               "root/.config/delete-quorlen/",
                               "home/",
                               "home/alice/",
                               "home/alice/.cache/",
                               "home/alice/.config/",
                               "home/alice/.config/delete-quorlen/",
                               "home/bob/",
                               "run/",
                               "run/user/",
                               "run/user/0/",
                               "run/user/65534/"}) {
        // Each name ends in a slash, so adding "canary" puts a file inside it: "usr/lib/" also
        // gives "usr/lib/canary".
        layout << QString::fromLatin1(folder) << QString::fromLatin1(folder) + QStringLiteral("canary");
    }
    // The absolute targets mean the jail's folders only once the child has changed its root; seen
    // from the parent they name the real ones. So nothing on the parent's side may follow them.
    // The two "toroot" links serve the spelling through the user's own link.
    layout << QStringLiteral("bin -> usr/bin") << QStringLiteral("home/alice/tousr -> /usr")
           << QStringLiteral("root/tousr -> /usr") << QStringLiteral("home/bob/linkdir -> /usr")
           << QStringLiteral("root/toroot -> /") << QStringLiteral("home/alice/toroot -> /");
    // QTemporaryDir makes its folder for the owner alone. Once that folder is "/", the ordinary
    // user could not pass through it, so it is opened to 0755.
    if (!fixture::build(jail, layout) || ::chmod(fixture::bytes(jail).constData(), 0755) != 0)
        return false;
    // The refusals name people, so the accounts must be found inside the jail: its passwd turns
    // the two numbers into "alice" and "bob" and gives alice's home as /home/alice.
    const QString passwd = QStringLiteral("root:x:0:0:root:/root:/bin/sh\n"
                                          "alice:x:%1:%1::/home/alice:/bin/sh\n"
                                          "bob:x:%2:%2::/home/bob:/bin/sh\n")
                               .arg(alice)
                               .arg(bob);
    // The protected-paths files hold a comment, indentation and a pattern besides plain paths.
    // /tmp gets its sticky bit, so alice can remove "tmp/build" there because it is made hers.
    // "var/cache/x" stays root's, which is why her line for it fails without a refusal.
    return writeFile(jail + QStringLiteral("/etc/passwd"), passwd.toUtf8()) &&
           writeFile(jail + QStringLiteral("/etc/delete-quorlen/protected"), "# kept\n/srv/data\n") &&
           writeFile(jail + QStringLiteral("/etc/safe-rm.conf"), "/opt/keep\n  /var/www/*\n") &&
           ::chmod(fixture::bytes(jail + QStringLiteral("/tmp")).constData(), 01777) == 0 &&
           chownAll(jail + QStringLiteral("/home/alice"), alice) &&
           chownAll(jail + QStringLiteral("/run/user/65534"), alice) &&
           ::chmod(fixture::bytes(jail + QStringLiteral("/run/user/65534")).constData(), 0700) == 0 &&
           ::chmod(fixture::bytes(jail + QStringLiteral("/run/user/0")).constData(), 0700) == 0 &&
           chownAll(jail + QStringLiteral("/tmp/build"), alice) &&
           chownAll(jail + QStringLiteral("/home/bob"), bob);
}

// How runRow() treats the line: one job, four jobs, or the survey alone with nothing deleted.
enum class Walk
{
    Ordered,
    Threads,
    DryRun
};

// In the child, inside the throwaway root: becomes `user`, with the session an installed form has.
QString become(uid_t user)
{
    // Two users are known here, root and alice; any number other than 0 gets alice's home and
    // runtime folder. XDG_CONFIG_HOME is cleared so that a value inherited from the test's own
    // session can't move the configuration out of that home.
    const QByteArray home = user == 0 ? "/root" : "/home/alice";
    ::setenv("HOME", home.constData(), 1);
    ::unsetenv("XDG_CONFIG_HOME");
    ::setenv("XDG_RUNTIME_DIR", user == 0 ? "/run/user/0" : "/run/user/65534", 1);
    // The order matters: once setuid() has given up root, the process may no longer change its
    // groups. Root keeps its rights and skips this. An empty result means success.
    if (user != 0 && (::setgroups(0, nullptr) != 0 || ::setgid(user) != 0 || ::setuid(user) != 0))
        return QStringLiteral("could not become the ordinary user");
    return {};
}

// The line run the way the row says, after a dry run whose foresight it must match.
QString runRow(const QString& line, Walk walk, const QString& expected, const QString& place)
{
    // Returns an empty string when the line did what its row expects, and otherwise a sentence for
    // the test's report. become() must have run first, since the home is read from the environment
    // it sets.
    const QByteArray home = qgetenv("HOME");
    DeletionEngine engine;
    engine.setRunFiles(QByteArray(home + "/.config/delete-quorlen/Delete Quorlen.ini").toStdString(),
                       QFile::encodeName(ListLock::folder()).toStdString());
    // Four jobs or one, on the same line and the same tree. The threshold of 1 set next is there
    // because these folders hold hardly more than a canary each.
    engine.setJobs(walk == Walk::Threads ? 4 : 1);
    engine.setThreadedFrom(1);
    const std::vector<std::string> lines{fixture::bytes(line).toStdString()};
    DeletionEngine::Survey foreseen;
    // The survey comes before the deletion, because afterwards a deleted line would name nothing.
    // There is a single line, so the callback's last value is that line's result.
    engine.surveyPaths(lines, [&](const DeletionEngine::Survey& survey, std::size_t) { foreseen = survey; });
    // For a dry run this copy stays as it is, so the checks below serve all three walks without a
    // case of their own.
    DeletionEngine::Survey done = foreseen;
    if (walk != Walk::DryRun)
        engine.runLines(lines, DeletionEngine::Mode::Delete,
                        [&](const DeletionEngine::Survey& survey, std::size_t) { done = survey; });
    const QString reason = done.refusal ? RunWording::refusalReason(*done.refusal) : QString();
    const QString foreseenReason =
        foreseen.refusal ? RunWording::refusalReason(*foreseen.refusal) : QString();
    // Two empty reasons agree as well: the survey saw no refusal and the run gave none.
    if (reason != foreseenReason)
        return QStringLiteral("the dry run foresaw «%1», the run said «%2»").arg(foreseenReason, reason);
    // What the dry run and the preview show as the real place of a line whose way took a link.
    if (const QString shown = QString::fromStdString(foreseen.realPlace); shown != place)
        return QStringLiteral("the real place shown is «%1», not «%2»").arg(shown, place);
    // With nothing expected the line must succeed; any failure is returned in the words of the
    // run's own report.
    if (expected.isEmpty())
        return done.failure ? QStringLiteral("failed: ") + RunWording::failureDetail(done, line) : QString();
    // This asks for no more than the absence of a refusal. That the line took nothing away is
    // checked by the caller, which compares the whole tree.
    if (expected == u"not refused")
        return done.refusal ? QStringLiteral("refused: ") + reason : QString();
    // The line must fail, and its reason must hold the expected fragment. A line that was deleted
    // after all is reported as "deleted".
    if (!done.failure || !reason.contains(expected))
        return QStringLiteral("expected a refusal saying «%1», got: %2")
            .arg(expected, done.failure ? RunWording::failureDetail(done, line) : QStringLiteral("deleted"));
    return {};
}

} // namespace

// QtTest stores the column's values in a QVariant, which needs the type declared. The macro has to
// stand at global scope, after the enumeration and before the first use of the column.
Q_DECLARE_METATYPE(Walk)

class TestProtected : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void ruleOnAFixtureTree_data();
    void ruleOnAFixtureTree();
    void linesInAThrowawayRoot_data();
    void linesInAThrowawayRoot();
    void theProgramsOwnFolder();
};

void TestProtected::ruleOnAFixtureTree_data()
{
    // Paths are relative to the scratch root, in the entry and in the answer alike, since the
    // root's name changes with every run.
    QTest::addColumn<QString>("entry");
    QTest::addColumn<QString>("protectedAs"); // "kind path", or empty when it may go
    QTest::newRow("an account's home") << QStringLiteral("home/alice") << QStringLiteral("Home home/alice");
    QTest::newRow("inside a home") << QStringLiteral("home/alice/.cache") << QString();
    QTest::newRow("$HOME") << QStringLiteral("me") << QStringLiteral("OwnHome me");
    QTest::newRow("the list's folder") << QStringLiteral("cfg/dq") << QStringLiteral("ListFolder cfg/dq");
    // A folder above the list would take the list with it, so it is protected under the same kind.
    // An entry beside the list may go.
    QTest::newRow("above the list's folder") << QStringLiteral("cfg") << QStringLiteral("ListFolder cfg");
    QTest::newRow("beside the list") << QStringLiteral("cfg/dq/other") << QString();
    QTest::newRow("the program's folder")
        << QStringLiteral("app/bin") << QStringLiteral("ProgramFolder app/bin");
    QTest::newRow("above the program's folder")
        << QStringLiteral("app") << QStringLiteral("ProgramFolder app");
    QTest::newRow("the lock's folder") << QStringLiteral("run/lock") << QStringLiteral("LockFolder run/lock");
    // Unlike the folders above the list or the program, the one above the lock's folder is not
    // held back by this rule.
    QTest::newRow("above the lock's folder") << QStringLiteral("run") << QString();
    QTest::newRow("named in our file") << QStringLiteral("named") << QStringLiteral("Named named");
    QTest::newRow("inside a named folder") << QStringLiteral("named/inner") << QString();
    // Removing a link leaves the folder it leads to, so a link that merely points at a named
    // folder may go.
    QTest::newRow("a link to a named folder") << QStringLiteral("to-named") << QString();
    QTest::newRow("named as a link: the link")
        << QStringLiteral("named-link") << QStringLiteral("Named named-link");
    // A path written in the file as a link guards both ends. The answer for the target still gives
    // the path as written, "named-link", so the reader can find the line responsible.
    QTest::newRow("named as a link: its target")
        << QStringLiteral("target") << QStringLiteral("Named named-link");
    QTest::newRow("matched by safe-rm's pattern")
        << QStringLiteral("globbed/a.keep") << QStringLiteral("Named globbed/*.keep");
    QTest::newRow("not matched by the pattern") << QStringLiteral("globbed/b.txt") << QString();
    QTest::newRow("a hidden name, as the shell's * leaves it")
        << QStringLiteral("globbed/.c.keep") << QString();
}

// The rule alone, through the one call a helper program would make.
void TestProtected::ruleOnAFixtureTree()
{
    // Everything the rule depends on is handed over in the context, with folders of the scratch
    // tree in the place of the real homes, list, program and lock. This makes the outcome the same
    // on any machine.
    QFETCH(QString, entry);
    QFETCH(QString, protectedAs);
    QTemporaryDir scratch;
    QVERIFY(scratch.isValid());
    const QString root = scratch.path();
    QVERIFY(fixture::build(
        root, {QStringLiteral("home/alice/.cache/"), QStringLiteral("me/"), QStringLiteral("cfg/dq/other/"),
               QStringLiteral("cfg/dq/list.ini"), QStringLiteral("app/bin/"), QStringLiteral("app/bin/prog"),
               QStringLiteral("run/lock/"), QStringLiteral("globbed/"), QStringLiteral("named/inner/"),
               QStringLiteral("to-named -> named"), QStringLiteral("target/"),
               QStringLiteral("named-link -> target"), QStringLiteral("globbed/a.keep"),
               QStringLiteral("globbed/b.txt"), QStringLiteral("globbed/.c.keep")}));
    QVERIFY(writeFile(root + QStringLiteral("/ours"), fixture::bytes(root + QStringLiteral("/named\n"))));
    // The file opens with an empty line and ends with a relative path; neither yields a protected
    // folder, and the two lines between them must still be read.
    QVERIFY(writeFile(
        root + QStringLiteral("/safe-rm"),
        fixture::bytes(QStringLiteral("\n%1/named-link\n%1/globbed/*.keep\nrelative\n").arg(root))));
    const std::string base = fixture::bytes(root).toStdString();
    protection::Context context;
    context.accountHomes = {base + "/home/alice"};
    context.accountNames = {"alice"};
    context.ownHome = base + "/me";
    context.listFile = base + "/cfg/dq/list.ini";
    context.programFile = base + "/app/bin/prog";
    context.lockFolder = base + "/run/lock";
    context.protectedFiles = {base + "/ours", base + "/safe-rm"};

    const QString path = root + u'/' + entry;
    struct stat status
    {
    };
    struct stat holder
    {
    };
    // The entry is looked at with lstat() and the folder holding it with stat(). For "to-named"
    // this gives the link's own inode, not that of "named", and so the rule finds nothing to
    // protect.
    QVERIFY(::lstat(fixture::bytes(path).constData(), &status) == 0);
    QVERIFY(::stat(fixture::bytes(QFileInfo(path).absolutePath()).constData(), &holder) == 0);
    const std::string name = fixture::bytes(QFileInfo(path).fileName()).toStdString();
    // The rule receives no path, just the device and inode of the entry, those of its holder, and
    // the name. The spelling that led there can't influence the answer.
    const std::optional<protection::Protected> found = protection::protectedFolder(
        {{status.st_dev, status.st_ino}, {holder.st_dev, holder.st_ino}, name}, context);
    // Indexed by the number of the kind, so the names must stay in the order of the enumeration
    // and grow with it.
    static const char* const kinds[] = {"Root",       "System",        "Home",       "OwnHome",
                                        "ListFolder", "ProgramFolder", "LockFolder", "Named"};
    const QString got =
        found ? QStringLiteral("%1 %2").arg(QLatin1String(kinds[int(found->kind)]),
                                            QString::fromStdString(found->path).remove(root + u'/'))
              : QString();
    QCOMPARE(got, protectedAs);
}

void TestProtected::linesInAThrowawayRoot_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<uid_t>("user");
    QTest::addColumn<Walk>("walk");
    // A text the refusal's reason holds, "not refused" for a line that fails otherwise (the user
    // has no right to it), or empty for a line deleted.
    QTest::addColumn<QString>("expected");
    QTest::addColumn<QString>("gone");  // what a deleted line removes, in the throwaway root
    QTest::addColumn<QString>("place"); // where the line really leads, when its way takes a link

    // The closing bracket is part of the text looked for, so the reason for "/usr" can't be
    // satisfied by one that names "/usr/lib".
    const auto system = [](const char* path) {
        return QStringLiteral("es una carpeta protegida del sistema (%1)").arg(QLatin1String(path));
    };
    // A row is one listed path with the outcome for each user. The loops below multiply it: two
    // users and three walks make six tests, and thirty when every spelling is wanted.
    struct Row
    {
        const char* name;
        QString line; // %h is the user's home, %r the user's runtime folder
        QString asRoot;
        QString asUser;
        QString gone;
        // Meant for paths that begin with "/" once the placeholders are filled: two of the
        // spellings cut that slash off or put a link in front of it, which would make no sense for
        // a line starting with "~".
        bool everySpelling = false; // also with "/" after it, blanks around it, relative from "/"
                                    // and through the user's own link to "/"
        QString place = {};         // where a link on its way leads it
    };
    const QString notRefused = QStringLiteral("not refused");
    const QString aliceHome = QStringLiteral("es la carpeta personal de alice (/home/alice)");
    const QString listFolder = QStringLiteral("contiene la lista en uso");
    const QString lockFolder = QStringLiteral("guarda el bloqueo");
    // "~" shows why two outcomes are needed: for root it is /root, a system folder, and for alice
    // it is her personal folder. Her lines under /var/cache and /usr/local/share are allowed by
    // the rule but fail for want of rights.
    const QList<Row> rows{
        {"/usr", QStringLiteral("/usr"), system("/usr"), system("/usr"), {}, true},
        {"/usr/lib", QStringLiteral("/usr/lib"), system("/usr/lib"), system("/usr/lib"), {}, true},
        {"/usr/local", QStringLiteral("/usr/local"), system("/usr/local"), system("/usr/local"), {}},
        {"/usr/local/share",
         QStringLiteral("/usr/local/share"),
         system("/usr/local/share"),
         system("/usr/local/share"),
         {},
         true},
        {"/var", QStringLiteral("/var"), system("/var"), system("/var"), {}},
        {"/var/lib", QStringLiteral("/var/lib"), system("/var/lib"), system("/var/lib"), {}, true},
        {"/etc", QStringLiteral("/etc"), system("/etc"), system("/etc"), {}, true},
        {"/boot", QStringLiteral("/boot"), system("/boot"), system("/boot"), {}},
        {"/bin, a link to /usr/bin", QStringLiteral("/bin"), system("/bin"), system("/bin"), {}, true},
        {"/tmp", QStringLiteral("/tmp"), system("/tmp"), system("/tmp"), {}, true},
        {"/home", QStringLiteral("/home"), system("/home"), system("/home"), {}, true},
        {"/root", QStringLiteral("/root"), system("/root"), system("/root"), {}, true},
        {"/home/alice", QStringLiteral("/home/alice"), aliceHome, aliceHome, {}, true},
        {"~", QStringLiteral("~"), system("/root"), aliceHome, {}},
        {"~/", QStringLiteral("~/"), system("/root"), aliceHome, {}},
        {"/usr/lib through a link of the user's to /usr",
         QStringLiteral("~/tousr/lib"),
         system("/usr/lib"),
         system("/usr/lib"),
         {},
         false,
         QStringLiteral("/usr/lib")},
        {"the list's folder in the installed form",
         QStringLiteral("%h/.config/delete-quorlen"),
         listFolder,
         listFolder,
         {},
         true},
        {"above the list's folder", QStringLiteral("%h/.config"), listFolder, listFolder, {}, true},
        {"the lock's folder", QStringLiteral("%r"), lockFolder, lockFolder, {}, true},
        {"named in the system's protected-paths file",
         QStringLiteral("/srv/data"),
         QStringLiteral("figura entre las rutas protegidas de /etc/delete-quorlen/protected (/srv/data)"),
         QStringLiteral("figura entre las rutas protegidas de /etc/delete-quorlen/protected"),
         {},
         true},
        {"named in safe-rm's file",
         QStringLiteral("/opt/keep"),
         QStringLiteral("figura entre las rutas protegidas de /etc/safe-rm.conf (/opt/keep)"),
         QStringLiteral("figura entre las rutas protegidas de /etc/safe-rm.conf"),
         {},
         true},
        {"matched by a pattern of safe-rm's file",
         QStringLiteral("/var/www/site"),
         QStringLiteral("/etc/safe-rm.conf (/var/www/*)"),
         QStringLiteral("/etc/safe-rm.conf (/var/www/*)"),
         {},
         true},
        {"through another user's link",
         QStringLiteral("/home/bob/linkdir/sub"),
         QStringLiteral("el camino pasa por un enlace de bob, que no se sigue: /home/bob/linkdir"),
         QStringLiteral("el camino pasa por un enlace de bob"),
         {}},
        // Root follows no link but root's; the user's own is followed, to a folder she may not empty.
        {"through the user's own link, to inside /usr/lib",
         QStringLiteral("/home/alice/tousr/lib/sub"),
         QStringLiteral("enlace de alice"),
         notRefused,
         {},
         false,
         QStringLiteral("/usr/lib/sub")},
        {"inside /tmp", QStringLiteral("/tmp/build"), {}, {}, QStringLiteral("tmp/build/")},
        {"inside the home", QStringLiteral("~/.cache"), {}, {}, QStringLiteral("%h/.cache/")},
        {"inside /var/cache", QStringLiteral("/var/cache/x"), {}, notRefused, QStringLiteral("var/cache/x/")},
        {"inside /usr/local/share",
         QStringLiteral("/usr/local/share/app"),
         {},
         notRefused,
         QStringLiteral("usr/local/share/app/")},
    };
    const struct
    {
        const char* name;
        Walk walk;
    } walks[] = {{"one thread", Walk::Ordered}, {"threads", Walk::Threads}, {"dry run", Walk::DryRun}};
    // Every combination becomes a data row of its own, so each runs in a newly built jail and a
    // failure names the exact case.
    for (const Row& row : rows) {
        for (const uid_t user : {uid_t(0), alice}) {
            // The text is taken by value, so the row's own strings keep their placeholders for the
            // next user. "%r" becomes "/run/user/0" for root and "/run/user/65534" for alice.
            const auto placed = [user](QString text) {
                return text
                    .replace(QStringLiteral("%h"),
                             user == 0 ? QStringLiteral("/root") : QStringLiteral("/home/alice"))
                    .replace(QStringLiteral("%r"), QStringLiteral("/run/user/%1").arg(user));
            };
            const QString line = placed(row.line);
            const QString expected = user == 0 ? row.asRoot : row.asUser;
            // A link that is not followed leads nowhere.
            const QString place = expected.contains(QStringLiteral("enlace de")) ? QString() : row.place;
            // The first spelling is the plain line with nothing added to the test's name.
            QList<QPair<QString, QString>> spellings{{QString(), line}};
            // For "/usr/lib" these are "/usr/lib/", the path between a blank and a tab, "usr/lib",
            // and "~/toroot/usr/lib". The relative one works because the child's working folder is
            // "/". The link belongs to whichever user runs the line, so it is followed.
            if (row.everySpelling)
                spellings << QPair<QString, QString>{QStringLiteral(" with a trailing /"), line + u'/'}
                          << QPair<QString, QString>{QStringLiteral(" with blanks around it"),
                                                     u' ' + line + u'\t'}
                          << QPair<QString, QString>{QStringLiteral(" relative from /"), line.mid(1)}
                          << QPair<QString, QString>{QStringLiteral(" through the user's own link"),
                                                     QStringLiteral("~/toroot") + line};
            // A line the user may not empty takes nothing away.
            QString gone = expected.isEmpty() ? placed(row.gone) : QString();
            // Entries of the jail are listed without a leading slash, so "/home/alice/.cache/" has
            // to become "home/alice/.cache/" to match them.
            if (gone.startsWith(u'/'))
                gone.remove(0, 1); // relative to the throwaway root
            for (const auto& [how, spelled] : spellings) {
                for (const auto& walk : walks) {
                    // The values must follow the order of the columns above. A dry run removes
                    // nothing, so its "gone" is empty. Through "~/toroot" the real place is the
                    // plain line itself: "~/toroot/usr" leads to "/usr".
                    QTest::addRow("%s%s, as %s, %s", row.name, qPrintable(how), user == 0 ? "root" : "a user",
                                  walk.name)
                        << spelled << user << walk.walk << expected
                        << (walk.walk == Walk::DryRun ? QString() : gone)
                        << (spelled.startsWith(QStringLiteral("~/toroot")) ? line : place);
                }
            }
        }
    }
}

// Lines of real system folders, run in a copy of a small system that the child sees as "/": a
// guard that failed could only empty that copy.
void TestProtected::linesInAThrowawayRoot()
{
    QFETCH(QString, line);
    QFETCH(uid_t, user);
    QFETCH(Walk, walk);
    QFETCH(QString, expected);
    QFETCH(QString, gone);
    QFETCH(QString, place);
    // Changing the root, making the mount namespace and giving files to other owners all take
    // root's rights, so this comes before anything is built.
    DQ_NEEDS_ROOT("a private mount namespace and chroot");
    QTemporaryDir scratch;
    QVERIFY(scratch.isValid());
    const QString jail = scratch.path();
    // Declared after the temporary folder and therefore run before its destructor, which then
    // finds a tree it can remove.
    const auto removable = qScopeGuard([&jail] { fixture::makeRemovable(jail); });
    QVERIFY(buildSystem(jail));
    // Taken after the jail is complete, since building it sets modes and owners and so moves the
    // change times.
    const QStringList before = snapshot(jail);
    const QByteArray jailBytes = fixture::bytes(jail);

    // A changed root and a given-up user can't be taken back, so they happen in a child and the
    // test's own process stays as it was. The text returned is the verdict: empty for success,
    // otherwise what went wrong.
    DQ_VERIFY_IN_CHILD([&]() -> QString {
        if (const QString failed = fixture::enterPrivateMountNamespace(); !failed.isEmpty())
            return failed;
        // chroot() alone leaves the working folder outside the new root. The chdir() brings it
        // inside and gives the relative spellings their starting point.
        if (::chroot(jailBytes.constData()) != 0 || ::chdir("/") != 0)
            return QStringLiteral("SKIP: chroot refused (%1)").arg(QString::fromLocal8Bit(strerror(errno)));
        // Giving up root comes after the namespace and the chroot, both of which need it.
        if (const QString failed = become(user); !failed.isEmpty())
            return failed;
        return runRow(line, walk, expected, place);
    });
    // Refused lines, dry runs and lines the user has no right to end here: names, modes and change
    // times must all be as they were, so even a changed permission that was put back would show.
    if (gone.isEmpty()) {
        QCOMPARE(snapshot(jail), before);
        return;
    }
    // A deleted line takes what it names and nothing else.
    QStringList kept = fixture::entriesUnder(jail);
    QStringList expectedKept;
    for (const QString& entry : before) {
        // Drops the two last fields, mode and time, and keeps any blanks inside the name. They are
        // left out of this comparison because a deletion changes the time of the folder around it.
        const QString name = entry.section(u' ', 0, -3);
        // The final slash in "gone" confines the match: "tmp/build/" takes in the folder and
        // "tmp/build/canary", but would not touch a neighbour called "tmp/building".
        if (!name.startsWith(gone))
            expectedKept << name;
    }
    // The lists are compared position by position, so this relies on entriesUnder() giving its
    // entries in the same order as sort().
    expectedKept.sort();
    QCOMPARE(kept, expectedKept);
}

// The folder that holds the running program and the folders above it, from a copy of this test
// started in a scratch folder: a fault there could only remove the copy.
void TestProtected::theProgramsOwnFolder()
{
    QTemporaryDir scratch;
    QVERIFY(scratch.isValid());
    const QString folder = scratch.filePath(QStringLiteral("app/bin"));
    QVERIFY(QDir().mkpath(folder));
    const QString copy = folder + QStringLiteral("/tst_protected");
    // The engine is asked about the folder of the running program, so the program itself must run
    // from the scratch folder. QFile::copy() carries the permissions over, and the copy can be
    // started.
    QVERIFY(QFile::copy(QCoreApplication::applicationFilePath(), copy));
    const QStringList before = fixture::entriesUnder(scratch.path());
    QProcess child;
    // The child gets the program's folder first and the one above it second, and answers in that
    // order. If the first were deleted, the copy would be gone from the listing compared at the
    // end.
    ChildRole::prepare(child, "list-own-folders", {folder, scratch.filePath(QStringLiteral("app"))}, copy);
    // Error output joins the normal output, so an unexpected warning spoils the exact comparison
    // below and does not go unseen.
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start();
    QVERIFY(child.waitForFinished(30000));
    const QString said = QString::fromUtf8(child.readAll());
    QCOMPARE(said, QStringLiteral("Motivo: contiene el programa (%1); nunca se borra.\n"
                                  "Motivo: contiene el programa (%2); nunca se borra.\n")
                       .arg(folder, scratch.filePath(QStringLiteral("app"))));
    QCOMPARE(child.exitCode(), 0);
    QCOMPARE(fixture::entriesUnder(scratch.path()), before);
}

// The child's side: deletes each folder named, printing why each was refused.
static int listOwnFolders(const QStringList& folders)
{
    // This engine is given no list file and no lock folder, so the refusals expected here rest on
    // where the program itself lies.
    DeletionEngine engine;
    for (const QString& folder : folders) {
        const std::vector<std::string> lines{fixture::bytes(folder).toStdString()};
        DeletionEngine::Survey done;
        // Each folder has a run of its own, so one result can't cover another. Without a refusal
        // the word "deleted" is printed, even if the line failed for some other reason.
        engine.runLines(lines, DeletionEngine::Mode::Delete,
                        [&](const DeletionEngine::Survey& survey, std::size_t) { done = survey; });
        const QString said =
            done.refusal ? RunWording::refusalReason(*done.refusal) : QStringLiteral("deleted");
        std::fputs(qPrintable(said + u'\n'), stdout);
    }
    // The exit code says merely that the child got to its end; the parent judges by the printed
    // lines and by what is left on disk.
    return 0;
}

int main(int argc, char** argv)
{
    // The copy started by theProgramsOwnFolder() enters here as well. The role must be looked at
    // before the tests are set up, or the copy would run the whole suite and start further copies
    // of itself.
    if (ChildRole::of(argc, argv) == "list-own-folders") {
        QCoreApplication app(argc, argv);
        return listOwnFolders(ChildRole::argumentsOf(argc, argv));
    }
    QCoreApplication app(argc, argv);
    TestProtected test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_protected.moc"
