// DeleteQuorlen with arguments, run as a process of its own: exit status, standard output and error.
#include "core/base/TextUtils.h"
#include "core/deletion/DeletionEngine.h"
#include "core/deletion/RunWording.h"
#include "core/listfile/IniFile.h"
#include "core/listfile/ListLock.h"
#include "tests/DeletionFixture.h"

#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>

namespace {

// How a row's program is run, beyond its arguments.
enum class Situation
{
    // The list, if the row has one, is written as INI, both as list.ini and under the name the
    // program looks for in its working folder.
    Plain,
    // The device opens normally and refuses every write with "no space left", so the failure shows
    // only when output is written.
    StdoutFull,       // standard output is /dev/full
    StdoutClosed,     // started without standard output
    // INI form, and no copy under the default name, so only standard input can supply the paths.
    ListOnStdin,      // the list file is written to standard input
    TextOnStdin,      // the list's lines, as they stand and each ending in LF, on standard input
    TextList,         // the same in list.ini, which the arguments name
    ListLocked,       // this test holds the list's lock for the whole run
    OversizedList,    // the list in the working folder is one byte larger than a list may be
    // Needs the preloaded library that start() sets up, or the tree could be gone before the
    // signal arrives.
    TerminatedMidway, // SIGTERM once some of the slow files are gone
    TwoAtOnce,        // a second run of the same list starts with the first
};

// What finish() brings back from one run, with both outputs turned into text by textFromBytes so
// that bytes that are not UTF-8 can still be compared.
struct Outcome
{
    // Stays -1 when the program crashes or outlasts the wait; no row expects -1, so the status
    // comparison then fails.
    int status = -1;
    QString out;
    QString err;
};

// A list file's content with one line per path, %1 standing for the scratch folder. A line's text
// turns back into its bytes as the program's would (U+DC80..U+DCFF are bytes that are not UTF-8).
QByteArray listFile(const QStringList& lines, const QString& scratch)
{
    // The header is written even for no lines. With /tmp/s as scratch, the lines "%1/file" and ""
    // become "[MemoSection]", "Line0=/tmp/s/file" and "Line1=", each ending in CRLF.
    QByteArray content("[MemoSection]\r\n");
    // The index is also the key's number, so an empty line still takes one and the keys run from
    // Line0 without a gap.
    for (qsizetype i = 0; i < lines.size(); ++i)
        content += "Line" + QByteArray::number(i) + '=' +
                   bytesFromText(QString(lines[i]).replace(QStringLiteral("%1"), scratch)) + "\r\n";
    return content;
}

// A list as a generator or a hand writes it: the lines as they stand, %1 standing for the scratch folder.
QByteArray textFile(const QStringList& lines, const QString& scratch)
{
    // No header and no keys; no lines at all give an empty file. A row gets a CRLF line by ending
    // its text in "\r", since only LF is added here.
    QByteArray content;
    for (const QString& line : lines)
        content += bytesFromText(QString(line).replace(QStringLiteral("%1"), scratch)) + '\n';
    return content;
}

// Decides three things in runs(): which writer makes the list, that the file is written even when
// the row has no lines, and that no copy goes under the default name.
bool writesText(Situation situation)
{
    return situation == Situation::TextOnStdin || situation == Situation::TextList;
}

// "{espacio: a b}" in an expected output is the space the entries a and b take, as the dry run
// writes it: allocated blocks depend on the file system the test runs on.
QString withSpace(QString expected, const QString& root)
{
    // Static, so the pattern is compiled once for all rows. The names may be empty: "{espacio:}"
    // adds up nothing and becomes the wording for zero bytes.
    static const QRegularExpression placeholder(QStringLiteral("\\{espacio:([^}]*)\\}"));
    // Searches from the start again after each replacement, because the new text has another
    // length and shifts what follows. The loop ends when no placeholder is left.
    for (QRegularExpressionMatch match; (match = placeholder.match(expected)).hasMatch();) {
        // Summed over all entries of one placeholder before it is put into words, so a total is
        // worded from the exact sum and not from parts already rounded.
        std::uint64_t space = 0;
        // Names are split at spaces, so an entry with a space in its name cannot be measured this
        // way.
        for (const QString& entry : match.captured(1).split(u' ', Qt::SkipEmptyParts)) {
            // The word struct is needed because the function stat hides the type of the same name;
            // the empty braces zero it.
            struct stat status
            {
            };
            // lstat measures a link itself, not its target, as the dry run's line for a link does.
            // st_blocks counts units of 512 bytes whatever the file system's block size: 8 blocks
            // are 4096 bytes. An entry that cannot be examined adds nothing.
            if (::lstat(fixture::bytes(root + u'/' + entry).constData(), &status) == 0)
                space += std::uint64_t(status.st_blocks) * 512;
        }
        expected.replace(match.capturedStart(), match.capturedLength(), RunWording::spaceText(space));
    }
    return expected;
}

// Appends one raw byte in the form bytesFromText turns back: 0xE9 becomes U+DCE9. Only bytes from
// 0x80 up fall in that range, so ASCII must be written as ordinary text.
QString withByte(const QString& text, unsigned char byte)
{
    return text + QChar(char16_t(0xDC00 + byte));
}

// Counts every entry whose path contains "slow-", at any depth. The row that uses it starts with
// 60, and runs() takes a smaller number as proof that deletion has begun.
int slowFilesLeft(const QString& root)
{
    return int(fixture::entriesUnder(root).filter(QStringLiteral("slow-")).size());
}

// Every folder under root that is left, with its mode.
QStringList folderModes(const QString& root)
{
    // Folders are told from other entries by the trailing slash that entriesUnder gives them. The
    // order is left as it comes, and runs() compares it unsorted with the row's list.
    QStringList modes;
    for (const QString& entry : fixture::entriesUnder(root)) {
        struct stat status
        {
        };
        // The mask drops the file type and keeps the permission, setuid, setgid and sticky bits: a
        // folder with mode 040555 is written as "tree/ 555".
        if (entry.endsWith(u'/') && ::lstat(fixture::bytes(root + u'/' + entry).constData(), &status) == 0)
            modes.append(entry + u' ' + QString::number(status.st_mode & 07777, 8));
    }
    return modes;
}

// The whole summary of a run that found nothing to do. It has no placeholder, so runs() can also
// compare the second of two simultaneous runs with it directly.
QString summary0()
{
    return QStringLiteral(
        "Proceso terminado:\nElementos eliminados: 0\nErrores: 0\nArchivos y carpetas borrados: 0\n");
}

// "{borrados}" in an expected text is how many entries of the scratch folder the run took away.
QString withRemoved(QString expected, qsizetype before, qsizetype after)
{
    // The difference is unsigned after the cast, so after must not exceed before. The list files
    // are in both counts and cancel out: 6 entries before and 2 after give 4.
    return expected.replace(QStringLiteral("{borrados}"), RunWording::number(std::uint64_t(before - after)));
}

} // namespace

