// "Vista previa" in the real window: the dry run's rows, the same as the command line's, and
// nothing changed on disk.
#include "cleaner/MainWindow.h"
#include "cleaner/PreviewWindow.h"
#include "tests/DeletionFixture.h"
#include "tests/support/Controls.h"
#include "tests/support/DialogAnswerer.h"
#include "tests/support/ManualClock.h"
#include "tests/support/WorkingFolder.h"

#include <QAction>
#include <QApplication>
#include <QPlainTextEdit>
#include <QProcess>
#include <QSignalSpy>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <cerrno>
#include <optional>

namespace {

// The two lists run in step: times[i] belongs to entries[i]. Two snapshots of the same root can
// therefore be compared list by list.
struct Snapshot
{
    QStringList entries;
    QList<QDateTime> times;
};

// A cell as the table shows it.
QString cell(const QTableView* table, int row, int column, int role = Qt::DisplayRole)
{
    // An index outside the model and a cell without data both come back as an empty string, so a
    // comparison with an empty text can't tell them apart.
    return table->model()->index(row, column).data(role).toString();
}

// Adding or removing something inside a folder changes that folder's own time, so the times show
// even a change that was undone. QFileInfo follows links, so a link's entry carries the time of
// what it leads to.
Snapshot snapshot(const QString& root)
{
    Snapshot taken;
    taken.entries = fixture::entriesUnder(root);
    for (const QString& entry : taken.entries)
        taken.times.append(QFileInfo(root + u'/' + entry).lastModified());
    return taken;
}

} // namespace

// QtTest runs init() and cleanup() around every test function and around every data row, so no
// test sees the working folder of the one before.
class TestPreview : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void rowsMatchTheCommandLineLineForLine();
    void onlyInViewMode();
    void captionsAlignmentTipsAndTheTotalsInBold();
    void everyFailureSaysWhy_data();
    void everyFailureSaysWhy();
    void tabLeavesTheTable_data();
    void tabLeavesTheTable();

private:
    ManualClock m_clock;
    // Optional so that the folder can be made anew and given up for each run, while the test
    // object itself lives through all of them.
    std::optional<WorkingFolder> m_workDir;
};

void TestPreview::init()
{
    // emplace() destroys a folder still held, builds a new one and returns it, so the check is on
    // the new folder. When it fails, QtTest does not run the test function.
    QVERIFY(m_workDir.emplace().isValid());
}

void TestPreview::cleanup()
{
    // QtTest calls cleanup() after a failed check too, which is why the closing of boxes stands
    // here and not at the end of the tests. The folder is given up after that.
    DialogAnswerer::closeAllBoxes();
    m_workDir.reset();
}

