// The list file's reader and writer: reading rules, written form byte for byte, failures.
#include "common/GuardedHandler.h"
#include "core/listfile/IniFile.h"
#include "core/listfile/PathList.h"
#include "tests/support/DeletionFixture.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <grp.h>
#include <unistd.h>

// Runs the list file's reader and writer on real files and compares the values, bytes and error
// texts that come out. Qt Test calls a slot ending in _data first and then runs the slot of the
// same name once for each row, which fetches its columns by name. Reading tests put raw bytes on
// disk and go through IniFile or PathList::load; saving tests go through IniFile::updateFile or
// PathList::save and then look at the disk again. One temporary folder and one file name are
// shared by many rows, so a row has to replace or remove what the row before it left. Tests that
// need special files or permissions build a scratch folder, and those that give up root or mount
// something do it in a child process.
class TestIniFile : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void reading_data();
    void reading();
    void writtenForm_data();
    void writtenForm();
    void notAListFileIsAnError_data();
    void notAListFileIsAnError();
    void largeListLoadsInOrder();
    void listLinesByName_data();
    void listLinesByName();
    void unwritableTargetIsAnErrorAndKeepsTheFile();
    void writableFileInUnwritableFolderIsSavedInPlace();
    void fullDiskIsAnErrorAndKeepsTheFile();

private:
    QString writeFixture(const QByteArray& content);
    // Lives as long as the test object and is deleted with it, so files here outlast single rows
    // and tests.
    QTemporaryDir m_dir;
};

// Puts the content in the one shared list file and returns its path. The QFile is closed when the
// function returns, so its buffered bytes are on disk before the caller opens the path.
QString TestIniFile::writeFixture(const QByteArray& content)
{
    const QString path = m_dir.filePath(QStringLiteral("Delete Quorlen.ini"));
    // The result is not looked at, since on first use there is nothing to remove.
    QFile::remove(path);
    QFile file(path);
    // QFAIL leaves with a bare return, which does not compile in a function that returns a
    // QString, so a failure here ends the whole run.
    if (!file.open(QIODevice::WriteOnly))
        qFatal("cannot write fixture");
    file.write(content);
    return path;
}