// Lets the enum travel through addColumn and QFETCH. The macro specialises a Qt template, so it
// has to stand outside the unnamed namespace and after the enum.
Q_DECLARE_METATYPE(Situation)

class TestCommandLine : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Qt Test pairs this with runs() by its name and calls runs() once for each row added here.
    void runs_data();
    void runs();
    void helpNamesEveryExitStatus();

private:
    // Returns without waiting for the process, which lets runs() start a second program or send a
    // signal while the first is at work.
    static void start(QProcess& program, const QString& workingFolder, const QStringList& arguments,
                      Situation situation);
    // Blocks until the program ends, so whatever must happen during the run has to come before it.
    static Outcome finish(QProcess& program);
};

// Everything is set on the QProcess before it starts, since the environment, folder and
// redirections are handed over at that moment. The list file has to exist by then too.
void TestCommandLine::start(QProcess& program, const QString& workingFolder, const QStringList& arguments,
                            Situation situation)
{
    // Rows without --list depend on this: the program finds its default list by a relative name,
    // and "." and "./~" in a list resolve here.
    program.setWorkingDirectory(workingFolder);
    // No display at all: the command line must not need one.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // A platform inherited from whoever runs the tests, such as offscreen, could let a graphical
    // start succeed and hide that the program needs one.
    environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
    environment.remove(QStringLiteral("DISPLAY"));
    environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
    // Points "~/" at the fixture's own home folder, so a row that deletes "~/x" removes home/x in
    // the scratch folder and not a file of the person running the tests.
    environment.insert(QStringLiteral("HOME"), workingFolder + QStringLiteral("/home"));
    // Slows the deletion enough for runs() to see the first files go and send SIGTERM while others
    // remain. Only this situation gets the library, so the other rows run at full speed.
    if (situation == Situation::TerminatedMidway) {
        environment.insert(QStringLiteral("LD_PRELOAD"), QStringLiteral(DQ_SLOW_UNLINK_PATH));
        environment.insert(QStringLiteral("DQ_SLOW_UNLINK_MS"), QStringLiteral("20"));
    }
    program.setProcessEnvironment(environment);
    // The output goes to the device and not to a pipe, so finish() reads an empty text, and these
    // rows expect none.
    if (situation == Situation::StdoutFull)
        program.setStandardOutputFile(QStringLiteral("/dev/full"));
    // Both situations read the same list.ini; what differs is whether runs() wrote it as INI or as
    // bare lines.
    if (situation == Situation::ListOnStdin || situation == Situation::TextOnStdin)
        program.setStandardInputFile(workingFolder + QStringLiteral("/list.ini"));
    // The shell closes its standard output and then replaces itself with the program, so the exit
    // status is the program's own. The word after the script becomes $0, here the program's path,
    // and "$@" passes the row's arguments on unchanged, spaces included.
    if (situation == Situation::StdoutClosed) {
        program.start(QStringLiteral("/bin/sh"),
                      QStringList{QStringLiteral("-c"), QStringLiteral("exec \"$0\" \"$@\" >&-"),
                                  QStringLiteral(DQ_CLEANER_PATH)} +
                          arguments);
        return;
    }
    program.start(QStringLiteral(DQ_CLEANER_PATH), arguments);
}

// Gives the default Outcome for a run that did not end by itself, so a crash or a hang shows up as
// a failed comparison and not as a test that stops.
Outcome TestCommandLine::finish(QProcess& program)
{
    // Death by a signal is not a NormalExit. The SIGTERM row can therefore pass only if the
    // program catches the signal and itself exits with 128 + 15 = 143.
    if (!program.waitForFinished(60000) || program.exitStatus() != QProcess::NormalExit)
        return {};
    return {program.exitCode(), textFromBytes(program.readAllStandardOutput()),
            textFromBytes(program.readAllStandardError())};
}