// The same list goes two ways: through the window's action into the table, and through the program
// started with --dry-run into printed lines. The two results are then compared row by row, and
// snapshots from before and after both show whether the disk changed.
void TestPreview::rowsMatchTheCommandLineLineForLine()
{
    QTemporaryDir scratch;
    const QString root = scratch.path();
    // In these names a final slash makes a folder and an arrow makes a link. Under "tree" that
    // gives four things that are not folders (a, .hidden, sub/b, sub/inner-link) and two folders,
    // "tree" itself and "sub": the numbers checked further down.
    QVERIFY(fixture::build(
        root, {QStringLiteral("file"), QStringLiteral("tree/"), QStringLiteral("tree/a"),
               QStringLiteral("tree/.hidden"), QStringLiteral("tree/sub/"), QStringLiteral("tree/sub/b"),
               QStringLiteral("tree/sub/inner-link -> ../../file"), QStringLiteral("folder-link -> tree"),
               QStringLiteral("dangling -> nowhere"), QStringLiteral("-dash name")}));
    // Entry 2 is blank and gets no row, so from there on a row's number is one less than its
    // entry's: "/missing" is entry 5 and row 4. In the last entry the control characters must
    // appear as 0x2400 plus their code, so 0x1b becomes U+241B, and the lone surrogate as U+FFFD.
    const QStringList list{root + QStringLiteral("/file"),
                           QStringLiteral("  ") + root + QStringLiteral("/tree\t"),
                           QString(),
                           root + QStringLiteral("/folder-link"),
                           root + QStringLiteral("/dangling"),
                           root + QStringLiteral("/missing"),
                           root + QStringLiteral("/file/"),
                           root + QStringLiteral("/-dash name"),
                           QStringLiteral("/"),
                           root + QStringLiteral("/gone\x1b]0;PWNED\x07\t.") + QChar(char16_t(0xDCE9))};
    {
        // The block ends the file's life here, which flushes and closes it before the window or
        // the program reads the list. Its name is the application name set in main() plus ".ini".
        QFile file(m_workDir->filePath(QStringLiteral("Delete Quorlen.ini")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        // One key per line, numbered from 0: the first becomes "Line0=" and its path, and the
        // blank entry stays as "Line2=" with nothing after it.
        QByteArray content("[MemoSection]\r\n");
        for (qsizetype i = 0; i < list.size(); ++i)
            content += "Line" + QByteArray::number(i) + '=' + bytesFromText(list[i]) + "\r\n";
        file.write(content);
    }
    const Snapshot before = snapshot(root);

    TForm1 form;
    form.show();
    // The spy has to be connected before the action is triggered. wait() runs the event loop and
    // counts an emission that arrives while it waits, so the rows must be delivered from the loop
    // and not from inside trigger().
    QSignalSpy ready(&form, &TForm1::previewReady);
    QAction* action = form.findChild<QAction*>(QStringLiteral("VistaPrevia"));
    QVERIFY(action->isEnabled());
    QCOMPARE(action->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_P));
    action->trigger();
    QVERIFY(ready.wait(30000));
    auto* preview = form.findChild<PreviewWindow*>();
    QVERIFY(preview && preview->isVisible());
    QCOMPARE(preview->windowTitle(), QStringLiteral("Vista previa"));
    const auto* table = control<QTableView>(*preview, "VistaPreviaTabla");
    QVERIFY2(namelessControls(*preview).isEmpty(), qPrintable(namelessControls(*preview).join(u' ')));

    QProcess program;
    // The program starts in the folder that holds the list written above, so it works on the same
    // lines as the window.
    program.setWorkingDirectory(m_workDir->path());
    program.start(QStringLiteral(DQ_CLEANER_PATH), {QStringLiteral("--dry-run")});
    QVERIFY(program.waitForFinished(30000));
    QCOMPARE(program.exitCode(), 1); // some lines would fail
    // The output ends with a line break, which would leave one empty piece at the end; skipping
    // empty pieces keeps one string per printed line, so printed[row] matches the table's row.
    QStringList printed = QString::fromUtf8(program.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);

    // One row per line that is not blank, then the totals; the command line prints the same lines.
    QCOMPARE(table->model()->rowCount(), printed.size());
    // Ten entries less the blank one make nine rows, and the totals bring the count back to ten.
    QCOMPARE(table->model()->rowCount(),
             list.size()); // the blank line has no row; the totals row takes its place
    // Empty cells, the reasons and the paths are passed over. In the last row column 0 is compared
    // as well, since it holds the caption of the totals.
    for (int row = 0; row < table->model()->rowCount(); ++row) {
        const QString& line = printed[row];
        for (int column = 0; column < table->model()->columnCount(); ++column) {
            const QString shown = cell(table, row, column);
            // The command line's line has no room for the reasons, which only the table adds.
            if (shown.isEmpty() || (row < table->model()->rowCount() - 1 && column == 0) || column == 6)
                continue;
            // Letter case is ignored in the comparison. The two texts go into the message in a
            // single arg() call, so a percent sign and digit inside the shown text is not taken
            // for a place to fill.
            QVERIFY2(line.contains(shown, Qt::CaseInsensitive),
                     qPrintable(QStringLiteral("row %1 column %2: \"%3\" not in \"%4\"")
                                    .arg(row)
                                    .arg(column)
                                    .arg(shown, line)));
        }
    }
    QCOMPARE(cell(table, 0, 1), QStringLiteral("Archivo"));
    QCOMPARE(cell(table, 1, 0), list[1].trimmed()); // as the list file gives it back
    QCOMPARE(cell(table, 1, 1), QStringLiteral("Carpeta"));
    QCOMPARE(cell(table, 1, 2), QStringLiteral("4")); // a, .hidden, b and the link inside
    // The listed folder counts itself: "tree" and "tree/sub".
    QCOMPARE(cell(table, 1, 3), QStringLiteral("2"));
    // A link to a folder is reported as a link and not as the folder it leads to.
    QCOMPARE(cell(table, 2, 1), QStringLiteral("Enlace"));
    QCOMPARE(cell(table, 3, 1), QStringLiteral("Enlace")); // dangling: the link itself would go
    QCOMPARE(cell(table, 4, 1), QStringLiteral("Ruta no válida o no existente"));
    // With a slash after it, "file/" asks for a folder, and a plain file does not answer to that.
    QCOMPARE(cell(table, 5, 1), QStringLiteral("Ruta no válida o no existente"));
    QCOMPARE(cell(table, 7, 1), QStringLiteral("No se pudo borrar la carpeta"));
    // A name with control characters and a byte that is not UTF-8 stays on its one row, as symbols.
    QCOMPARE(cell(table, 8, 0), root + QStringLiteral(u"/gone\u241B]0;PWNED\u2407\u2409.\uFFFD"));
    QCOMPARE(cell(table, 8, 1), QStringLiteral("Ruta no válida o no existente"));

    preview->close();
    const Snapshot after = snapshot(root);
    // The names are compared first, so a lost or added entry is reported as such before the times,
    // which would then differ in length too.
    QCOMPARE(after.entries, before.entries);
    QCOMPARE(after.times, before.times);
}

// The same action object is read before and after the mode changes, so the window has to switch it
// on and off and not replace it. The window need not be shown for this.
void TestPreview::onlyInViewMode()
{
    TForm1 form;
    QAction* action = form.findChild<QAction*>(QStringLiteral("VistaPrevia"));
    form.ConfiguracionClick();
    QVERIFY(!action->isEnabled());
    form.GuardarClick();
    QVERIFY(action->isEnabled());
}

// The table's looks: the captions, the counts to the right, the long texts whole in a tip, and the
// totals in bold.
void TestPreview::captionsAlignmentTipsAndTheTotalsInBold()
{
    // The survey is filled in by hand, with no engine and no such folder on disk, so what is
    // checked is the table's drawing alone. The totals are handed over separately and are set here
    // to agree with the single line.
    DeletionEngine::Survey folder;
    folder.kind = DeletionEngine::Survey::Kind::Folder;
    folder.files = 3;
    folder.folders = 1;
    folder.bytes = 8192;
    DeletionEngine::SurveyTotals totals;
    totals.lines = 1;
    totals.files = 3;
    totals.folders = 1;
    totals.bytes = 8192;
    const QString path = QStringLiteral("/tmp/a folder with a long name");
    PreviewWindow preview({{path, folder}}, totals, nullptr);
    const auto* table = control<QTableView>(preview, "VistaPreviaTabla");
    const QAbstractItemModel* model = table->model();
    QStringList captions;
    for (int column = 0; column < model->columnCount(); ++column)
        captions.append(model->headerData(column, Qt::Horizontal).toString());
    // This order fixes the column numbers used throughout these tests: 0 is the path, 1 the
    // result, 2 to 4 the counts and the space, 5 what would stay and 6 the reason.
    QCOMPARE(captions,
             (QStringList{QStringLiteral("Ruta"), QStringLiteral("Resultado"), QStringLiteral("Archivos"),
                          QStringLiteral("Carpetas"), QStringLiteral("Espacio liberado"),
                          QStringLiteral("Quedaría"), QStringLiteral("Motivo")}));
    QCOMPARE(model->rowCount(), 2);
    QCOMPARE(cell(table, 0, 0), path);
    QCOMPARE(cell(table, 0, 0, Qt::ToolTipRole), path);
    QCOMPARE(cell(table, 0, 1), QStringLiteral("Carpeta"));
    QCOMPARE(cell(table, 0, 2), QStringLiteral("3"));
    QCOMPARE(cell(table, 1, 0), QStringLiteral("Total"));
    QCOMPARE(cell(table, 0, 6), QString()); // nothing fails, so no reason
    for (int column = 0; column < model->columnCount(); ++column) {
        // A cell that gives no alignment or font yields the default value here, which is neither
        // right-aligned nor bold, so such a cell passes as an ordinary one.
        const auto alignment = model->index(0, column).data(Qt::TextAlignmentRole).value<Qt::Alignment>();
        QCOMPARE(bool(alignment & Qt::AlignRight), column >= 2 && column <= 4);
        QVERIFY(!model->index(0, column).data(Qt::FontRole).value<QFont>().bold());
        QVERIFY(model->index(1, column).data(Qt::FontRole).value<QFont>().bold());
    }
}

// A failing line tells why, a listed file as well as a folder, in the words of the run's own box,
// and shows them whole when the column is too narrow.
void TestPreview::everyFailureSaysWhy_data()
{
    // The enumeration travels as an int and is turned back in the test, which spares registering
    // it as a metatype.
    QTest::addColumn<int>("failure"); // DeletionEngine::Failure
    QTest::addColumn<int>("error");
    QTest::addColumn<QString>("stays");
    QTest::addColumn<QString>("reasons");
    QTest::newRow("a file, permission denied") << int(DeletionEngine::Failure::File) << EACCES << QString()
                                               << QStringLiteral("Motivo: permiso denegado.");
    QTest::newRow("a folder, stopped inside")
        << int(DeletionEngine::Failure::Folder) << EACCES << QStringLiteral("sub/bloqueado")
        << QStringLiteral("Motivo: permiso denegado. Se detuvo en: sub/bloqueado");
    // No system error belongs to this row, hence the 0: the words come from the path naming
    // nothing, which the test marks through the survey's "missing" member.
    QTest::newRow("a path that names nothing")
        << int(DeletionEngine::Failure::InvalidPath) << 0 << QString() << QStringLiteral("No existe.");
}

void TestPreview::everyFailureSaysWhy()
{
    QFETCH(int, failure);
    QFETCH(int, error);
    QFETCH(QString, stays);
    QFETCH(QString, reasons);
    DeletionEngine::Survey line;
    line.failure = DeletionEngine::Failure(failure);
    line.error = error;
    line.stays = stays.toStdString();
    line.missing = line.failure == DeletionEngine::Failure::InvalidPath;
    DeletionEngine::SurveyTotals totals;
    totals.lines = 1;
    totals.failing = 1;
    PreviewWindow preview({{QStringLiteral("/srv/lista"), line}}, totals, nullptr);
    const auto* table = control<QTableView>(preview, "VistaPreviaTabla");
    QCOMPARE(table->model()->headerData(6, Qt::Horizontal).toString(), QStringLiteral("Motivo"));
    QCOMPARE(cell(table, 0, 6), reasons);
    QCOMPARE(cell(table, 0, 6, Qt::ToolTipRole), reasons);
    // The result column's tip repeats the cell, so the text can be read whole there as well.
    QCOMPARE(cell(table, 0, 1, Qt::ToolTipRole), cell(table, 0, 1));
}

void TestPreview::tabLeavesTheTable_data()
{
    QTest::addColumn<int>("modifiers");
    QTest::newRow("Tab") << int(Qt::NoModifier);
    QTest::newRow("Shift+Tab") << int(Qt::ShiftModifier);
    QTest::newRow("Ctrl+Tab") << int(Qt::ControlModifier);
}

// From the table the keyboard reaches "Cerrar", whichever way Tab is pressed; the arrows move in it.
void TestPreview::tabLeavesTheTable()
{
    QFETCH(int, modifiers);
    QTemporaryDir scratch;
    // Two lines with default surveys are enough: the Down key needs a second row to move to, and
    // their contents play no part.
    PreviewWindow preview(
        {{scratch.filePath(QStringLiteral("a")), {}}, {scratch.filePath(QStringLiteral("b")), {}}}, {},
        nullptr);
    preview.show();
    // Without an active window there is no focus widget, and the last comparison would fail
    // whatever Tab did.
    QVERIFY(QTest::qWaitForWindowActive(&preview));
    auto* table = control<QTableView>(preview, "VistaPreviaTabla");
    table->setFocus();
    table->setCurrentIndex(table->model()->index(0, 0));
    QTest::keyClick(table, Qt::Key_Down);
    QCOMPARE(table->currentIndex().row(), 1);
    // Row 1 is current by now. If the table used Tab to move between its cells, the focus would
    // still be on the table after this.
    QTest::keyClick(table, Qt::Key_Tab, Qt::KeyboardModifiers(modifiers));
    QCOMPARE(QApplication::focusWidget(), preview.findChild<QWidget*>(QStringLiteral("Cerrar")));
}

int main(int argc, char** argv)
{
    // The name is set before the application object and any window exist, and it matches the name
    // of the list file that the first test writes.
    QApplication::setApplicationName(QStringLiteral("Delete Quorlen"));
    QApplication app(argc, argv);
    TestPreview test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_preview.moc"