// Each row gives the file's bytes, the section and key asked for, whether the key exists and the
// value read. Rows for an absent key expect an empty value, because that is the default reading()
// passes.
void TestIniFile::reading_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("section");
    QTest::addColumn<QString>("key");
    QTest::addColumn<bool>("exists");
    QTest::addColumn<QString>("value");

    const QString memo = QStringLiteral("MemoSection");
    const QString line0 = QStringLiteral("Line0");
    QTest::newRow("plain") << QByteArray("[MemoSection]\r\nLine0=/tmp/a\r\n") << memo << line0 << true
                           << QStringLiteral("/tmp/a");
    QTest::newRow("names ignore case")
        << QByteArray("[memosection]\nline0=x\n") << memo << line0 << true << QStringLiteral("x");
    // The literal is split after \x91 because a hex escape takes in all the hex digits that
    // follow, and the "a" of "ame" is one. The file holds "Sección" and "Ñame" and is asked for
    // "SECCIÓN" and "ñAME".
    QTest::newRow("names beyond ASCII ignore case")
        << QByteArray("[Secci\xC3\xB3n]\n\xC3\x91"
                      "ame=x\n")
        << QStringLiteral(u"SECCIÓN") << QStringLiteral(u"ñAME") << true << QStringLiteral("x");
    // The three bytes are U+212A, the Kelvin sign, whose case folding is a plain "k". A comparison
    // that gave up on a length difference in bytes, or folded only ASCII letters, would miss this
    // key.
    QTest::newRow("a character beyond ASCII that folds into it")
        << QByteArray("[MemoSection]\n\xE2\x84\xAA"
                      "ey=x\n")
        << memo << QStringLiteral("KEY") << true << QStringLiteral("x");
    // "Line01" begins with all of "Line0", so matching by prefix would wrongly find it.
    QTest::newRow("a longer key is another key")
        << QByteArray("[MemoSection]\nLine01=x\n") << memo << line0 << false << QString();
    QTest::newRow("a key longer by more than ASCII is another key")
        << QByteArray("[MemoSection]\nLine0\xC3\xA9=x\n") << memo << line0 << false << QString();
    // Spaces and tabs go from around the section header, the key and the value, but the space
    // inside "a b" stays.
    QTest::newRow("key and value trimmed") << QByteArray("  [MemoSection]  \n \t Line0 \t=  a b \t\n") << memo
                                           << line0 << true << QStringLiteral("a b");
    QTest::newRow("only the first = splits")
        << QByteArray("[MemoSection]\nLine0=a=b==c\n") << memo << line0 << true << QStringLiteral("a=b==c");
    QTest::newRow("double quote pair removed")
        << QByteArray("[MemoSection]\nLine0=\"/a b\"\n") << memo << line0 << true << QStringLiteral("/a b");
    QTest::newRow("single quote pair removed")
        << QByteArray("[MemoSection]\nLine0='/a'\n") << memo << line0 << true << QStringLiteral("/a");
    // Quotes come off once, not repeatedly: ''x'' becomes 'x', which still has a pair of its own.
    QTest::newRow("only one pair removed")
        << QByteArray("[MemoSection]\nLine0=''x''\n") << memo << line0 << true << QStringLiteral("'x'");
    QTest::newRow("mixed quotes kept")
        << QByteArray("[MemoSection]\nLine0=\"/a'\n") << memo << line0 << true << QStringLiteral("\"/a'");
    QTest::newRow("quote at one end kept")
        << QByteArray("[MemoSection]\nLine0='/a\n") << memo << line0 << true << QStringLiteral("'/a");
    // The one quote is both the first and the last character, so a pair may only be removed from a
    // value at least two characters long.
    QTest::newRow("lone quote kept") << QByteArray("[MemoSection]\nLine0=\"\n") << memo << line0 << true
                                     << QStringLiteral("\"");
    // The value equals the default for an absent key, so only valueExists tells the two cases
    // apart.
    QTest::newRow("empty value exists")
        << QByteArray("[MemoSection]\nLine0=\n") << memo << line0 << true << QString();
    QTest::newRow("absent key") << QByteArray("[MemoSection]\nLine1=x\n") << memo << line0 << false
                                << QString();
    QTest::newRow("key in another section")
        << QByteArray("[Other]\nLine0=x\n") << memo << line0 << false << QString();
    // Line1 stands only in the second section. Sections of the same name are not merged, so it is
    // not found even though the first one lacks it.
    QTest::newRow("first section of a name counts")
        << QByteArray("[MemoSection]\nLine0=first\n[MemoSection]\nLine0=second\nLine1=x\n") << memo
        << QStringLiteral("Line1") << false << QString();
    QTest::newRow("first key of a name counts") << QByteArray("[MemoSection]\nLine0=first\nLINE0=second\n")
                                                << memo << line0 << true << QStringLiteral("first");
    // If the mark were not dropped, the first line would not start with "[" and the section would
    // be lost.
    QTest::newRow("byte-order mark and UTF-8")
        << QByteArray("\xEF\xBB\xBF[MemoSection]\r\nLine0=/tmp/ñandú\r\n") << memo << line0 << true
        << QStringLiteral(u"/tmp/ñandú");
    QTest::newRow("old Mac line ends")
        << QByteArray("[MemoSection]\rLine0=x\r") << memo << line0 << true << QStringLiteral("x");
    // A byte that is not part of valid UTF-8 is kept as one of U+DC80..U+DCFF, never as U+FFFD.
    QTest::newRow("Latin-1 bytes kept") << QByteArray("[MemoSection]\r\nLine0=/tmp/caf\xE9\r\n") << memo
                                        << line0 << true << QStringLiteral("/tmp/caf") + QChar(0xDCE9);
    // EF BF BD is valid UTF-8 for U+FFFD, so it is decoded as usual. Because broken bytes are
    // never read as U+FFFD, the writer can tell a real one from a byte it must restore.
    QTest::newRow("U+FFFD's own bytes are U+FFFD") << QByteArray("[MemoSection]\r\nLine0=a\xEF\xBF\xBD\r\n")
                                                   << memo << line0 << true << QStringLiteral(u"a\uFFFD");
    // ED A0 80 would encode U+D800, which UTF-8 forbids, and E2 82 is a three-byte sequence cut
    // off by the line end. Each byte becomes 0xDC00 plus its value, so ED reads as U+DCED and 82
    // as U+DC82.
    QTest::newRow("an encoded surrogate and a cut sequence are bytes")
        << QByteArray("[MemoSection]\r\nLine0=\xED\xA0\x80\xE2\x82\r\n") << memo << line0 << true
        << QString::fromStdU16String(u"\xDCED\xDCA0\xDC80\xDCE2\xDC82");
    // C0 AF is a two-byte spelling of "/", which UTF-8 forbids. Decoded leniently it would turn
    // into a path separator, and the line would name a different path.
    QTest::newRow("overlong form is bytes") << QByteArray("[MemoSection]\r\nLine0=\xC0\xAF\r\n") << memo
                                            << line0 << true << QString::fromStdU16String(u"\xDCC0\xDCAF");
}

