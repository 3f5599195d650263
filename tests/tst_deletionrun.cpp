// "Eliminar todo" on the real main window: the run over the list, its warning boxes and its summary.
#include "cleaner/ColorSpeedButton.h"
#include "cleaner/MainWindow.h"
#include "core/base/SharedNames.h"
#include "core/listfile/ListLock.h"
#include "tests/DeletionFixture.h"
#include "tests/support/Controls.h"
#include "tests/support/DialogAnswerer.h"
#include "tests/support/WorkingFolder.h"

#include <QAction>
#include <QApplication>
#include <QFileInfo>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTextDocument>
#include <QTimer>
#include <optional>

namespace {

// Builds the exact text expected in the closing box, so the "\r\n" breaks count in the comparison.
// The first arg() fills %1 and the second %2: summary(1, 2) reads one element deleted and two
// errors.
QString summary(int deleted, int errors)
{
    return QStringLiteral("Proceso terminado:\r\nElementos eliminados: %1\r\nErrores: %2")
        .arg(deleted)
        .arg(errors);
}

// Each prefix is followed by the path as the run took it from the list, already trimmed. In the
// data rows that path still holds "%1", which the test replaces just before comparing.
const QString invalid = QStringLiteral("Ruta no válida o no existente: ");
const QString fileFailed = QStringLiteral("No se pudo borrar el archivo: ");
const QString folderFailed = QStringLiteral("No se pudo borrar la carpeta: ");

} // namespace

class TestDeletionRun : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void runOverTheList_data();
    void runOverTheList();
    void undeletableFileKeepsWhatCameBeforeIt();
    void theListsFolderIsRefusedWithItsReason();
    void eachBoxComesWhenItsLineFails();
    void listInUseElsewhereIsSaidAndNothingRuns();

private:
    // Puts the list in the window, presses "Eliminar todo" and answers every box with "Aceptar".
    QList<ShownDialog> pressBorrar(const QString& list);
    void clickBorrarAndWait();
    void verifyBoxes(const QList<ShownDialog>& shown, const QStringList& texts);

    // Optional so that init() can make a new folder for each row and cleanup() can drop it at a
    // chosen moment, after the window is gone.
    std::optional<WorkingFolder> m_workDir;
    TForm1* m_form = nullptr;
};

void TestDeletionRun::init()
{
    // The window loads its list from the current folder, which holds none here.
    QVERIFY(m_workDir.emplace().isValid());
    m_form = new TForm1;
}

void TestDeletionRun::cleanup()
{
    // A test that returns early on a failed check can leave a box up, so boxes are closed while
    // the window still exists. The window then goes before its working folder, the reverse of
    // init().
    DialogAnswerer::closeAllBoxes();
    delete m_form;
    m_form = nullptr;
    m_workDir.reset();
}

// The run goes on in the background; it has ended once its summary has been answered.
void TestDeletionRun::clickBorrarAndWait()
{
    // wait() succeeds only on a signal that arrives after it has started, so this relies on the
    // run ending asynchronously even for an empty list. Its event loop is also what lets the boxes
    // be shown and answered meanwhile. A failed QVERIFY leaves only this helper; the caller
    // carries on with its own checks.
    QSignalSpy ended(m_form, &TForm1::deletionRunEnded);
    control<ColorSpeedButton>(*m_form, "Borrar")->click();
    QVERIFY(ended.wait(60000));
}

QList<ShownDialog> TestDeletionRun::pressBorrar(const QString& list)
{
    // The answerer is set up before the click because boxes appear while clickBorrarAndWait() is
    // waiting. Being local, it hands back the boxes of this run alone.
    DialogAnswerer answerer;
    answerer.answerAlways(QStringLiteral("Aceptar"));
    control<QPlainTextEdit>(*m_form, "ACParaBorrar")->setPlainText(list);
    clickBorrarAndWait();
    return answerer.shown();
}

// Expects the summary as the last box, with every box before it a failure. With three boxes, 0 and
// 1 must be warnings with three buttons, and 2 an information box with "Aceptar" alone.
void TestDeletionRun::verifyBoxes(const QList<ShownDialog>& shown, const QStringList& texts)
{
    QStringList shownTexts;
    for (const ShownDialog& box : shown)
        shownTexts.append(box.text);
    // Compared first, since a mismatch returns here with the texts reported, before any detail of
    // a single box is looked at.
    QCOMPARE(shownTexts, texts);
    for (qsizetype i = 0; i < shown.size(); ++i) {
        QCOMPARE(shown[i].caption, QStringLiteral("Delete Quorlen"));
        QCOMPARE(shown[i].icon, i + 1 < shown.size() ? QMessageBox::Warning : QMessageBox::Information);
        // A failure box can also stop the run or pass over the rest of its failures.
        const QStringList buttons = i + 1 == shown.size()
                                        ? QStringList{QStringLiteral("Aceptar")}
                                        : QStringList{QStringLiteral("Aceptar"), QStringLiteral("Detener"),
                                                      QStringLiteral("Omitir el resto")};
        QCOMPARE(shown[i].buttons, buttons);
        QCOMPARE(shown[i].defaultButton, QStringLiteral("Aceptar"));
    }
}

