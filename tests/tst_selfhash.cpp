// The self-hash check: the digest against an independent tool, and the two dialogs that follow it.
#include "cleaner/MainWindow.h"
#include "common/GuardedHandler.h"
#include "core/base/BuildSettings.h"
#include "core/base/SelfHash.h"
#include "tests/support/ChildRole.h"
#include "tests/support/DesktopCapture.h"
#include "tests/support/DialogAnswerer.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <dlfcn.h>
#include <grp.h>
#include <pwd.h>
#include <unistd.h>

namespace {

// The copy of this test that runs the check on an executable it may not read.
const QByteArray unreadableRole("unreadable-executable");

// The tool prints 64 hexadecimal digits, then the file name, so the first 64 characters are the
// digest; upper case matches CalcularSHA256. The "--" keeps a path that starts with a dash from
// being read as an option. On failure the text returned is not 64 characters long, so a comparison
// with a real digest fails and says why.
QString sha256sum(const QString& path)
{
    QProcess tool;
    tool.start(QStringLiteral("sha256sum"), {QStringLiteral("--"), path});
    if (!tool.waitForFinished(30000) || tool.exitCode() != 0)
        return QStringLiteral("sha256sum failed");
    return QString::fromLatin1(tool.readAllStandardOutput().left(64)).toUpper();
}

// Opening with WriteOnly truncates, so a second call replaces the old content. The file is closed
// on return, before anything reads it.
bool writeFile(const QString& path, const QByteArray& content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

// Multiplying by 7 alone would repeat every 256 bytes, and pieces of 65536 bytes would all be
// alike. The term i / 251 shifts the pattern: byte 0 is 0, while byte 65536 is 261 & 0xFF = 5.
// Pieces that are skipped, repeated or swapped therefore change the digest.
QByteArray patterned(int size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        bytes[i] = char((i * 7 + i / 251) & 0xFF);
    return bytes;
}

} // namespace

class TestSelfHash : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void cleanup() { DialogAnswerer::closeAllBoxes(); }

    void digestEqualsSha256sum_data();
    void digestEqualsSha256sum();
    void digestFollowsTheFile();
    void noFileGivesEmptyText_data();
    void noFileGivesEmptyText();
    void unreadableFileThrows();

    void checkShowsDigestThenOffersReport_data();
    void checkShowsDigestThenOffersReport();
    void unreadableExecutableShowsOnlyTheErrorBox();
};

void TestSelfHash::digestEqualsSha256sum_data()
{
    QTest::addColumn<QByteArray>("content");
    // An empty file still has a digest of 64 digits, unlike a path with no file, which gives empty
    // text.
    QTest::newRow("empty file") << QByteArray();
    QTest::newRow("one byte") << QByteArray("a");
    // That is 197842 bytes: three pieces of 65536 and a rest of 1234.
    QTest::newRow("several read pieces, last one short") << patterned(3 * 65536 + 1234);
}

void TestSelfHash::digestEqualsSha256sum()
{
    QFETCH(QByteArray, content);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("file.bin"));
    QVERIFY(writeFile(path, content));
    const QString digest = CalcularSHA256(path);
    QCOMPARE(digest.size(), 64);
    QCOMPARE(digest, sha256sum(path));
}

// Guards against a digest remembered by path or by size: the file is rewritten at the same path
// with the same length.
void TestSelfHash::digestFollowsTheFile()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("file.bin"));
    QVERIFY(writeFile(path, patterned(100000)));
    const QString first = CalcularSHA256(path);
    QCOMPARE(CalcularSHA256(path), first);

    QByteArray changed = patterned(100000);
    // Only the lowest bit of the last byte differs, 231 becoming 230, so a digest that missed the
    // end of the file would not change.
    changed[99999] = char(changed[99999] ^ 1);
    QVERIFY(writeFile(path, changed));
    const QString second = CalcularSHA256(path);
    QVERIFY(second != first);
    QCOMPARE(second, sha256sum(path));
}

void TestSelfHash::noFileGivesEmptyText_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("missing path") << QStringLiteral("missing.bin");
    QTest::newRow("folder") << QStringLiteral("folder");
    QTest::newRow("link to a folder") << QStringLiteral("folder-link");
    QTest::newRow("dangling link") << QStringLiteral("dangling-link");
}

// All the fixtures are made for each row, and name picks the one to hash. Nothing creates "gone",
// so the second link dangles. The result must be empty text, not an exception; that is for a file
// which exists but cannot be read.
void TestSelfHash::noFileGivesEmptyText()
{
    QFETCH(QString, name);
    QTemporaryDir dir;
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("folder")));
    QVERIFY(QFile::link(dir.filePath(QStringLiteral("folder")), dir.filePath(QStringLiteral("folder-link"))));
    QVERIFY(QFile::link(dir.filePath(QStringLiteral("gone")), dir.filePath(QStringLiteral("dangling-link"))));
    QVERIFY(CalcularSHA256(dir.filePath(name)).isEmpty());
}