void TestIniFile::reading()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, section);
    QFETCH(QString, key);
    QFETCH(bool, exists);
    QFETCH(QString, value);
    const IniFile ini(writeFixture(content));
    // Checked apart from the value, since an empty value and an absent key both read as an empty
    // string here.
    QCOMPARE(ini.valueExists(section, key), exists);
    QCOMPARE(ini.readString(section, key, QString()), value);
}

// The two bool columns keep a missing file apart from an empty one, before and after the save; the
// bytes in "after" count only when a file is expected.
void TestIniFile::writtenForm_data()
{
    QTest::addColumn<bool>("fileBefore");
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<bool>("fileAfter");
    QTest::addColumn<QByteArray>("after");

    QTest::newRow("no file, empty list: no file")
        << false << QByteArray() << QStringList() << false << QByteArray();
    // Values go out exactly as given: " /b " keeps both spaces and gets no quotes, and the "="
    // inside "c=d" is not escaped because reading splits only at the first one.
    QTest::newRow("no file, three lines")
        << false << QByteArray()
        << QStringList{QStringLiteral("/a"), QStringLiteral(" /b "), QStringLiteral("c=d")} << true
        << QByteArray("[MemoSection]\r\nLine0=/a\r\nLine1= /b \r\nLine2=c=d\r\n");
    // The empty line still takes its number and is written as "Line1=". Leaving it out would make
    // a gap at Line1, and loading stops at a gap, so the line after it would be lost.
    QTest::newRow("empty line and UTF-8 without byte-order mark")
        << false << QByteArray() << QStringList{QStringLiteral(u"/ñ"), QString(), QStringLiteral("\"q\"")}
        << true << QByteArray("[MemoSection]\r\nLine0=/\xC3\xB1\r\nLine1=\r\nLine2=\"q\"\r\n");
    // Line10 must follow Line9, in the order written and not in alphabetical order, where it would
    // come right after Line1.
    QTest::newRow("numbers past nine have no leading zeros")
        << false << QByteArray()
        << QStringList{QStringLiteral("0"), QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("3"),
                       QStringLiteral("4"), QStringLiteral("5"), QStringLiteral("6"), QStringLiteral("7"),
                       QStringLiteral("8"), QStringLiteral("9"), QStringLiteral("10")}
        << true
        << QByteArray("[MemoSection]\r\nLine0=0\r\nLine1=1\r\nLine2=2\r\nLine3=3\r\nLine4=4\r\nLine5="
                      "5\r\nLine6=6\r\n"
                      "Line7=7\r\nLine8=8\r\nLine9=9\r\nLine10=10\r\n");
    // The old section is found as "[memosection]" and goes with everything in it, Count too. The
    // new one is then added at the end, a blank line is put between sections, and LF line ends
    // become CRLF, while the comment and the spaces in "x = y" stay.
    QTest::newRow("other sections kept in order, list last")
        << true << QByteArray("[First]\nk=v\n[memosection]\nline0=old\nCount=3\n[Last]\n;note\nx = y\n")
        << QStringList{QStringLiteral("/new")} << true
        << QByteArray(
               "[First]\r\nk=v\r\n\r\n[Last]\r\n;note\r\nx = y\r\n\r\n[MemoSection]\r\nLine0=/new\r\n");
    // FF, E9 before a bracket or line end, and C3 before "(" are not valid UTF-8, yet must come
    // back as the same bytes. The line before the first section is kept as well.
    QTest::newRow("other sections keep bytes that are not UTF-8")
        << true << QByteArray("lead\xFF\n[Caf\xE9]\nk=caf\xE9\n\xC3(=x\n")
        << QStringList{QStringLiteral("/a")} << true
        << QByteArray(
               "lead\xFF\r\n\r\n[Caf\xE9]\r\nk=caf\xE9\r\n\xC3(=x\r\n\r\n[MemoSection]\r\nLine0=/a\r\n");
    // Lines outside the list are written back as they were read: a line starting with "=" is not
    // taken apart into key and value, or it would lose an "=" at every save ("==v", "=v", "v").
    QTest::newRow("line without a key kept whole")
        << true << QByteArray("[Other]\r\n==v\r\n=w\r\n") << QStringList{QStringLiteral("/a")} << true
        << QByteArray("[Other]\r\n==v\r\n=w\r\n\r\n[MemoSection]\r\nLine0=/a\r\n");
    // A first line whose own bytes start like a byte-order mark (here after a control code the reader
    // trims) is written behind a mark of its own, which the next read takes away, keeping the line's.
    QTest::newRow("first line starting like a byte-order mark")
        << true << QByteArray("\x01\xEF\xBB\xBF[Other]\r\nk=v\r\n") << QStringList{QStringLiteral("/a")}
        << true << QByteArray("\xEF\xBB\xBF\xEF\xBB\xBF[Other]\r\nk=v\r\n\r\n[MemoSection]\r\nLine0=/a\r\n");
    // Only the file's start may hold a byte-order mark: a line holding only U+FEFF further down is a
    // line, not a blank to drop.
    QTest::newRow("line holding only U+FEFF kept")
        << true << QByteArray("[Other]\r\n\xEF\xBB\xBF\r\nk=v\r\n") << QStringList{QStringLiteral("/a")}
        << true << QByteArray("[Other]\r\n\xEF\xBB\xBF\r\nk=v\r\n\r\n[MemoSection]\r\nLine0=/a\r\n");
    // The way back from reading: U+DCE9 is written as the single byte E9, while a real U+FFFD is
    // written as its own three bytes.
    QTest::newRow("list lines write back the bytes they were read with")
        << false << QByteArray()
        << QStringList{QStringLiteral("/tmp/caf") + QChar(0xDCE9), QStringLiteral(u"/tmp/a\uFFFD"),
                       QString::fromStdU16String(u"\xDCED\xDCA0\xDC80")}
        << true
        << QByteArray(
               "[MemoSection]\r\nLine0=/tmp/caf\xE9\r\nLine1=/tmp/a\xEF\xBF\xBD\r\nLine2=\xED\xA0\x80\r\n");
    // A file that was there is emptied, not deleted; compare the first row, where no file is made.
    QTest::newRow("empty list into a file holding only the list: empty file")
        << true << QByteArray("[MemoSection]\r\nLine0=/a\r\n") << QStringList() << true << QByteArray();
    // Erasing a section that is not there changes nothing, so the file is not rewritten. The LF
    // line ends show it, as a rewrite would turn them into CRLF.
    QTest::newRow("empty list into a file without the list: untouched")
        << true << QByteArray("[Other]\nk = v\n") << QStringList() << true << QByteArray("[Other]\nk = v\n");
}