void TestDeletionRun::runOverTheList_data()
{
    // An entry ending in "/" is a folder, a leading octal number is its mode, and "+i" makes it
    // immutable. Rows leave out the "canary" file, which runOverTheList() adds to both the fixture
    // and the expected remains.
    QTest::addColumn<QStringList>("fixture");
    QTest::addColumn<QString>("list"); // %1 stands for the scratch folder
    QTest::addColumn<QStringList>("boxes");
    QTest::addColumn<QStringList>("remaining");

    const QStringList none;
    QTest::newRow("empty list") << none << QString() << QStringList{summary(0, 0)} << none;
    // Lines with nothing but blanks and tabs are skipped, counting neither as deleted nor as
    // errors.
    QTest::newRow("blank and tab lines")
        << none << QStringLiteral("  \n\t\n \t \n\n") << QStringList{summary(0, 0)} << none;
    QTest::newRow("path trimmed of blanks and tabs")
        << QStringList{QStringLiteral("file")} << QStringLiteral(" \t%1/file\t ")
        << QStringList{summary(1, 0)} << none;
    QTest::newRow("read-only and hidden files")
        << QStringList{QStringLiteral("0444 read-only"), QStringLiteral("0400 .hidden")}
        << QStringLiteral("%1/read-only\n%1/.hidden") << QStringList{summary(2, 0)} << none;
    // The summary counts listed lines, not entries: this whole tree is one element. The 0555
    // folder has contents, which an ordinary owner can remove only after widening its mode.
    QTest::newRow("nested tree with read-only and hidden entries")
        << QStringList{QStringLiteral("tree/"),
                       QStringLiteral("tree/file"),
                       QStringLiteral("tree/.hidden"),
                       QStringLiteral("0444 tree/read-only"),
                       QStringLiteral("0555 tree/a/"),
                       QStringLiteral("tree/a/.dot/"),
                       QStringLiteral("tree/a/.dot/deep"),
                       QStringLiteral("0400 tree/a/x"),
                       QStringLiteral("tree/a/b/c/"),
                       QStringLiteral("tree/a/b/c/leaf")}
        << QStringLiteral("%1/tree") << QStringList{summary(1, 0)} << none;
    QTest::newRow("empty folder") << QStringList{QStringLiteral("empty/")} << QStringLiteral("%1/empty")
                                  << QStringList{summary(1, 0)} << none;
    QTest::newRow("folder with a trailing slash")
        << QStringList{QStringLiteral("tree/"), QStringLiteral("tree/file")} << QStringLiteral("%1/tree/")
        << QStringList{summary(1, 0)} << none;
    QTest::newRow("missing path, trimmed in its box")
        << none << QStringLiteral("  %1/missing\t")
        << QStringList{invalid + QStringLiteral("%1/missing"), summary(0, 1)} << none;
    // The first line removes the file, so the second finds nothing there: one deleted, one error.
    QTest::newRow("path listed twice")
        << QStringList{QStringLiteral("file")} << QStringLiteral("%1/file\n%1/file")
        << QStringList{invalid + QStringLiteral("%1/file"), summary(1, 1)} << none;
    // Quotes are not stripped but taken as part of the path, which therefore names nothing, and
    // the real file stays.
    QTest::newRow("quoted path") << QStringList{QStringLiteral("file")} << QStringLiteral("\"%1/file\"")
                                 << QStringList{invalid + QStringLiteral("\"%1/file\""), summary(0, 1)}
                                 << QStringList{QStringLiteral("file")};
    QTest::newRow("undeletable file")
        << QStringList{QStringLiteral("+i locked")} << QStringLiteral("%1/locked")
        << QStringList{fileFailed + QStringLiteral("%1/locked"), summary(0, 1)}
        << QStringList{QStringLiteral("locked")};
    // Two names differ only in the kind of space. QPlainTextEdit::toPlainText() turns U+00A0 into
    // an ordinary space, so a list read that way would delete "a b" instead.
    QTest::newRow("no-break space names its own path")
        << QStringList{QStringLiteral("a b"), QStringLiteral(u"a\u00A0b")} << QStringLiteral(u"%1/a\u00A0b")
        << QStringList{summary(1, 0)} << QStringList{QStringLiteral("a b")};
    // Shift+Return puts U+2028 in the text rather than starting a new paragraph, and it has to
    // split lines just as "\n" does.
    QTest::newRow("Shift+Return separates two paths")
        << QStringList{QStringLiteral("a"), QStringLiteral("b")} << QStringLiteral(u"%1/a\u2028%1/b")
        << QStringList{summary(2, 0)} << none;
    // The file between the two failures is still deleted, which shows that a failing line does not
    // end the run once "Aceptar" is pressed.
    QTest::newRow("two failures, two boxes")
        << QStringList{QStringLiteral("+i locked"), QStringLiteral("file")}
        << QStringLiteral("%1/locked\n%1/file\n%1/missing")
        << QStringList{fileFailed + QStringLiteral("%1/locked"), invalid + QStringLiteral("%1/missing"),
                       summary(1, 2)}
        << QStringList{QStringLiteral("locked")};
}