void TestSelfHash::unreadableFileThrows()
{
    // A regular file whose first byte cannot be read, whoever runs the test: address 0 of the
    // process is never mapped, so reading its memory file from the start fails with an I/O error.
    const QString path = QStringLiteral("/proc/self/mem");
    // Without this the path might count as no file at all, which is the case of
    // noFileGivesEmptyText().
    QVERIFY(QFileInfo(path).isFile());
    try {
        CalcularSHA256(path);
        // Reached only when nothing was thrown. An exception of another type is not caught here.
        QFAIL("no error for a file that cannot be read");
    } catch (const AppError& error) {
        QVERIFY2(error.message().contains(path), qPrintable(error.message()));
    }
}

// A null answer stands for closing the dialog without pressing a button. The last row shows that
// the question follows even when the digest box is closed that way, and that the report then
// depends on the second answer alone.
void TestSelfHash::checkShowsDigestThenOffersReport_data()
{
    QTest::addColumn<QString>("firstAnswer");
    QTest::addColumn<QString>("questionAnswer");
    QTest::addColumn<bool>("opensReport");
    QTest::newRow("Si opens the report") << QStringLiteral("De acuerdo") << QStringLiteral("Si") << true;
    QTest::newRow("No opens nothing") << QStringLiteral("De acuerdo") << QStringLiteral("No") << false;
    QTest::newRow("dismissed question opens nothing") << QStringLiteral("De acuerdo") << QString() << false;
    QTest::newRow("dismissed digest still leads to the question")
        << QString() << QStringLiteral("Si") << true;
}

void TestSelfHash::checkShowsDigestThenOffersReport()
{
    QFETCH(QString, firstAnswer);
    QFETCH(QString, questionAnswer);
    QFETCH(bool, opensReport);

    // The check hashes the running program, which here is this test's own executable.
    const QString expectedDigest = sha256sum(QCoreApplication::applicationFilePath());
    TForm1 form;
    DesktopCapture capture;
    DialogAnswerer answerer;
    // Answers are used in the order they are queued and must be in place before the click: both
    // dialogs have come and gone by the time the handler returns.
    answerer.answer(firstAnswer);
    answerer.answer(questionAnswer);
    form.ComprobarSHA256Click();

    QCOMPARE(answerer.shown().size(), 2);
    const ShownDialog& digest = answerer.shown().at(0);
    QCOMPARE(digest.caption, QStringLiteral("Delete Quorlen"));
    QCOMPARE(digest.text, QStringLiteral("El hash SHA-256 de Delete Quorlen es: \r\n") + expectedDigest);
    QCOMPARE(digest.icon, QMessageBox::Information);
    QCOMPARE(digest.buttons, QStringList{QStringLiteral("De acuerdo")});

    const ShownDialog& question = answerer.shown().at(1);
    QCOMPARE(question.caption, QStringLiteral("Delete Quorlen"));
    QCOMPARE(
        question.text,
        QStringLiteral("¿Deseas ir ahora a VirusTotal para para ver el análisis viral de Delete Quorlen."));
    QCOMPARE(question.icon, QMessageBox::Question);
    QCOMPARE(question.buttons, (QStringList{QStringLiteral("Si"), QStringLiteral("No")}));
    QCOMPARE(question.defaultButton, QStringLiteral("Si"));

    const QList<QUrl> expected{QUrl(BuildSettings::virusTotalSite() + QStringLiteral("/gui/file/") +
                                    expectedDigest + QStringLiteral("/detection"))};
    // Compares the whole list, so opening the page twice would fail as well as not opening it.
    QCOMPARE(capture.openedUrls, opensReport ? expected : QList<QUrl>());
}