void TestIniFile::writtenForm()
{
    QFETCH(bool, fileBefore);
    QFETCH(QByteArray, before);
    QFETCH(QStringList, lines);
    QFETCH(bool, fileAfter);
    QFETCH(QByteArray, after);

    const QString path = m_dir.filePath(QStringLiteral("Delete Quorlen.ini"));
    // The file of the row before may still be there, and a row with fileBefore false must start
    // without one.
    QFile::remove(path);
    if (fileBefore)
        writeFixture(before);

    IniFile ini(path);
    // Without this, old keys numbered past the new list would survive: three old lines and one new
    // one would leave Line1 and Line2 behind.
    ini.eraseSection(QStringLiteral("MemoSection"));
    for (int i = 0; i < lines.size(); ++i)
        ini.writeString(QStringLiteral("MemoSection"), QStringLiteral("Line") + QString::number(i), lines[i]);
    ini.updateFile();

    QCOMPARE(QFile::exists(path), fileAfter);
    if (fileAfter) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), after);
    }
}

// In the fixture strings a trailing "/" makes a folder, "|" a FIFO and "->" a link.
void TestIniFile::notAListFileIsAnError_data()
{
    QTest::addColumn<QStringList>("fixture"); // builds "list.ini"
    QTest::addColumn<QString>("why");

    const QString notRegular = QStringLiteral("no es un archivo normal.");
    QTest::newRow("folder") << QStringList{QStringLiteral("list.ini/")} << notRegular;
    // Opening one to read it would block until a writer came.
    QTest::newRow("FIFO") << QStringList{QStringLiteral("list.ini |")} << notRegular;
    // Reading one would never end.
    QTest::newRow("link to /dev/zero") << QStringList{QStringLiteral("list.ini -> /dev/zero")} << notRegular;
    QTest::newRow("link to a folder") << QStringList{QStringLiteral("list.ini -> /")} << notRegular;
    // The empty fixture tells the test to make the oversized file itself.
    QTest::newRow("larger than a list may be")
        << QStringList() << QStringLiteral("ocupa más de 16 MiB, más de lo que ocupa una lista.");
}