void TestDeletionRun::runOverTheList()
{
    QFETCH(QStringList, fixture);
    QFETCH(QString, list);
    QFETCH(QStringList, boxes);
    QFETCH(QStringList, remaining);

    QTemporaryDir scratch;
    QVERIFY(scratch.isValid());
    // Declared after the scratch folder and so destroyed before it: an immutable file would
    // otherwise block the temporary folder's own removal.
    fixture::Immutable locks;
    DQ_BUILD_LOCKED(locks, scratch.path(), fixture + QStringList{QStringLiteral("canary")}, nullptr);
    const QString text = QString(list).replace(QStringLiteral("%1"), scratch.path());

    const QList<ShownDialog> shown = pressBorrar(text);

    for (QString& box : boxes)
        box.replace(QStringLiteral("%1"), scratch.path());
    verifyBoxes(shown, boxes);
    remaining.append(QStringLiteral("canary"));
    remaining.sort();
    QCOMPARE(fixture::entriesUnder(scratch.path()), remaining);
    // The list must be left as typed. The raw text is compared because toPlainText() would hide a
    // changed U+00A0 or U+2028; in raw form paragraphs are parted by U+2029, hence the
    // replacement.
    QCOMPARE(control<QPlainTextEdit>(*m_form, "ACParaBorrar")->document()->toRawText(),
             QString(text).replace(u'\n', QChar::ParagraphSeparator));
}

void TestDeletionRun::undeletableFileKeepsWhatCameBeforeIt()
{
    QTemporaryDir scratch;
    QVERIFY(scratch.isValid());
    fixture::Immutable locks;
    QStringList undeletable;
    const QStringList layout{QStringLiteral("canary"),
                             QStringLiteral("tree/"),
                             QStringLiteral("tree/t1"),
                             QStringLiteral("tree/t2"),
                             QStringLiteral("+i tree/t3"),
                             QStringLiteral("tree/t4"),
                             QStringLiteral("tree/t5"),
                             QStringLiteral("tree/sub/"),
                             QStringLiteral("tree/sub/s1"),
                             QStringLiteral("tree/sub/deeper/"),
                             QStringLiteral("tree/sub/deeper/d1")};
    DQ_BUILD_LOCKED(locks, scratch.path(), layout, &undeletable);
    const QString tree = scratch.filePath(QStringLiteral("tree"));
    // Which of t1..t5 come before t3 depends on the file system's enumeration order.
    QStringList expected = fixture::expectedLeftovers(scratch.path(), tree,
                                                      QSet<QString>(undeletable.begin(), undeletable.end()));
    expected.append(QStringLiteral("canary"));
    expected.sort();
    QVERIFY(expected.contains(QStringLiteral("tree/sub/deeper/")));
    QVERIFY(!expected.contains(QStringLiteral("tree/sub/deeper/d1")));

    const QList<ShownDialog> shown = pressBorrar(tree);

    verifyBoxes(shown, {folderFailed + tree, summary(0, 1)});
    QCOMPARE(fixture::entriesUnder(scratch.path()), expected);
    // No line was deleted, yet what went before the entry that stays is told under the counts.
    QCOMPARE(shown.last().informativeText,
             QStringLiteral("Archivos y carpetas borrados: %1").arg(layout.size() - expected.size()));
}

// The window's list lives in the working folder, which no line of it removes: the box says why.
void TestDeletionRun::theListsFolderIsRefusedWithItsReason()
{
    QVERIFY(fixture::build(m_workDir->path(), {QStringLiteral("keep")}));
    const QList<ShownDialog> shown = pressBorrar(m_workDir->path());
    verifyBoxes(shown, {folderFailed + m_workDir->path(), summary(0, 1)});
    QCOMPARE(shown.first().informativeText,
             QStringLiteral("Motivo: contiene la lista en uso (%1); nunca se borra.").arg(m_workDir->path()));
    QVERIFY(QFileInfo::exists(m_workDir->filePath(QStringLiteral("keep"))));
}