// Runs a copy of this test that may execute its own file but not read it: as the unprivileged user
// "nobody" when the test runs as root, since root reads any file.
void TestSelfHash::unreadableExecutableShowsOnlyTheErrorBox()
{
    const passwd* nobody = getpwnam("nobody");
    if (geteuid() == 0 && !nobody)
        QSKIP("running as root and there is no user \"nobody\" to drop to");

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // The other user reaches the copy only through folders it may search.
    if (geteuid() == 0) {
        for (QString folder = QFileInfo(dir.path()).absolutePath(); folder != u"/";
             folder = QFileInfo(folder).absolutePath()) {
            if (!(QFileInfo(folder).permissions() & QFile::ExeOther))
                QSKIP(qPrintable(
                    QStringLiteral("the temporary folder's parent %1 is closed to other users").arg(folder)));
        }
    }
    QVERIFY(QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                                  QFile::ExeGroup | QFile::ExeOther));
    const QString copy = dir.filePath(QStringLiteral("DeleteQuorlen"));
    QVERIFY(QFile::copy(QCoreApplication::applicationFilePath(), copy));
    // The build's own libraries go beside the copy: the build folder may be closed to the other user.
    Dl_info core{};
    QVERIFY(::dladdr(reinterpret_cast<void*>(&CalcularSHA256), &core) != 0 && core.dli_fname);
    const QString library = QFile::decodeName(core.dli_fname);
    const QString libraryCopy = dir.filePath(QFileInfo(library).fileName());
    QVERIFY(QFile::copy(library, libraryCopy));
    QVERIFY(QFile::setPermissions(libraryCopy, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther));
    QVERIFY(QFile::setPermissions(copy, QFile::ExeOwner | QFile::ExeGroup | QFile::ExeOther));
    const QString home = dir.filePath(QStringLiteral("home"));
    QVERIFY(QDir(dir.path()).mkdir(home));
    QVERIFY(QFile::setPermissions(home, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));

    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), home);
    environment.insert(QStringLiteral("HOME"), home);
    environment.insert(QStringLiteral("LD_LIBRARY_PATH"), dir.path());
    child.setProcessEnvironment(environment);
    child.setWorkingDirectory(home);
    if (geteuid() == 0) {
        const uid_t uid = nobody->pw_uid;
        const gid_t gid = nobody->pw_gid;
        QVERIFY(chown(home.toLocal8Bit().constData(), uid, gid) == 0);
        child.setChildProcessModifier([uid, gid] {
            if (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0)
                _exit(125);
        });
    }
    ChildRole::prepare(child, unreadableRole, {}, copy);
    child.setProcessChannelMode(QProcess::SeparateChannels);
    child.start();
    QVERIFY2(child.waitForFinished(60000), qPrintable(child.errorString()));
    QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0,
             child.readAllStandardError().constData());

    const QJsonObject report = QJsonDocument::fromJson(child.readAllStandardOutput()).object();
    const QJsonArray dialogs = report.value(QStringLiteral("dialogs")).toArray();
    QCOMPARE(dialogs.size(), 1);
    const QJsonObject box = dialogs.first().toObject();
    QCOMPARE(box.value(QStringLiteral("caption")).toString(), QStringLiteral("Delete Quorlen"));
    QCOMPARE(box.value(QStringLiteral("icon")).toInt(), int(QMessageBox::Critical));
    QCOMPARE(box.value(QStringLiteral("buttons")).toArray(), QJsonArray{QStringLiteral("Aceptar")});
    const QString text = box.value(QStringLiteral("text")).toString();
    QVERIFY2(text.contains(copy), qPrintable(text));
    QCOMPARE(report.value(QStringLiteral("opened")).toArray(), QJsonArray());
}

// The child's side: run the check on its own, unreadable, executable and report what it showed.
static int reportCheckOfUnreadableExecutable()
{
    // If the file can be read after all, the child ends with code 2, and the parent fails and
    // prints this warning.
    QFile probe(QCoreApplication::applicationFilePath());
    if (probe.open(QIODevice::ReadOnly)) {
        qWarning("the executable can be read, so the check would prove nothing");
        return 2;
    }
    DesktopCapture capture;
    DialogAnswerer answerer;
    // Answers however many dialogs come, so an extra one reaches the report and the parent's
    // count.
    answerer.answerAlways(QStringLiteral("Aceptar"));
    {
        // The form is destroyed before the report is built, so whatever it shows or opens while
        // closing is included.
        TForm1 form;
        form.ComprobarSHA256Click();
    }
    QJsonArray dialogs;
    for (const ShownDialog& seen : answerer.shown()) {
        dialogs.append(QJsonObject{{QStringLiteral("caption"), seen.caption},
                                   {QStringLiteral("text"), seen.text},
                                   {QStringLiteral("icon"), int(seen.icon)},
                                   {QStringLiteral("buttons"), QJsonArray::fromStringList(seen.buttons)}});
    }
    QJsonArray opened;
    for (const QUrl& url : capture.openedUrls)
        opened.append(url.toString());
    const QJsonObject report{{QStringLiteral("dialogs"), dialogs}, {QStringLiteral("opened"), opened}};
    // The temporary stream flushes when it is destroyed at the end of this statement.
    QTextStream(stdout) << QJsonDocument(report).toJson(QJsonDocument::Compact);
    return 0;
}

int main(int argc, char* argv[])
{
    QApplication::setApplicationName(QStringLiteral("Delete Quorlen"));
    QApplication app(argc, argv);
    // Decided before qExec, or the copy would run the whole test again and start children of its
    // own. It comes after the QApplication, which the child's form needs too.
    if (ChildRole::of(argc, argv) == unreadableRole)
        return reportCheckOfUnreadableExecutable();
    TestSelfHash test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_selfhash.moc"