void TestIniFile::notAListFileIsAnError()
{
    QFETCH(QStringList, fixture);
    QFETCH(QString, why);
    // A fresh folder for each row, as the shared one would keep a folder or FIFO under the list's
    // name.
    QTemporaryDir scratch;
    QVERIFY(fixture::build(scratch.path(), fixture));
    const QString path = scratch.filePath(QStringLiteral("list.ini"));
    if (fixture.isEmpty()) {
        QFile file(path);
        // resize sets the length without writing the data, and one byte over the limit is the
        // smallest size that must be refused.
        QVERIFY(file.open(QIODevice::WriteOnly) && file.resize(IniFile::maximumSize + 1));
    }
    try {
        PathList::load(path);
        QFAIL("the load must fail");
    } catch (const AppError& error) {
        // The whole text is compared, so a load that fails for some other reason does not pass.
        QCOMPARE(error.message(), QStringLiteral("No se pudo leer el archivo \"%1\": %2").arg(path, why));
    }
}

// The load takes each key by name; a list far longer than any typed list still comes back whole and
// in order (its speed is measured by bench/compare-listload.sh).
void TestIniFile::largeListLoadsInOrder()
{
    constexpr int count = 20000;
    QByteArray content("[MemoSection]\r\n");
    QStringList expected;
    for (int i = 0; i < count; ++i) {
        // Values count down while keys count up, from Line0=/tmp/20000 to Line19999=/tmp/1, so a
        // result sorted by value would not match.
        const QByteArray value = "/tmp/" + QByteArray::number(count - i);
        content += "Line" + QByteArray::number(i) + '=' + value + "\r\n";
        expected.append(QString::fromLatin1(value));
    }
    // This is Line20001, and there is no Line20000, so the list ends before it and it is not in
    // the expected lines.
    content += "Line" + QByteArray::number(count + 1) + "=/after/a/gap\r\n";
    QCOMPARE(PathList::load(writeFixture(content)), expected);
}