// Each row streams its values in the order of the columns below. In the fixture, a trailing "/"
// makes a folder, "->" a link, "|" a FIFO, "+i" an immutable entry and leading digits set a mode;
// the remaining column names the same entries without these marks.
void TestCommandLine::runs_data()
{
    QTest::addColumn<Situation>("situation");
    QTest::addColumn<QStringList>("fixture");
    QTest::addColumn<QStringList>("list"); // the saved lines; %1 is the scratch folder
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("out"); // compared whole; %1 is the scratch folder, see withSpace
    QTest::addColumn<QString>("err"); // compared whole; a "%2" ends what is compared
    // The entries left afterwards. The list files that runs() wrote are left out, except list.ini
    // when a row names it. The SIGTERM row gives folders with their modes instead.
    QTest::addColumn<QStringList>("remaining");
    const auto plain = Situation::Plain;

    const QStringList none;
    // Follows the message when the arguments themselves are wrong, a named list that does not
    // exist included. Lists that exist but cannot be read or name nothing are reported without it.
    const QString usage = QStringLiteral("Use «DeleteQuorlen --help» para ver las opciones.\n");
    // Below the counts of lines, what the run removed, failing lines' removals included.
    const auto summary = [](int deleted, int errors) {
        // The two counts are of list lines; {borrados} counts file system entries and stays in the
        // text until runs() can compare the folder before and after. Both numbered places are
        // filled here, so the later replacement of %1 finds none.
        return QStringLiteral("Proceso terminado:\nElementos eliminados: %1\nErrores: %2\n"
                              "Archivos y carpetas borrados: {borrados}\n")
            .arg(deleted)
            .arg(errors);
    };

    // Two lines but four entries: file, tree, tree/inner and tree/inner/deep, so {borrados}
    // becomes 4. The blanks around the second line are trimmed and are not part of the name.
    QTest::newRow("delete: every line gone")
        << plain
        << QStringList{QStringLiteral("file"), QStringLiteral("tree/"), QStringLiteral("tree/inner/"),
                       QStringLiteral("tree/inner/deep")}
        << QStringList{QStringLiteral("%1/file"), QStringLiteral(" %1/tree\t")}
        << QStringList{QStringLiteral("--delete")} << 0 << summary(2, 0) << QString() << none;
    // Of five lines the empty one is skipped, one succeeds and three fail. The last fails only
    // because the second line has already removed the file, which shows that the lines are worked
    // through in order.
    QTest::newRow("delete: each failure on standard error, in order")
        << plain << QStringList{QStringLiteral("file"), QStringLiteral("+i locked")}
        << QStringList{QStringLiteral("%1/missing"), QStringLiteral("%1/file"), QStringLiteral("%1/locked"),
                       QString(), QStringLiteral("%1/file/")}
        << QStringList{QStringLiteral("--delete")} << 1 << summary(1, 3)
        << QStringLiteral("Ruta no válida o no existente: %1/missing\n"
                          "    No existe.\n"
                          "No se pudo borrar el archivo: %1/locked\n"
                          "    Motivo: operación no permitida: inmutable o de solo añadir, o de otro usuario "
                          "en una carpeta con bit adhesivo.\n"
                          "Ruta no válida o no existente: %1/file/\n"
                          "    No existe.\n")
        << QStringList{QStringLiteral("locked")};
    // The blank line is not counted, which leaves 4 paths. The 4 files are file, tree/a,
    // tree/sub/b and the link; the 2 folders are tree and tree/sub. Even with a slash after its
    // name the link counts as a link, and the tree it leads to is not counted twice.
    QTest::newRow("dry run: what each line would delete, and nothing deleted")
        << plain << QStringList{QStringLiteral("file"),       QStringLiteral("tree/"),
                                QStringLiteral("tree/a"),     QStringLiteral("tree/sub/"),
                                QStringLiteral("tree/sub/b"), QStringLiteral("link -> tree")}
        << QStringList{QStringLiteral("%1/file"), QStringLiteral("%1/tree"), QString(),
                       QStringLiteral("%1/missing"), QStringLiteral("%1/link/")}
        << QStringList{QStringLiteral("--dry-run")} << 1
        << QStringLiteral(
               "%1/file: archivo, 1 archivo, 0 carpetas; espacio liberado: {espacio: file}\n"
               "%1/tree: carpeta, 2 archivos, 2 carpetas; espacio liberado: "
               "{espacio: tree tree/a tree/sub tree/sub/b}\n"
               "Ruta no válida o no existente: %1/missing\n"
               "%1/link/: enlace, 1 archivo, 0 carpetas; espacio liberado: {espacio: link}\n"
               "Total: 4 rutas, 1 con error; se borrarían 4 archivos, 2 carpetas; espacio liberado: "
               "{espacio: file tree tree/a tree/sub tree/sub/b link}\n")
        << QString()
        << QStringList{QStringLiteral("file"),   QStringLiteral("link"),      QStringLiteral("tree/"),
                       QStringLiteral("tree/a"), QStringLiteral("tree/sub/"), QStringLiteral("tree/sub/b")};
    // Shared by the dry runs that foresee exactly one file, so that --jobs and an ignored missing
    // path are shown to leave the report unchanged.
    const QString oneFileForeseen =
        QStringLiteral("%1/file: archivo, 1 archivo, 0 carpetas; espacio liberado: {espacio: file}\n"
                       "Total: 1 ruta, 0 con error; se borrarían 1 archivo, 0 carpetas; espacio liberado: "
                       "{espacio: file}\n");
    QTest::newRow("dry run with nothing to fail")
        << plain << QStringList{QStringLiteral("file")} << QStringList{QStringLiteral("%1/file")}
        << QStringList{QStringLiteral("--dry-run"), QStringLiteral("--list"), QStringLiteral("%1/list.ini")}
        << 0 << oneFileForeseen << QString() << QStringList{QStringLiteral("file")};
    // With no lines runs() writes no list at all, so the program meets a missing default list and
    // succeeds. The same absence is an error once a list is named, as a later row expects.
    QTest::newRow("no list in the working folder is an empty list")
        << plain << QStringList{QStringLiteral("file")} << QStringList()
        << QStringList{QStringLiteral("--delete")} << 0 << summary(0, 0) << QString()
        << QStringList{QStringLiteral("file")};
    QTest::newRow("--list without a file name")
        << plain << none << QStringList() << QStringList{QStringLiteral("--delete"), QStringLiteral("--list")}
        << 2 << QString() << QStringLiteral("Falta valor tras «--list».\n") + usage << none;
    // The row's lines still land in the default list, so a program that fell back to it would
    // delete the file, and the row would fail.
    QTest::newRow("a named list that does not exist")
        << plain << QStringList{QStringLiteral("file")} << QStringList{QStringLiteral("%1/file")}
        << QStringList{QStringLiteral("--delete"), QStringLiteral("--list"), QStringLiteral("%1/missing.ini")}
        << 2 << QString() << QStringLiteral("No existe el archivo de lista «%1/missing.ini».\n") + usage
        << QStringList{QStringLiteral("file")};
    QTest::newRow("a named list that is a folder")
        << plain << QStringList{QStringLiteral("folder.ini/")} << QStringList()
        << QStringList{QStringLiteral("--delete"), QStringLiteral("--list"), QStringLiteral("%1/folder.ini")}
        << 2 << QString()
        << QStringLiteral("No se pudo leer el archivo \"%1/folder.ini\": no es un archivo normal.\n")
        << QStringList{QStringLiteral("folder.ini/")};
    // Opening a FIFO that has no writer normally blocks. A program that did so would outlast the
    // wait in finish(), and the status would be -1 and not 2.
    QTest::newRow("a named list that is a FIFO never blocks")
        << plain << QStringList{QStringLiteral("list.fifo |"), QStringLiteral("file")} << QStringList()
        << QStringList{QStringLiteral("--delete"), QStringLiteral("--list"), QStringLiteral("%1/list.fifo")}
        << 2 << QString()
        << QStringLiteral("No se pudo leer el archivo \"%1/list.fifo\": no es un archivo normal.\n")
        << QStringList{QStringLiteral("file"), QStringLiteral("list.fifo")};
    // Names the file without a folder, because the program reaches its default list through the
    // working folder.
    const QString notRegular =
        QStringLiteral("No se pudo leer el archivo \"Delete Quorlen.ini\": no es un archivo normal.\n");
    // Something that stands in the list's place but cannot be read is an error and not an empty
    // list. The row has no lines, so nothing is written over the fixture's entry and it is
    // compared at the end.
    QTest::newRow("a list in the working folder that is a folder")
        << plain << QStringList{QStringLiteral("Delete Quorlen.ini/"), QStringLiteral("file")}
        << QStringList() << QStringList{QStringLiteral("--delete")} << 2 << QString() << notRegular
        << QStringList{QStringLiteral("Delete Quorlen.ini/"), QStringLiteral("file")};
    QTest::newRow("a list in the working folder that is a FIFO never blocks")
        << plain << QStringList{QStringLiteral("Delete Quorlen.ini |"), QStringLiteral("file")}
        << QStringList() << QStringList{QStringLiteral("--dry-run")} << 2 << QString() << notRegular
        << QStringList{QStringLiteral("Delete Quorlen.ini"), QStringLiteral("file")};
    // Reading the link's target would never reach an end, so the kind of file has to be known
    // before its content is read.
    QTest::newRow("a list in the working folder that leads to /dev/zero is never read")
        << plain << QStringList{QStringLiteral("Delete Quorlen.ini -> /dev/zero"), QStringLiteral("file")}
        << QStringList() << QStringList{QStringLiteral("--delete")} << 2 << QString() << notRegular
        << QStringList{QStringLiteral("Delete Quorlen.ini"), QStringLiteral("file")};
    // runs() creates the list for this situation, not the fixture. As the row has no lines, the
    // default list stays in the final comparison and has to be named as remaining.
    QTest::newRow("a list larger than a list may be is not read")
        << Situation::OversizedList << QStringList{QStringLiteral("file")} << QStringList()
        << QStringList{QStringLiteral("--delete")} << 2 << QString()
        << QStringLiteral("No se pudo leer el archivo \"Delete Quorlen.ini\": ocupa más de 16 MiB, más de lo "
                          "que ocupa una lista.\n")
        << QStringList{QStringLiteral("Delete Quorlen.ini"), QStringLiteral("file")};
    // list.ini is named as remaining, which keeps it in the comparison and shows that the refused
    // run left the list itself alone.
    QTest::newRow("neither --delete nor --dry-run")
        << plain << QStringList{QStringLiteral("file")} << QStringList{QStringLiteral("%1/file")}
        << QStringList{QStringLiteral("--list"), QStringLiteral("%1/list.ini")} << 2 << QString()
        << QStringLiteral("Indique una de las opciones --delete o --dry-run.\n") + usage
        << QStringList{QStringLiteral("file"), QStringLiteral("list.ini")};
    QTest::newRow("both --delete and --dry-run")
        << plain << QStringList{QStringLiteral("file")} << QStringList{QStringLiteral("%1/file")}
        << QStringList{QStringLiteral("--delete"), QStringLiteral("--dry-run")} << 2 << QString()
        << QStringLiteral("Indique una de las opciones --delete o --dry-run.\n") + usage
        << QStringList{QStringLiteral("file")};
    QTest::newRow("unknown option") << plain << none << QStringList()
                                    << QStringList{QStringLiteral("--bogus")} << 2 << QString()
                                    << QStringLiteral("Opción desconocida «bogus».\n") + usage << none;
    // The file is named only as an argument, and it must survive: paths come from a list and not
    // from the command line.
    QTest::newRow("a stray argument is not taken for a path")
        << plain << QStringList{QStringLiteral("file")} << QStringList()
        << QStringList{QStringLiteral("--delete"), QStringLiteral("%1/file")} << 2 << QString()
        << QStringLiteral("Argumento no esperado: «%1/file».\n") + usage
        << QStringList{QStringLiteral("file")};
    QTest::newRow("--jobs without a number")
        << plain << QStringList{QStringLiteral("file")} << QStringList{QStringLiteral("%1/file")}
        << QStringList{QStringLiteral("--delete"), QStringLiteral("--jobs")} << 2 << QString()
        << QStringLiteral("Falta valor tras «--jobs».\n") + usage << QStringList{QStringLiteral("file")};
    // Whatever a looser reading of numbers would take (signs, spaces, other scripts' digits) is refused.
    for (const QString& jobs :
         {QStringLiteral("0"), QStringLiteral("000"), QStringLiteral("-2"), QStringLiteral("x"), QString(),
          QStringLiteral("2.5"), QStringLiteral(" 2"), QStringLiteral("+2"), QStringLiteral(u"\u0663")}) {
        // The value is refused before any line is worked on, so the file stays and the output is
        // empty. U+0663 is a digit in another script, which a test for Unicode digits would
        // accept. The default QString is passed as an empty argument.
        QTest::newRow(qPrintable(QStringLiteral("--jobs «%1» deletes nothing").arg(jobs)))
            << plain << QStringList{QStringLiteral("file")} << QStringList{QStringLiteral("%1/file")}
            << QStringList{QStringLiteral("--delete"), QStringLiteral("--jobs"), jobs} << 2 << QString()
            << QStringLiteral("El valor de --jobs debe ser un número entero mayor que cero: «%1».\n")
                       .arg(jobs) +
                   usage
            << QStringList{QStringLiteral("file")};
    }
    // Large enough that the engine may share it among threads, in folders of several depths.
    QStringList wideTree{QStringLiteral("tree/")};
    // Each of the 8 folders brings itself, its sub folder, 600 files and 10 more below, 612
    // entries; with tree itself that makes 8 * 612 + 1 = 4897.
    for (int folder = 0; folder < 8; ++folder) {
        const QString name = QStringLiteral("tree/d%1/").arg(folder);
        wideTree << name << name + QStringLiteral("sub/");
        for (int file = 0; file < 600; ++file)
            wideTree << name + QStringLiteral("f%1").arg(file);
        for (int file = 0; file < 10; ++file)
            wideTree << name + QStringLiteral("sub/f%1").arg(file);
    }
    // Past the engine's limit, and past what any integer holds, counts as the limit.
    for (const QString& jobs : {QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("1000"),
                                QStringLiteral("99999999999999999999999")}) {
        // One line and 4897 removed entries are expected for every value, so the number of threads
        // may change neither the result nor the counts. The file "kept" lies beside the tree and
        // must outlive it.
        QTest::newRow(qPrintable(
            QStringLiteral("--jobs %1 deletes a tree of %2 entries").arg(jobs).arg(wideTree.size())))
            << plain << wideTree + QStringList{QStringLiteral("kept")}
            << QStringList{QStringLiteral("%1/tree")}
            << QStringList{QStringLiteral("--delete"), QStringLiteral("--jobs"), jobs} << 0 << summary(1, 0)
            << QString() << QStringList{QStringLiteral("kept")};
    }
    QTest::newRow("--jobs in a dry run changes nothing")
        << plain << QStringList{QStringLiteral("file")} << QStringList{QStringLiteral("%1/file")}
        << QStringList{QStringLiteral("--dry-run"), QStringLiteral("--jobs"), QStringLiteral("2")} << 0
        << oneFileForeseen << QString() << QStringList{QStringLiteral("file")};
    // Only the first line is fixed. The counts after it depend on how far the run had come when
    // the signal arrived, so the comparison ends at %2.
    const QString stopped = QStringLiteral("Proceso detenido:\n%2");
    const QString lostOutput = QStringLiteral("No se pudo escribir en la salida estándar: ");
    // The byte 0xFF is not UTF-8, and a lossy decoding would turn the line into "a" and U+FFFD,
    // the name of the third file. That file must therefore remain. The missing name is quoted with
    // its byte in octal: 0xE9 is 351.
    QTest::newRow("a Latin-1 list names Latin-1 files, and U+FFFD's bytes name another file")
        << plain
        << QStringList{withByte(QStringLiteral("caf"), 0xE9), withByte(QStringLiteral("a"), 0xFF),
                       QStringLiteral(u"a\uFFFD")}
        << QStringList{withByte(QStringLiteral("%1/caf"), 0xE9), withByte(QStringLiteral("%1/a"), 0xFF),
                       withByte(QStringLiteral("%1/gone"), 0xE9)}
        << QStringList{QStringLiteral("--delete")} << 1 << summary(2, 1)
        << QStringLiteral("Ruta no válida o no existente: '%1/gone'$'\\351'\n    No existe.\n")
        << QStringList{QStringLiteral(u"a\uFFFD")};
    // Holds both the folder that HOME points to and a folder whose name really is "~", each with a
    // file, so taking one for the other shows in what remains.
    const QStringList homeAndDots{
        QStringLiteral("home/"), QStringLiteral("home/x"), QStringLiteral("home/keep"), QStringLiteral("~/"),
        QStringLiteral("~/y"),   QStringLiteral("sub/"),   QStringLiteral("sub/keep")};
    // Four of the six lines are refused. "~/x" removes home/x, and "./~" removes the folder "~"
    // with its y, so three entries go. The two "keep" files show that neither sub nor home was
    // emptied on the way.
    QTest::newRow("'.' and '..' are refused, '~/' is the home folder, './~' a folder named '~'")
        << plain << homeAndDots << QStringList{QStringLiteral("."),        QStringLiteral(".."),
                                               QStringLiteral("%1/sub/."), QStringLiteral(" %1/sub/../ "),
                                               QStringLiteral("~/x"),      QStringLiteral("./~")}
        << QStringList{QStringLiteral("--delete")} << 1 << summary(2, 4)
        << QStringLiteral("No se pudo borrar la carpeta: .\n"
                          "    Motivo: acaba en «.» o «..»; nunca se borra.\n"
                          "No se pudo borrar la carpeta: ..\n"
                          "    Motivo: acaba en «.» o «..»; nunca se borra.\n"
                          "No se pudo borrar la carpeta: %1/sub/.\n"
                          "    Motivo: acaba en «.» o «..»; nunca se borra.\n"
                          "No se pudo borrar la carpeta: %1/sub/../\n"
                          "    Motivo: acaba en «.» o «..»; nunca se borra.\n")
        << QStringList{QStringLiteral("home/"), QStringLiteral("home/keep"), QStringLiteral("sub/"),
                       QStringLiteral("sub/keep")};
    // The refusal stands on one line here, where a run splits it in two. The two files foreseen
    // are home/x, measured under its real place, and the link, which counts although its target
    // does not exist.
    QTest::newRow("dry run: '.' refused, '~/' and a dangling link taken as the run takes them")
        << plain << homeAndDots + QStringList{QStringLiteral("dangling -> nowhere")}
        << QStringList{QStringLiteral("."), QStringLiteral("~/x"), QStringLiteral("%1/dangling")}
        << QStringList{QStringLiteral("--dry-run")} << 1
        << QStringLiteral(
               "No se pudo borrar la carpeta: . — Motivo: acaba en «.» o «..»; nunca se borra.\n"
               "~/x: archivo, 1 archivo, 0 carpetas; espacio liberado: {espacio: home/x}\n"
               "%1/dangling: enlace, 1 archivo, 0 carpetas; espacio liberado: {espacio: dangling}\n"
               "Total: 3 rutas, 1 con error; se borrarían 2 archivos, 0 carpetas; espacio liberado: "
               "{espacio: home/x dangling}\n")
        << QString() << homeAndDots + QStringList{QStringLiteral("dangling")};
    // The list's folder, and the folders above it, are the run's own.
    QTest::newRow("the list's folder is refused, and says why")
        << plain << QStringList{QStringLiteral("file")} << QStringList{QStringLiteral("%1/")}
        << QStringList{QStringLiteral("--delete")} << 1 << summary(0, 1)
        << QStringLiteral("No se pudo borrar la carpeta: %1/\n"
                          "    Motivo: contiene la lista en uso (%1); nunca se borra.\n")
        << QStringList{QStringLiteral("file")};
    // The run follows a link on the way; the dry run says where it led, the run's failure too.
    QTest::newRow("dry run: a way through a link shows the real place")
        << plain
        << QStringList{QStringLiteral("real/"), QStringLiteral("real/x"), QStringLiteral("via -> real")}
        << QStringList{QStringLiteral("%1/via/x"), QStringLiteral("%1/via/gone/")}
        << QStringList{QStringLiteral("--dry-run")} << 1
        << QStringLiteral(
               "%1/via/x: archivo, 1 archivo, 0 carpetas; espacio liberado: {espacio: real/x}; "
               "a través de un enlace: %1/real/x\n"
               "Ruta no válida o no existente: %1/via/gone/ (a través de un enlace: %1/real/gone)\n"
               "Total: 2 rutas, 1 con error; se borrarían 1 archivo, 0 carpetas; espacio liberado: "
               "{espacio: real/x}\n")
        << QString() << QStringList{QStringLiteral("real/"), QStringLiteral("real/x"), QStringLiteral("via")};
    // Following "loop" can never end and "dangling" leads nowhere, so both can be removed only by
    // their own names. The link inside tree is not listed and has to stay.
    QTest::newRow("listed links that dangle or loop are removed as links")
        << plain
        << QStringList{QStringLiteral("dangling -> nowhere"), QStringLiteral("loop -> loop"),
                       QStringLiteral("tree/"), QStringLiteral("tree/inner -> ../nowhere")}
        << QStringList{QStringLiteral("%1/dangling"), QStringLiteral("%1/loop")}
        << QStringList{QStringLiteral("--delete")} << 0 << summary(2, 0) << QString()
        << QStringList{QStringLiteral("tree/"), QStringLiteral("tree/inner")};
    const QStringList ignoring{QStringLiteral("--delete"), QStringLiteral("--ignore-missing")};
    // Three kinds of absence: a missing name, a missing folder on the way, and a way that leads
    // through a regular file. The last gives a different system error from the first two, yet it
    // counts as absent as well.
    QTest::newRow("--ignore-missing: what is not there is no failure")
        << plain << QStringList{QStringLiteral("file"), QStringLiteral("afile")}
        << QStringList{QStringLiteral("%1/missing"), QStringLiteral("%1/file"),
                       QStringLiteral("%1/gone/deeper"), QStringLiteral("%1/afile/inside")}
        << ignoring << 0 << summary(1, 0) << QString() << QStringList{QStringLiteral("afile")};
    // The missing path is neither reported nor counted, and the immutable file still gives status
    // 1: the option covers absence only.
    QTest::newRow("--ignore-missing: a real failure still fails")
        << plain << QStringList{QStringLiteral("+i locked")}
        << QStringList{QStringLiteral("%1/missing"), QStringLiteral("%1/locked")} << ignoring << 1
        << summary(0, 1)
        << QStringLiteral("No se pudo borrar el archivo: %1/locked\n"
                          "    Motivo: operación no permitida: inmutable o de solo añadir, o de otro usuario "
                          "en una carpeta con bit adhesivo.\n")
        << QStringList{QStringLiteral("locked")};
    // The missing path is left out of the total too, which speaks of one path although the list
    // has two.
    QTest::newRow("--ignore-missing in a dry run")
        << plain << QStringList{QStringLiteral("file")}
        << QStringList{QStringLiteral("%1/missing"), QStringLiteral("%1/file")}
        << QStringList{QStringLiteral("--dry-run"), QStringLiteral("--ignore-missing")} << 0
        << oneFileForeseen << QString() << QStringList{QStringLiteral("file")};
    // Names from the list and from the file system are quoted as ls quotes them: this one would
    // otherwise end the line, print a false totals line and set the terminal's title.
    const QString forged = QStringLiteral("x\nTotal: 0 rutas, 0 con error\x1b]0;PWNED\x07");
    // Each control character leaves the plain quotes for a $'...' part: the newline as \n, the
    // escape character as octal 033 and the bell as \a. The result stays on one output line.
    const QString forgedQuoted =
        QStringLiteral("'x'$'\\n''Total: 0 rutas, 0 con error'$'\\033'']0;PWNED'$'\\a'");
    // One entry that cannot go makes the whole tree an error, so the totals show no files or
    // folders and the empty placeholder gives zero space. The listed path is expected without the
    // bell at its end, while the file's name, read from the folder, keeps its own.
    QTest::newRow("dry run: names that would forge the output are quoted")
        << plain << QStringList{QStringLiteral("tree/"), QStringLiteral("+i tree/") + forged}
        << QStringList{QStringLiteral("%1/tree"), QStringLiteral("%1/gone\x1b]0;PWNED\x07")}
        << QStringList{QStringLiteral("--dry-run")} << 1
        << QStringLiteral("No se pudo borrar la carpeta: %1/tree (quedaría: ") + forgedQuoted +
               QStringLiteral(
                   " (operación no permitida: inmutable o de solo añadir, o de otro usuario en una "
                   "carpeta con bit adhesivo))\n"
                   "Ruta no válida o no existente: '%1/gone'$'\\033'']0;PWNED'\n"
                   "Total: 2 rutas, 2 con error; se borrarían 0 archivos, 0 carpetas; espacio "
                   "liberado: {espacio:}\n")
        << QString() << QStringList{QStringLiteral("tree/"), QStringLiteral("tree/") + forged};
    // No default list exists here, so a program that ignored "-" would find an empty list, delete
    // nothing and fail the row.
    QTest::newRow("--list - reads the list from standard input")
        << Situation::ListOnStdin << QStringList{QStringLiteral("file"), QStringLiteral("other")}
        << QStringList{QStringLiteral("%1/file")}
        << QStringList{QStringLiteral("--delete"), QStringLiteral("--list"), QStringLiteral("-")} << 0
        << summary(1, 0) << QString() << QStringList{QStringLiteral("other")};
    const QStringList fromStdin{QStringLiteral("--delete"), QStringLiteral("--list"), QStringLiteral("-")};
    // Without a bracketed line the input is taken as paths, so "a=b" is no key and ";c" is no
    // comment. The blank line is skipped, and the blanks, the tab and the carriage return at the
    // ends of lines are trimmed.
    QTest::newRow("--list - with one path per line, as a generator writes it")
        << Situation::TextOnStdin
        << QStringList{QStringLiteral("file"), QStringLiteral("a=b"), QStringLiteral(";c"),
                       QStringLiteral("other")}
        << QStringList{QStringLiteral("%1/file"), QString(), QStringLiteral("  %1/a=b\t"),
                       QStringLiteral("%1/;c\r")}
        << fromStdin << 0 << summary(3, 0) << QString() << QStringList{QStringLiteral("other")};
    QTest::newRow("--list FILE with one path per line")
        << Situation::TextList << QStringList{QStringLiteral("file"), QStringLiteral("other")}
        << QStringList{QStringLiteral("%1/file")}
        << QStringList{QStringLiteral("--delete"), QStringLiteral("--list"), QStringLiteral("%1/list.ini")}
        << 0 << summary(1, 0) << QString() << QStringList{QStringLiteral("other")};
    // A header anywhere makes the input INI, even after a comment. Only the keys of [MemoSection]
    // count, so the file named under [Other] stays.
    QTest::newRow("--list - with an INI list written by hand: a comment, then another section first")
        << Situation::TextOnStdin << QStringList{QStringLiteral("file"), QStringLiteral("other")}
        << QStringList{QStringLiteral("; by hand"), QStringLiteral("[Other]"),
                       QStringLiteral("Line0=%1/other"), QStringLiteral("[MemoSection]"),
                       QStringLiteral("Line0=%1/file")}
        << fromStdin << 0 << summary(1, 0) << QString() << QStringList{QStringLiteral("other")};
    // runs() still writes a file of no bytes for this row, so there is something to redirect from,
    // and the program sees the end of input at once.
    QTest::newRow("--list - with an empty input is an empty list")
        << Situation::TextOnStdin << QStringList{QStringLiteral("file")} << QStringList() << fromStdin << 0
        << summary0() << QString() << QStringList{QStringLiteral("file")};
    QTest::newRow("--list - with blank lines only is an empty list")
        << Situation::TextOnStdin << QStringList{QStringLiteral("file")}
        << QStringList{QString(), QStringLiteral(" \t"), QStringLiteral("\r")} << fromStdin << 0 << summary0()
        << QString() << QStringList{QStringLiteral("file")};
    // %3 stands for the list's name and is replaced row by row. The new text may itself hold %1,
    // which runs() fills in with the scratch folder.
    const QString namesNothing = QStringLiteral(
        "%3 no nombra ninguna ruta: tiene una línea entre corchetes, así que se lee como archivo INI, y ");
    const QString fromStdinNames = QStringLiteral("La lista de la entrada estándar");
    // An INI list without its section is an error with status 2, unlike an input that is empty or
    // blank, which counts as an empty list and gives 0.
    QTest::newRow("--list - with an INI list without the list's section deletes nothing")
        << Situation::TextOnStdin << QStringList{QStringLiteral("file")}
        << QStringList{QStringLiteral("[Other]"), QStringLiteral("Line0=%1/file")} << fromStdin << 2
        << QString()
        << QString(namesNothing + QStringLiteral("no tiene la sección [MemoSection].\n"))
               .replace(QStringLiteral("%3"), fromStdinNames)
        << QStringList{QStringLiteral("file")};
    // The keys are read from Line0 on, so a section that begins at Line1 names nothing. This is
    // reported as an error, and both the file and the list stay.
    QTest::newRow("--list FILE with a list section that starts at no Line0 deletes nothing")
        << Situation::TextList << QStringList{QStringLiteral("file")}
        << QStringList{QStringLiteral("[MemoSection]"), QStringLiteral("Line1=%1/file")}
        << QStringList{QStringLiteral("--delete"), QStringLiteral("--list"), QStringLiteral("%1/list.ini")}
        << 2 << QString()
        << QString(namesNothing + QStringLiteral("su sección [MemoSection] no tiene la clave Line0.\n"))
               .replace(QStringLiteral("%3"), QStringLiteral("La lista «%1/list.ini»"))
        << QStringList{QStringLiteral("file"), QStringLiteral("list.ini")};
    // Read as paths, this input would delete the file; a line like a section header makes it INI.
    QTest::newRow("--list - with a path line like a section header is read as INI and deletes nothing")
        << Situation::TextOnStdin << QStringList{QStringLiteral("file")}
        << QStringList{QStringLiteral("%1/file"), QStringLiteral(" [x] ")} << fromStdin << 2 << QString()
        << QString(namesNothing + QStringLiteral("no tiene la sección [MemoSection].\n"))
               .replace(QStringLiteral("%3"), fromStdinNames)
        << QStringList{QStringLiteral("file")};
    // None of the three folders can be written to, so a run without root's rights has to widen
    // their modes before it can remove anything inside. "after" is the list's second line and must
    // still be there when the run stops in the first.
    QStringList slowTree{QStringLiteral("0555 tree/"), QStringLiteral("0500 tree/a/"),
                         QStringLiteral("0555 tree/b/"), QStringLiteral("after")};
    // 30 files in each folder give the 60 that runs() waits to see shrink.
    for (int i = 0; i < 30; ++i)
        slowTree << QStringLiteral("tree/a/slow-%1").arg(i) << QStringLiteral("tree/b/slow-%1").arg(i);
    // What is left is compared as its folders' modes: the rights the run widened are given back.
    QTest::newRow("SIGTERM stops after the entry in hand, says so, and gives back the rights it widened")
        << Situation::TerminatedMidway << slowTree
        << QStringList{QStringLiteral("%1/tree"), QStringLiteral("%1/after")}
        << QStringList{QStringLiteral("--delete")} << 128 + SIGTERM << stopped << QString()
        << QStringList{QStringLiteral("tree/ 555"), QStringLiteral("tree/a/ 500"),
                       QStringLiteral("tree/b/ 555")};
    // The test holds the lock until runs() returns, so waiting cannot succeed. The program has to
    // give up by itself, with status 3 and the file untouched.
    QTest::newRow("a list in use: the run waits a while, then gives up with a status of its own")
        << Situation::ListLocked << QStringList{QStringLiteral("file")}
        << QStringList{QStringLiteral("%1/file")} << QStringList{QStringLiteral("--delete")} << 3 << QString()
        << QStringLiteral("Otra ejecución de Delete Quorlen está usando la lista «Delete Quorlen.ini» y no "
                          "terminó en 5 segundos; no se ha hecho nada.\n")
        << QStringList{QStringLiteral("file")};
    // The size makes it likely that the second process arrives while the first is still deleting,
    // which is when the two could disturb each other.
    QStringList bigTree{QStringLiteral("tree/")};
    for (int i = 0; i < 3000; ++i)
        bigTree << QStringLiteral("tree/f%1").arg(i);
    // The row's outcome is the run that deleted; the other must have waited (or given up), not failed.
    QTest::newRow("two runs of one list at once: one at a time, no false failure")
        << Situation::TwoAtOnce << bigTree + QStringList{QStringLiteral("file")}
        << QStringList{QStringLiteral("%1/tree"), QStringLiteral("%1/file")} << ignoring << 0 << summary(2, 0)
        << QString() << none;
    // A dry run is worth nothing without its report, so losing the output is a failure of its own,
    // with status 4.
    QTest::newRow("dry run into /dev/full fails")
        << Situation::StdoutFull << QStringList{QStringLiteral("file")}
        << QStringList{QStringLiteral("%1/file")} << QStringList{QStringLiteral("--dry-run")} << 4
        << QString() << lostOutput + QStringLiteral("No queda espacio en el dispositivo\n")
        << QStringList{QStringLiteral("file")};
    // The deletion does not depend on the output: the file is gone, and status 4 says only that
    // the summary was lost.
    QTest::newRow("run into /dev/full deletes, then fails")
        << Situation::StdoutFull << QStringList{QStringLiteral("file")}
        << QStringList{QStringLiteral("%1/file")} << QStringList{QStringLiteral("--delete")} << 4 << QString()
        << lostOutput + QStringLiteral("No queda espacio en el dispositivo\n") << none;
    // The system's reason for a closed output is left open by %2; only the program's own words
    // before it are compared.
    QTest::newRow("dry run without standard output fails")
        << Situation::StdoutClosed << QStringList{QStringLiteral("file")}
        << QStringList{QStringLiteral("%1/file")} << QStringList{QStringLiteral("--dry-run")} << 4
        << QString() << lostOutput + QStringLiteral("%2") << QStringList{QStringLiteral("file")};
    QTest::newRow("version") << plain << none << QStringList() << QStringList{QStringLiteral("--version")}
                             << 0 << QStringLiteral("Delete Quorlen " DQ_FILE_VERSION "\n") << QString()
                             << none;
}