// The list is first, first, last. The second line fails while "last" is still on disk, and the
// summary comes when the folder is empty, giving two deleted and one error.
void TestDeletionRun::eachBoxComesWhenItsLineFails()
{
    QTemporaryDir scratch;
    QVERIFY(scratch.isValid());
    QVERIFY(fixture::build(scratch.path(), {QStringLiteral("first"), QStringLiteral("last")}));
    const QString first = scratch.filePath(QStringLiteral("first"));
    const QString last = scratch.filePath(QStringLiteral("last"));

    // Looks at the disk while each box is up, then lets the answerer press "Aceptar".
    DialogAnswerer answerer;
    QList<QStringList> seenWhileShown;
    QTimer watcher;
    watcher.setInterval(5);
    QObject::connect(&watcher, &QTimer::timeout, &watcher, [&] {
        const auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        // The timer fires every 5 ms, so a box is marked once seen; otherwise the same box would
        // be recorded and answered repeatedly.
        if (box && box->isVisible() && !box->property("dq_seen").toBool()) {
            const_cast<QMessageBox*>(box)->setProperty("dq_seen", true);
            seenWhileShown.append(fixture::entriesUnder(scratch.path()));
            // Answers are given one box at a time, after the disk has been read. With
            // answerAlways() a box could be gone before the look.
            answerer.answer(QStringLiteral("Aceptar"));
        }
    });
    watcher.start();
    const QString text = first + QStringLiteral("\n") + first + QStringLiteral("\n") + last;
    control<QPlainTextEdit>(*m_form, "ACParaBorrar")->setPlainText(text);
    clickBorrarAndWait();

    verifyBoxes(answerer.shown(), {invalid + first, summary(2, 1)});
    QCOMPARE(seenWhileShown.size(), 2);
    QCOMPARE(seenWhileShown[0], QStringList{QStringLiteral("last")}); // the next line waits for "Aceptar"
    QCOMPARE(seenWhileShown[1], QStringList{});
}

// The command line or the daily run holds the list: neither the run nor the preview starts, and a
// box says why.
void TestDeletionRun::listInUseElsewhereIsSaidAndNothingRuns()
{
    QTemporaryDir scratch;
    QVERIFY(fixture::build(scratch.path(), {QStringLiteral("file")}));
    control<QPlainTextEdit>(*m_form, "ACParaBorrar")->setPlainText(scratch.filePath(QStringLiteral("file")));
    // Taken after the window is built and held through both attempts. Unless the state is Held,
    // the refusals below would prove nothing.
    ListLock elsewhere(SharedNames::listFileName());
    QCOMPARE(elsewhere.state(), ListLock::State::Held);

    DialogAnswerer answerer;
    answerer.answerAlways(QStringLiteral("Aceptar"));
    QSignalSpy ended(m_form, &TForm1::deletionRunEnded);
    QSignalSpy previewed(m_form, &TForm1::previewReady);
    control<ColorSpeedButton>(*m_form, "Borrar")->click();
    m_form->findChild<QAction*>(QStringLiteral("VistaPrevia"))->trigger();
    // Counted without waiting: both boxes must have been shown and answered by the time click()
    // and trigger() return.
    QCOMPARE(answerer.shown().size(), 2);
    for (const ShownDialog& box : answerer.shown()) {
        QCOMPARE(box.icon, QMessageBox::Warning);
        QVERIFY2(
            box.text.startsWith(QStringLiteral("La lista está en uso por otra ejecución de Delete Quorlen")),
            qPrintable(box.text));
    }
    QCOMPARE(ended.size(), 0);
    QCOMPARE(previewed.size(), 0);
    QCOMPARE(fixture::entriesUnder(scratch.path()), QStringList{QStringLiteral("file")});

    // Once it is free again, the run goes.
    elsewhere.release();
    // Clearing drops the two refusal boxes. The answer is set again because the run ends only
    // after its summary has been answered.
    answerer.clear();
    answerer.answerAlways(QStringLiteral("Aceptar"));
    clickBorrarAndWait();
    QCOMPARE(fixture::entriesUnder(scratch.path()), QStringList());
}

int main(int argc, char** argv)
{
    // Set before the application object and any window exist. The boxes' expected caption in
    // verifyBoxes() is this same text.
    QApplication::setApplicationName(QStringLiteral("Delete Quorlen"));
    QApplication app(argc, argv);
    TestDeletionRun test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_deletionrun.moc"