void TestIniFile::listLinesByName_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QStringList>("lines");
    const QString a = QStringLiteral("/a");
    const QString b = QStringLiteral("/b");
    QTest::newRow("as written") << QByteArray("[MemoSection]\r\nLine0=/a\r\nLine1=/b\r\n")
                                << QStringList{a, b};
    // Neither line between the two entries uses up a number, so Line1 is still found.
    QTest::newRow("a comment and a line without a key between")
        << QByteArray("[MemoSection]\nLine0=/a\n; note\n=/x\nLine1=/b\n") << QStringList{a, b};
    QTest::newRow("out of order") << QByteArray("[MemoSection]\nLine1=/b\nLine0=/a\n") << QStringList{a, b};
    QTest::newRow("another letter case")
        << QByteArray("[MemoSection]\nLINE0=/a\nline1=/b\n") << QStringList{a, b};
    QTest::newRow("a key twice: the first counts")
        << QByteArray("[MemoSection]\nLine0=/a\nLine1=/b\nline0=/c\n") << QStringList{a, b};
    // After Line0 the load asks for "Line1", which "Line01" is not, so the list ends with one
    // line.
    QTest::newRow("a leading zero is another key")
        << QByteArray("[MemoSection]\nLine0=/a\nLine01=/b\n") << QStringList{a};
    QTest::newRow("a gap ends the list")
        << QByteArray("[MemoSection]\nLine0=/a\nLine2=/b\nLine3=/c\n") << QStringList{a};
    QTest::newRow("quotes around a value go")
        << QByteArray("[MemoSection]\nLine0=\"/a\"\nLine1='/b'\n") << QStringList{a, b};
    QTest::newRow("a later section of the same name is not read")
        << QByteArray("[MemoSection]\nLine0=/a\n[memosection]\nLine1=/b\n") << QStringList{a};
}

// The lines come back by their keys' names, whatever order, case or company they are in.
void TestIniFile::listLinesByName()
{
    QFETCH(QByteArray, content);
    QFETCH(QStringList, lines);
    QCOMPARE(PathList::load(writeFixture(content)), lines);
}

// The parent folder does not exist. Opening such a path must not throw, as that happens outside
// the try; only the save reports it, naming the path, and it leaves no file behind.
void TestIniFile::unwritableTargetIsAnErrorAndKeepsTheFile()
{
    const QString missingFolder = m_dir.filePath(QStringLiteral("missing/Delete Quorlen.ini"));
    IniFile ini(missingFolder);
    ini.writeString(QStringLiteral("MemoSection"), QStringLiteral("Line0"), QStringLiteral("/a"));
    try {
        ini.updateFile();
        QFAIL("the save must fail");
    } catch (const AppError& error) {
        QVERIFY(error.message().contains(missingFolder));
    }
    QVERIFY(!QFile::exists(missingFolder));
}