// The order matters. The fixture is built before its space is measured, the lists are written
// before the program starts, and {borrados} is filled in after it has ended. A failed check
// returns at once, and the destructors clean up.
void TestCommandLine::runs()
{
    // QFETCH looks a column up by the variable's name and makes a local copy, so out, arguments
    // and remaining can be changed below without touching the row.
    QFETCH(Situation, situation);
    QFETCH(QStringList, fixture);
    QFETCH(QStringList, list);
    QFETCH(QStringList, arguments);
    QFETCH(int, status);
    QFETCH(QString, out);
    QFETCH(QString, err);
    QFETCH(QStringList, remaining);

    QTemporaryDir scratch;
    // Read-only folders that a stopped run leaves are beyond the temporary folder's own removal when
    // not run as root.
    const auto remove = qScopeGuard(
        [&scratch] { DeletionEngine().deletePath(fixture::bytes(scratch.path()).toStdString()); });
    // Declared after the guard above and so destroyed before it: an entry that was still immutable
    // when the guard runs could not be deleted.
    fixture::Immutable locks;
    DQ_BUILD_LOCKED(locks, scratch.path(), fixture, nullptr);
    // Has to come before the program starts, while the entries to be measured still exist.
    out = withSpace(out, scratch.path());
    const QString listPath = scratch.filePath(QStringLiteral("list.ini"));
    const QString defaultList = scratch.filePath(QStringLiteral("Delete Quorlen.ini"));
    // An empty text list is still a file that a row reads, whereas an empty INI list means that no
    // list exists at all.
    const bool listWritten = !list.isEmpty() || writesText(situation);
    if (listWritten) {
        QFile file(listPath);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(writesText(situation) ? textFile(list, scratch.path()) : listFile(list, scratch.path()));
        // Closed before the copy, which would otherwise miss what is still in the buffer.
        file.close();
        // Under both names the same row can be run with or without --list. The situations that
        // read standard input or a text list get no copy, so using the default by mistake shows.
        if (situation != Situation::ListOnStdin && !writesText(situation))
            QVERIFY(QFile::copy(listPath, defaultList));
    }
    if (situation == Situation::OversizedList) {
        QFile file(defaultList);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // Sets the size without writing the content: one byte over the limit, the smallest file
        // that has to be refused.
        QVERIFY(file.resize(IniFile::maximumSize + 1));
    }
    for (QString& argument : arguments)
        argument.replace(QStringLiteral("%1"), scratch.path());

    // Optional, so that one row takes the lock and yet the lock lives to the end of the function,
    // past the program's whole run.
    std::optional<ListLock> held;
    if (situation == Situation::ListLocked) {
        held.emplace(defaultList);
        // Without this check a lock that was not obtained would let the program delete the file,
        // and the row would blame the program.
        QCOMPARE(held->state(), ListLock::State::Held);
    }
    // Taken after the lists are written and before anything starts, so the later difference is the
    // program's doing alone.
    const qsizetype entriesBefore = fixture::entriesUnder(scratch.path()).size();
    // Destroyed before the guard, and QProcess kills a program that is still running, so after a
    // failed check nothing works in the scratch folder while it is removed.
    QProcess program;
    start(program, scratch.path(), arguments, situation);
    QProcess second;
    if (situation == Situation::TwoAtOnce)
        start(second, scratch.path(), arguments, situation);
    if (situation == Situation::TerminatedMidway) {
        // processId() is 0 until the program has started, and kill with 0 would signal the test's
        // own process group.
        QVERIFY(program.waitForStarted());
        // Waits for the first of the 60 files to go. An earlier signal could stop the program
        // before it had widened any rights, and the row would prove nothing.
        QTRY_VERIFY_WITH_TIMEOUT(slowFilesLeft(scratch.path()) < 60, 20000);
        ::kill(pid_t(program.processId()), SIGTERM);
    }
    Outcome outcome = finish(program);
    // Filled in before the swap below, which compares outputs with the finished text. With two
    // runs the first may still be the one that waited, but then the other has already emptied the
    // tree.
    out = withRemoved(out, entriesBefore, fixture::entriesUnder(scratch.path()).size());
    if (situation == Situation::TwoAtOnce) {
        Outcome other = finish(second);
        // Which process gets the lock first is not fixed. The one whose output matches the row is
        // taken as the run that deleted.
        if (other.out == out)
            std::swap(outcome, other);
        // The run that came second found nothing left (or gave up waiting), and said nothing false.
        QVERIFY2(other.status == 0 || other.status == 3, qPrintable(other.err));
        // With status 0 this run waited, found every path gone and, thanks to --ignore-missing,
        // reported no error. With status 3 it gave up waiting, and its output is not compared.
        if (other.status == 0) {
            QCOMPARE(other.out, summary0());
            QCOMPARE(other.err, QString());
        }
    }

    // A "%2" ends what is compared: what follows is the system's own wording or another's.
    const auto compare = [&](const QString& actual, const QString& expected) {
        const QString wanted = QString(expected).replace(QStringLiteral("%1"), scratch.path());
        // section() returns what stands before the first %2, so "Proceso detenido:" and its line
        // end must open the output and anything may follow.
        if (wanted.contains(QStringLiteral("%2")))
            return actual.startsWith(wanted.section(QStringLiteral("%2"), 0, 0));
        return actual == wanted;
    };
    // Standard error is checked first and shown on failure, since it usually explains a wrong
    // output or status as well.
    QVERIFY2(compare(outcome.err, err), qPrintable(outcome.err));
    QVERIFY2(compare(outcome.out, out), qPrintable(outcome.out));
    QCOMPARE(outcome.status, status);
    if (situation == Situation::TerminatedMidway) {
        // Files left over show that the signal cut the work short and that the run did not simply
        // finish.
        QVERIFY(slowFilesLeft(scratch.path()) > 0);
        QVERIFY(QFile::exists(scratch.filePath(QStringLiteral("after"))));
        QCOMPARE(folderModes(scratch.path()), remaining);
        // The sorted comparison below does not apply, because which slow files are left differs
        // from run to run.
        return;
    }
    QStringList left = fixture::entriesUnder(scratch.path());
    // Removes only what this function wrote. When a row puts something in the default list's place
    // itself, it has no lines, so that entry is still compared.
    if (listWritten) {
        left.removeAll(QStringLiteral("Delete Quorlen.ini"));
        if (!remaining.contains(QStringLiteral("list.ini")))
            left.removeAll(QStringLiteral("list.ini"));
    }
    // Only the expected names are sorted, so the rows may give them in any order; the comparison
    // relies on entriesUnder returning its names in the same sorted order.
    remaining.sort();
    QCOMPARE(left, remaining);
}

void TestCommandLine::helpNamesEveryExitStatus()
{
    QTemporaryDir scratch;
    QProcess program;
    start(program, scratch.path(), {QStringLiteral("--help")}, Situation::Plain);
    const Outcome outcome = finish(program);
    QCOMPARE(outcome.status, 0);
    // Takes everything after the heading. If the heading is missing the result is empty, and each
    // check below fails.
    const QString statuses = outcome.out.section(QStringLiteral("Estado de salida:\n"), 1);
    // The blanks on both sides tie a number to its own entry: "  1 " is not found in "  128+N ".
    for (const char* status : {"  0 ", "  1 ", "  2 ", "  3 ", "  4 ", "  128+N "})
        QVERIFY2(statuses.contains(QLatin1StringView(status)), status);
    QVERIFY(outcome.out.contains(QStringLiteral("--ignore-missing")));
    QVERIFY(outcome.out.contains(QStringLiteral("--jobs <N>")));
}

// Creates a QCoreApplication, so the test itself needs no display either.
QTEST_GUILESS_MAIN(TestCommandLine)
#include "tst_commandline.moc"