void TestIniFile::writableFileInUnwritableFolderIsSavedInPlace()
{
    if (::geteuid() != 0)
        QSKIP("saving as another user needs root to become that user");
    // No temporary file can be made beside the list, so only writing it in place can save it.
    QTemporaryDir scratch;
    // QTemporaryDir makes its folder for the owner alone, so the other user could not even reach
    // the list without this.
    QVERIFY(QFile::setPermissions(scratch.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                                      QFile::ReadOther | QFile::ExeOther));
    const QString folder = scratch.filePath(QStringLiteral("root-owned"));
    QVERIFY(QDir().mkdir(folder));
    // Others may list and enter this folder but not create, rename or remove anything in it.
    QVERIFY(QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                              QFile::ReadOther | QFile::ExeOther));
    const QString path = folder + QStringLiteral("/Delete Quorlen.ini");
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("[MemoSection]\r\nLine0=/old\r\n");
    }
    // The file itself can be written by others, which is the one permission the save is left with.
    QVERIFY(QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther |
                                            QFile::WriteOther));
    // A process that has given up root cannot take it back, so it happens in a child and the test
    // itself stays root.
    DQ_VERIFY_IN_CHILD([&path] {
        // The order matters: groups first, then gid, then uid, because once the uid is no longer
        // root the other two calls are refused. Dropping the groups leaves only the permissions
        // for others to apply.
        if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)
            return QStringLiteral("cannot become uid 65534");
        try {
            PathList::save(path, {QStringLiteral("/new")});
        } catch (const AppError& error) {
            return error.message();
        }
        return QString();
    });
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), QByteArray("[MemoSection]\r\nLine0=/new\r\n"));
}

// A disk that fills up while the list is written: the save fails, and the list on disk is the one
// it replaced, never an empty or cut one.
void TestIniFile::fullDiskIsAnErrorAndKeepsTheFile()
{
    DQ_NEEDS_ROOT("a small file system of its own to fill");
    const QString folder = m_dir.filePath(QStringLiteral("small"));
    QVERIFY(QDir().mkdir(folder));
    // The mount is made in the child's own mount namespace, so the test's own process never sees
    // it and it goes away with the child.
    DQ_VERIFY_IN_CHILD([&folder] {
        if (const QString skip = fixture::enterPrivateMountNamespace(); !skip.isEmpty())
            return skip;
        if (::mount("none", QFile::encodeName(folder).constData(), "tmpfs", 0, "size=64k") != 0)
            return QStringLiteral("cannot mount a small tmpfs");
        const QString path = folder + QStringLiteral("/Delete Quorlen.ini");
        const QByteArray old("[MemoSection]\r\nLine0=/old\r\n");
        {
            QFile file(path);
            if (!file.open(QIODevice::WriteOnly) || file.write(old) != old.size())
                return QStringLiteral("cannot write the old list");
        }
        QFile filler(folder + QStringLiteral("/filler"));
        // Unbuffered, so that each write meets the disk at once; with a buffer, write would go on
        // reporting full blocks after the space had run out.
        if (!filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
            return QStringLiteral("cannot make the filler");
        const QByteArray block(4096, 'x');
        // Stops at the first write that fails or falls short. The file system holds 64 KiB,
        // sixteen blocks of 4096 bytes, so the loop ends soon.
        while (filler.write(block) == block.size()) {
        }
        filler.close();
        IniFile ini(path);
        ini.writeString(QStringLiteral("MemoSection"), QStringLiteral("Line0"), QStringLiteral("/new"));
        try {
            ini.updateFile();
            return QStringLiteral("the save on a full disk was reported as done");
        } catch (const AppError& error) {
            // The error must name the list the user knows, not just some temporary file used for
            // saving.
            if (!error.message().contains(path))
                return QString(QStringLiteral("the error does not name the list: ") + error.message());
        }
        QFile kept(path);
        if (!kept.open(QIODevice::ReadOnly))
            return QStringLiteral("the list is gone");
        const QByteArray now = kept.readAll();
        // Compared byte for byte, so an empty, cut or half-replaced list fails; the hex dump shows
        // which it was.
        if (now != old)
            return QStringLiteral("the list now holds %1 bytes: %2")
                .arg(now.size())
                .arg(QString::fromLatin1(now.toHex()));
        return QString();
    });
}

// Nothing here opens a window, so a QCoreApplication is enough and no display is needed.
QTEST_GUILESS_MAIN(TestIniFile)
#include "tst_inifile.moc"
