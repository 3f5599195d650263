// The main window: its layout, its two modes, the saved list, the Help menu, the close path and
// the warning of a second start, driven through the real window and real boxes.
#include "cleaner/ColorSpeedButton.h"
#include "cleaner/MainWindow.h"
#include "cleaner/PathChooser.h"
#include "cleaner/WindowRun.h"
#include "common/CacheFolder.h"
#include "common/CloseChannel.h"
#include "core/base/BuildSettings.h"
#include "core/base/TextUtils.h"
#include "tests/support/ChildRole.h"
#include "tests/support/Controls.h"
#include "tests/support/DesktopCapture.h"
#include "tests/support/DialogAnswerer.h"
#include "tests/support/ManualClock.h"
#include "tests/support/WorkingFolder.h"

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFrame>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QProcess>
#include <QScopeGuard>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTextDocument>
#include <QThread>
#include <optional>

namespace {

// Builds the real main window again and again, works it by clicks, keys, drops and direct slot
// calls, and checks the widgets, the bytes of the saved list and the boxes and programs it asked
// for. QTest runs init, one test function with one data row, and cleanup in turn, so each row
// starts in a new working folder, where this relative file name is resolved. Answers to boxes are
// handed to DialogAnswerer before the step that opens the box. Programs and addresses the window
// would open are read back from DesktopCapture. The same executable, started with a role argument,
// plays the updater in a child process instead of running tests.
const QString listFile = QStringLiteral("Delete Quorlen.ini");

// A file that cannot be opened and an empty file both give an empty array, so a comparison with
// expected bytes fails in either case. The file is opened without text mode, so each \r\n arrives
// as it is on disk.
QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Replaces the whole file, without text mode, so \r\n and bytes that are not UTF-8 land exactly as
// given. A folder or file that cannot be written ends the whole test program through qFatal. The
// QFile closes on return, so a window built right afterwards reads the complete content.
void writeFile(const QString& path, const QByteArray& content)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        qFatal("cannot write %s", qPrintable(path));
    file.write(content);
}

// A key typed by a person goes where the keyboard is: an open menu, else the focused control, else
// the active window.
void type(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    // Asked afresh each time, because the answer changes while events run. The popup comes first:
    // while a menu is open the focused control underneath still exists, but keys belong to the
    // menu. An active window that is hidden counts as no holder, which lets the step below pick a
    // visible one.
    const auto keyboardHolder = []() -> QWidget* {
        if (QWidget* popup = QApplication::activePopupWidget())
            return popup;
        if (QWidget* focus = QApplication::focusWidget())
            return focus;
        QWidget* active = QApplication::activeWindow();
        return active && active->isVisible() ? active : nullptr;
    };
    // The offscreen platform has no window manager to give the keyboard back to the window under a
    // box or a menu that has closed (a closed menu even stays the active window); this does what one
    // would.
    if (!keyboardHolder()) {
        // Hidden and minimized windows are passed over, since they could not take a key.
        // Activation is a request that events complete later, hence the waiting check that
        // follows.
        for (QWidget* window : QApplication::topLevelWidgets()) {
            if (window->isVisible() && !window->isMinimized())
                window->activateWindow();
        }
    }
    // On failure this macro returns from the helper and not from the calling test: the failure is
    // recorded, no key is sent, and the caller goes on. The plain return inside it is also why
    // this function has to stay void.
    QTRY_VERIFY2(keyboardHolder(), "nothing takes the keyboard");
    QTest::keyClick(keyboardHolder(), key, modifiers);
}

// Presses Tab until `name` has the keyboard; false when a full round never reaches it.
bool tabTo(const QString& name)
{
    // The focus is looked at before each press, so a control that already has the keyboard costs
    // no Tab. With eight rounds, controls from zero to seven Tabs away are found.
    for (int presses = 0; presses < 8; ++presses) {
        if (QApplication::focusWidget() && QApplication::focusWidget()->objectName() == name)
            return true;
        type(Qt::Key_Tab);
    }
    return false;
}

} // namespace

// The private slots are the tests: QTest finds them by introspection and feeds a slot from the one
// with the same name plus _data. The class is declared in a source file, so the generated .moc has
// to be included at the end of that file. One object serves the whole program run, so state that
// must not pass from test to test is rebuilt in init.
class TestMainWindow : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void layoutAtDesignSize_data();
    void layoutAtDesignSize();
    void layoutFollowsAnchorsWhenEnlarged();
    void cannotShrinkBelowDesignSize();
    void instructionTextFitsItsBox();
    void menuItems_data();
    void menuItems();

    void listRoundTrip_data();
    void listRoundTrip();
    void listStopsAtFirstGap();
    void bytesThatAreNotUtf8ComeBackAsTheyWere();
    void startsInViewModeWithoutCreatingAFile();
    void editModeAndBack();
    void guardarRemovesQuotesAndSaves();
    void guardarKeepsTheListAsTyped_data();
    void guardarKeepsTheListAsTyped();
    void failedSaveShowsErrorBoxAndStaysInViewMode();
    void viewModeListScrollsButCannotBeEdited();
    void countFollowsTheList_data();
    void countFollowsTheList();
    void dropsAddLocalPaths_data();
    void dropsAddLocalPaths();
    void chosenPathsAreAppended_data();
    void chosenPathsAreAppended();

    void firstShowRemovesCacheAndSetsCaption();
    void everyActivationStartsTheUpdater();
    void helpMenuKeys();

    void escapeClosesOnlyWhenWindowHasFocus();
    void answeringNoKeepsEverything();
    void answeringSiClosesUpdaterSavesAndRemovesCache();
    void closeInEditModeSavesEditsAsTyped();
    void failedSaveOnCloseAsksBeforeLosingTheList_data();
    void failedSaveOnCloseAsksBeforeLosingTheList();

    void secondInstanceIsWarned();

    void keyboardOnlyWalk();
    void focusIsAlwaysOnASafeControl_data();
    void focusIsAlwaysOnASafeControl();
    void returnAfterGuardarDeletesNothing();
    void menuBarGivesTheKeyboardBack_data();
    void menuBarGivesTheKeyboardBack();
    void everyControlHasAnAccessibleName();

private:
    // The pause at first show takes no time here; the test of the pause reads what was asked.
    ManualClock m_clock;
    // Optional so that it can be destroyed and built again between tests while the test object
    // lives on.
    std::optional<WorkingFolder> m_workDir;
};

// Runs before each data row as well as before each plain test. When the folder is not valid, the
// failed check here makes QTest skip the test function, so nothing is written elsewhere by
// mistake.
void TestMainWindow::init()
{
    QVERIFY(m_workDir.emplace().isValid());
}

// QTest calls this even when a failed check has left the test early, so a box still on screen does
// not reach the next test. The working folder goes with its list file, which is what lets the next
// window start with an empty list.
void TestMainWindow::cleanup()
{
    DialogAnswerer::closeAllBoxes();
    m_workDir.reset();
    BorrarCacheActualizador();
}

// The numbers fit together in a central area of 886 by 495. The frame leaves 12 on both sides (12
// + 862 + 12 = 886), its bottom at 274 is 12 above the label at 286, and the label's bottom at 446
// is 12 above the buttons at 458. The buttons are 56 apart, with 237 left free at either end.
void TestMainWindow::layoutAtDesignSize_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QRect>("geometry");
    // The list's frame is the design's box; the heading shares its row with the count.
    QTest::newRow("ListFrame") << QStringLiteral("ListFrame") << QRect(12, 27, 862, 247);
    QTest::newRow("RutasABorrar") << QStringLiteral("RutasABorrar") << QRect(12, 286, 862, 160);
    QTest::newRow("Salir") << QStringLiteral("Salir") << QRect(237, 458, 100, 25);
    QTest::newRow("Borrar") << QStringLiteral("Borrar") << QRect(393, 458, 100, 25);
    QTest::newRow("Configuracion") << QStringLiteral("Configuracion") << QRect(549, 458, 100, 25);
    // The same rectangle as Configuracion: the two buttons take each other's place, and
    // editModeAndBack checks that one is hidden while the other is shown.
    QTest::newRow("Guardar") << QStringLiteral("Guardar") << QRect(549, 458, 100, 25);
}

// The window is not shown here, so size and positions have to be right as soon as the constructor
// returns.
void TestMainWindow::layoutAtDesignSize()
{
    QFETCH(QString, name);
    QFETCH(QRect, geometry);
    TForm1 form;
    QCOMPARE(form.centralWidget()->size(), QSize(886, 495));
    // Looked up as a plain QWidget because the rows name a frame, a label and buttons. Inside this
    // function the local name hides the control<T>() helper used by the other tests.
    auto* control = form.findChild<QWidget*>(name);
    QVERIFY(control);
    QCOMPARE(control->geometry(), geometry);
}

// The central area grows by 300 across and 200 down, from 886 by 495 to 1186 by 695. The frame
// takes both (862 + 300, 247 + 200); the label takes the width and moves down 200. Salir stays at
// 237 from the left, Borrar moves by half the growth (393 + 150 = 543) and Configuracion by all of
// it (549 + 300 = 849).
void TestMainWindow::layoutFollowsAnchorsWhenEnlarged()
{
    TForm1 form;
    form.show();
    // From the design's size, whatever the test screen made of it when the window was shown.
    QTRY_COMPARE(form.centralWidget()->width(), form.width());
    // The difference between window and central area is what the menu bar and the like take up.
    // Adding it to the wanted size gives a window whose central area is exactly 1186 by 695,
    // whatever height the menu bar has in the current style and font.
    form.resize(form.size() - form.centralWidget()->size() + QSize(1186, 695));
    QTRY_COMPARE(form.centralWidget()->size(), QSize(1186, 695));
    QCOMPARE(control<QFrame>(form, "ListFrame")->geometry(), QRect(12, 27, 1162, 447));
    QCOMPARE(control<QLabel>(form, "RutasABorrar")->geometry(), QRect(12, 486, 1162, 160));
    QCOMPARE(control<ColorSpeedButton>(form, "Salir")->geometry(), QRect(237, 658, 100, 25));
    QCOMPARE(control<ColorSpeedButton>(form, "Borrar")->geometry(), QRect(543, 658, 100, 25));
    QCOMPARE(control<ColorSpeedButton>(form, "Configuracion")->geometry(), QRect(849, 658, 100, 25));
}

// The request for 300 by 200 must be held back by the minimum size. Larger results pass, because
// the minimum concerns the central area and the window around it may need more room.
void TestMainWindow::cannotShrinkBelowDesignSize()
{
    TForm1 form;
    form.resize(300, 200);
    QVERIFY(form.centralWidget()->width() >= 886);
    QVERIFY(form.centralWidget()->height() >= 495);
}

// The label's font must be the largest whole point size whose wrapped text still fits: the current
// size has to fit, and one point more has to overflow.
void TestMainWindow::instructionTextFitsItsBox()
{
    TForm1 form;
    const QLabel* label = control<QLabel>(form, "RutasABorrar");
    QVERIFY(label->font().italic());
    QCOMPARE(label->text(), TForm1::instructionText());
    QVERIFY(label->text().contains(QStringLiteral("\r\n\r\n* Asegúrate")));
    // Measures the text wrapped to the label's width in a rectangle so tall that height never
    // limits it. The returned width can still exceed the label's, when a single word is wider than
    // the line.
    const auto needed = [&](int points) {
        QFont f = label->font();
        f.setPointSize(points);
        return QFontMetrics(f).boundingRect(QRect(0, 0, label->width(), 100000), Qt::TextWordWrap,
                                            label->text());
    };
    const int points = label->font().pointSize();
    QVERIFY(needed(points).height() <= label->height());
    // Overflow in either direction counts: at the next size the text may need another line, or a
    // long word may no longer fit the width.
    QVERIFY(needed(points + 1).height() > label->height() || needed(points + 1).width() > label->width());
}

// Names are looked up as object names and must match the window's spelling, MenuGurdar included.
// Captions are written without the mnemonic marker, which the test strips. The items with visible
// set to false are the three that belong to edit mode, and IrAAyuda.
void TestMainWindow::menuItems_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QKeySequence>("shortcut");
    QTest::addColumn<bool>("visible");
    QTest::newRow("MenuConfi") << QStringLiteral("MenuConfi") << QStringLiteral("Configuración")
                               << QKeySequence() << true;
    QTest::newRow("MenuGurdar") << QStringLiteral("MenuGurdar") << QStringLiteral("Guardar") << QKeySequence()
                                << false;
    QTest::newRow("AddFolderItem") << QStringLiteral("AddFolderItem") << QStringLiteral("Añadir carpeta…")
                                   << QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_O) << false;
    QTest::newRow("AddFilesItem") << QStringLiteral("AddFilesItem") << QStringLiteral("Añadir archivo…")
                                  << QKeySequence(Qt::CTRL | Qt::Key_O) << false;
    QTest::newRow("SalirAPP") << QStringLiteral("SalirAPP") << QStringLiteral("Salir") << QKeySequence()
                              << true;
    // Hidden, yet it has a key: Qt does not trigger the shortcut of an invisible action, and
    // helpMenuKeys presses F5 to see that nothing opens.
    QTest::newRow("IrAAyuda") << QStringLiteral("IrAAyuda") << QStringLiteral("Ayuda")
                              << QKeySequence(Qt::Key_F5) << false;
    QTest::newRow("BuscarActualizacion")
        << QStringLiteral("BuscarActualizacion") << QStringLiteral("Buscar actualización")
        << QKeySequence(Qt::Key_F2) << true;
    QTest::newRow("ComprobarSHA256") << QStringLiteral("ComprobarSHA256")
                                     << QStringLiteral("Ver análisis viral") << QKeySequence(Qt::Key_F3)
                                     << true;
    QTest::newRow("ReportarProblema")
        << QStringLiteral("ReportarProblema") << QStringLiteral("Reportar problema")
        << QKeySequence(Qt::Key_F4) << true;
    // Three full stops after a space here, but the single character "…" in the two items that add
    // paths. The comparison is exact, so the two forms are not interchangeable.
    QTest::newRow("Acercade") << QStringLiteral("Acercade") << QStringLiteral("Acerca de ...")
                              << QKeySequence(Qt::Key_F1) << true;
}

void TestMainWindow::menuItems()
{
    QFETCH(QString, name);
    QFETCH(QString, caption);
    QFETCH(QKeySequence, shortcut);
    QFETCH(bool, visible);
    TForm1 form;
    auto* action = form.findChild<QAction*>(name);
    QVERIFY(action);
    // What is shown: the mnemonic's marker only underlines a letter.
    QCOMPARE(QString(action->text()).remove(u'&'), caption);
    QCOMPARE(action->shortcut(), shortcut);
    // For an action this is its own flag and does not depend on the window being on screen, so the
    // test needs no show().
    QCOMPARE(action->isVisible(), visible);
    QCOMPARE(control<QMenu>(form, "MenuPrincipal")->title().remove(u'&'), QStringLiteral("Archivo"));
    QCOMPARE(control<QMenu>(form, "Ayuda")->title().remove(u'&'), QStringLiteral("Ayuda"));
}

// "typed" goes into the first window's box and "loaded" is what a second window reads back from
// the file. Differences between the two arise on loading: guardarKeepsTheListAsTyped finds the
// outer blanks still in the file.
void TestMainWindow::listRoundTrip_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QStringList>("loaded");
    QTest::newRow("three lines") << QStringLiteral("/a\n/b\n/c")
                                 << QStringList{QStringLiteral("/a"), QStringLiteral("/b"),
                                                QStringLiteral("/c")};
    QTest::newRow("blanks come back trimmed")
        << QStringLiteral("  /a \t") << QStringList{QStringLiteral("/a")};
    QTest::newRow("= kept whole") << QStringLiteral("/x=y=z") << QStringList{QStringLiteral("/x=y=z")};
    QTest::newRow("single quote pair dropped")
        << QStringLiteral("'/a b'") << QStringList{QStringLiteral("/a b")};
    QTest::newRow("single quote at one end kept")
        << QStringLiteral("'/a") << QStringList{QStringLiteral("'/a")};
    // An empty line is written as "Line1=" with nothing after it, which is not a gap in the
    // numbering. So /b, stored as Line2, is still read; compare listStopsAtFirstGap, where the key
    // itself is absent.
    QTest::newRow("empty middle line kept")
        << QStringLiteral("/a\n\n/b") << QStringList{QStringLiteral("/a"), QString(), QStringLiteral("/b")};
    // The box holds two paragraphs here, the second one empty. It is the end of the first line and
    // not a line of its own, so one entry comes back.
    QTest::newRow("final line break is not a line")
        << QStringLiteral("/a\n") << QStringList{QStringLiteral("/a")};
    QTest::newRow("empty list") << QString() << QStringList();
    // The box must not rewrite what was typed: a no-break space names another path than a space.
    QTest::newRow("no-break space kept")
        << QStringLiteral(u"/tmp/a\u00A0b") << QStringList{QStringLiteral(u"/tmp/a\u00A0b")};
    // The tab and the wide space stand inside the path. Trimming works on the ends, so these must
    // survive, unlike the blanks in the second row.
    QTest::newRow("other spaces and control characters kept")
        << QStringLiteral(u"/a\u2003b\u0001c\td") << QStringList{QStringLiteral(u"/a\u2003b\u0001c\td")};
    // U+2028 breaks a line inside one paragraph of the box. It is saved as two numbered entries,
    // so the second window has two ordinary paragraphs.
    QTest::newRow("Shift+Return separator ends a line")
        << QStringLiteral(u"/a\u2028/b") << QStringList{QStringLiteral("/a"), QStringLiteral("/b")};
}

// The inner block destroys the first window before the second is built, so the file is the one
// thing that can carry the list across.
void TestMainWindow::listRoundTrip()
{
    QFETCH(QString, typed);
    QFETCH(QStringList, loaded);
    {
        TForm1 form;
        control<QPlainTextEdit>(form, "ACParaBorrar")->setPlainText(typed);
        form.GuardarLista(listFile);
    }
    // Building the window is enough to load the list; it is not shown. The raw text is compared
    // because toPlainText() turns a no-break space into an ordinary one and would hide the very
    // difference some rows are about.
    TForm1 again;
    QCOMPARE(textLines(control<QPlainTextEdit>(again, "ACParaBorrar")->document()->toRawText()), loaded);
}

// Line2 is missing, so reading ends after Line1 and /d does not appear in the box. Saving then
// drops the stale Line3 as well, while the foreign [Other] section before it stays byte for byte.
void TestMainWindow::listStopsAtFirstGap()
{
    writeFile(listFile, "[Other]\r\nk=v\r\n\r\n[MemoSection]\r\nLine0=/a\r\nLine1=/b\r\nLine3=/d\r\n");
    TForm1 form;
    QCOMPARE(control<QPlainTextEdit>(form, "ACParaBorrar")->toPlainText(), QStringLiteral("/a\n/b"));
    form.GuardarLista(listFile);
    QCOMPARE(readFile(listFile),
             QByteArray("[Other]\r\nk=v\r\n\r\n[MemoSection]\r\nLine0=/a\r\nLine1=/b\r\n"));
}

// A list saved in Latin-1 names Latin-1 files: the box keeps each byte it cannot decode, and saving
// through the box, edits included, writes it back, never U+FFFD's bytes.
void TestMainWindow::bytesThatAreNotUtf8ComeBackAsTheyWere()
{
    // Line0 holds a byte that cannot be decoded and Line1 the valid UTF-8 bytes of U+FFFD itself.
    // A reader that replaced bad bytes by U+FFFD would make these two paths equal, so both are
    // needed here.
    const QByteArray list("[MemoSection]\r\nLine0=/tmp/a\xff\r\nLine1=/tmp/a\xef\xbf\xbd\r\n"
                          "Line2=/tmp/\xe9t\xe9 \"x\"\r\nLine3=/tmp/\xed\xa0\x80\r\n");
    writeFile(listFile, list);
    TForm1 form;
    form.show();
    QVERIFY(QTest::qWaitForWindowActive(&form));
    form.ConfiguracionClick();
    auto* box = control<QPlainTextEdit>(form, "ACParaBorrar");
    // Entering edit mode has put the caret at the end of the list, so Return opens a fifth line
    // after Line3 and the typed path becomes Line4.
    QTest::keyClick(box, Qt::Key_Return);
    QTest::keyClicks(box, QStringLiteral("/tmp/nueva"));
    form.GuardarClick();
    // Two things differ from the input: Guardar has removed the quotes around x in Line2, and
    // Line4 is new. The other bytes come back unchanged.
    QCOMPARE(readFile(listFile),
             QByteArray("[MemoSection]\r\nLine0=/tmp/a\xff\r\nLine1=/tmp/a\xef\xbf\xbd\r\n"
                        "Line2=/tmp/\xe9t\xe9 x\r\nLine3=/tmp/\xed\xa0\x80\r\n"
                        "Line4=/tmp/nueva\r\n"));
}

// The working folder is empty, so this is the first start. The buttons are asked with isHidden(),
// since isVisible() is false for each child of a window that has not been shown. Building the
// window must not create the list file.
void TestMainWindow::startsInViewModeWithoutCreatingAFile()
{
    TForm1 form;
    QVERIFY(control<QPlainTextEdit>(form, "ACParaBorrar")->toPlainText().isEmpty());
    QVERIFY(control<QPlainTextEdit>(form, "ACParaBorrar")->isReadOnly());
    QVERIFY(control<QPlainTextEdit>(form, "ACParaBorrar")->isEnabled()); // so that it scrolls
    QVERIFY(!control<ColorSpeedButton>(form, "Configuracion")->isHidden());
    QVERIFY(control<ColorSpeedButton>(form, "Guardar")->isHidden());
    QVERIFY(control<ColorSpeedButton>(form, "Borrar")->isEnabled());
    QVERIFY(!QFile::exists(listFile));
}

// Goes into edit mode and back, and checks buttons, menu items and list together, because each
// switch has to move all of them. The window is shown and active, since focus and isVisible() mean
// nothing otherwise.
void TestMainWindow::editModeAndBack()
{
    TForm1 form;
    control<QPlainTextEdit>(form, "ACParaBorrar")->setPlainText(QStringLiteral("/a\n/bc"));
    form.show();
    QVERIFY(QTest::qWaitForWindowActive(&form));

    form.ConfiguracionClick();
    QVERIFY(control<ColorSpeedButton>(form, "Configuracion")->isHidden());
    QVERIFY(!control<ColorSpeedButton>(form, "Guardar")->isHidden());
    QVERIFY(!control<QPlainTextEdit>(form, "ACParaBorrar")->isReadOnly());
    QVERIFY(control<QPlainTextEdit>(form, "ACParaBorrar")->isEnabled());
    QVERIFY(!control<ColorSpeedButton>(form, "Borrar")->isEnabled());
    QVERIFY(!control<QAction>(form, "MenuConfi")->isVisible());
    QVERIFY(control<QAction>(form, "MenuGurdar")->isVisible());
    // The text "/a\n/bc" has 2 + 1 + 3 = 6 characters, so position 6 is its end. setPlainText()
    // leaves the caret at 0, which means that entering edit mode moved it.
    QCOMPARE(control<QPlainTextEdit>(form, "ACParaBorrar")->textCursor().position(), 6);
    QTRY_VERIFY(control<QPlainTextEdit>(form, "ACParaBorrar")->hasFocus());
    // Edit mode says so, and its frame and background are not view mode's.
    QVERIFY(control<QLabel>(form, "EditingList")->isVisible());
    QVERIFY(control<ColorSpeedButton>(form, "AddFolder")->isVisible());
    QVERIFY(control<ColorSpeedButton>(form, "AddFiles")->isVisible());
    // The picture has to be taken now: the colours of edit mode are gone after GuardarClick, and
    // the comparison below needs both.
    const QImage editing = form.grab().toImage();
    const auto* frame = control<QFrame>(form, "ListFrame");
    // Two sample points 12 below the frame's top: one on its left edge, for the border, and one
    // halfway across, for the background. Both are mapped to the window because the grabbed
    // picture covers the whole window.
    const QPoint border = frame->mapTo(&form, QPoint(0, 12));
    const QPoint inside = frame->mapTo(&form, QPoint(frame->width() / 2, 12));

    form.GuardarClick();
    QVERIFY(!control<ColorSpeedButton>(form, "Configuracion")->isHidden());
    QVERIFY(control<ColorSpeedButton>(form, "Guardar")->isHidden());
    QVERIFY(control<QPlainTextEdit>(form, "ACParaBorrar")->isReadOnly());
    QVERIFY(control<ColorSpeedButton>(form, "Borrar")->isEnabled());
    QVERIFY(control<QAction>(form, "MenuConfi")->isVisible());
    QVERIFY(!control<QAction>(form, "MenuGurdar")->isVisible());
    QVERIFY(!control<QLabel>(form, "EditingList")->isVisible());
    QVERIFY(!control<ColorSpeedButton>(form, "AddFolder")->isVisible());
    const QImage viewing = form.grab().toImage();
    // The points are in logical units but the picture is in device pixels. At a ratio of 2, a
    // point at x = 12 is read from pixel column 24.
    const qreal ratio = viewing.devicePixelRatio();
    QVERIFY(editing.pixelColor(border * ratio) != viewing.pixelColor(border * ratio));
    QVERIFY2(editing.pixelColor(inside * ratio) != viewing.pixelColor(inside * ratio),
             qPrintable(editing.pixelColor(inside * ratio).name()));
}

// Double quotes go wherever they stand, around a path or inside one, while the blank and the
// no-break space stay. The box and the file are both checked, as they must agree after saving.
void TestMainWindow::guardarRemovesQuotesAndSaves()
{
    TForm1 form;
    form.ConfiguracionClick();
    control<QPlainTextEdit>(form, "ACParaBorrar")
        ->setPlainText(QStringLiteral(u"\"/tmp/a b\"\n/x\"y\n/n\u00A0b"));
    control<ColorSpeedButton>(form, "Guardar")->click();
    QCOMPARE(control<QPlainTextEdit>(form, "ACParaBorrar")->document()->toRawText(),
             QStringLiteral(u"/tmp/a b\u2029/xy\u2029/n\u00A0b"));
    // The literal is split before the b on purpose: b is a hexadecimal digit, so "\xA0b" would be
    // read as one escape instead of the byte A0 and a letter.
    QCOMPARE(readFile(listFile), QByteArray("[MemoSection]\r\nLine0=/tmp/a b\r\nLine1=/xy\r\nLine2=/n\xC2\xA0"
                                            "b\r\n"));
}

// The test adds one more quote at the end of "typed" before saving, so each row has at least one
// quote to lose, and "kept" and "saved" are what remains without it.
void TestMainWindow::guardarKeepsTheListAsTyped_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("kept"); // the box's raw text afterwards: U+2029 ends a paragraph
    QTest::addColumn<QByteArray>("saved");
    // Three cases in one list: "/a" b becomes /a b, a line of two quotes becomes an empty line
    // that is still saved as Line1, and /c"d" becomes /cd.
    QTest::newRow("quotes at both ends, alone on a line and inside")
        << QStringLiteral(u"\"/a\" b\n\"\"\n/c\"d\"") << QStringLiteral(u"/a b\u2029\u2029/cd")
        << QByteArray("[MemoSection]\r\nLine0=/a b\r\nLine1=\r\nLine2=/cd\r\n");
    // Outer blanks are saved as they stand. The U+2028 remains one character in the box but
    // separates Line2 from Line3 in the file, and the empty paragraph at the end gets no entry.
    QTest::newRow("no quote: the text as it stands")
        << QStringLiteral(u" /a\u00A0b \n\n/c\u2028/d\n")
        << QStringLiteral(u" /a\u00A0b \u2029\u2029/c\u2028/d\u2029")
        << QByteArray("[MemoSection]\r\nLine0= /a\xC2\xA0"
                      "b \r\nLine1=\r\nLine2=/c\r\nLine3=/d\r\n");
    // The box keeps a byte that is not UTF-8 as one character whose low eight bits are that byte:
    // 0xDCE9 is written as E9. Removing the quote beside it must not disturb it.
    QTest::newRow("a kept byte beside a quote")
        << QStringLiteral("/caf") + QChar(0xDCE9) + u'"' << QStringLiteral("/caf") + QChar(0xDCE9)
        << QByteArray("[MemoSection]\r\nLine0=/caf\xE9\r\n");
    // Without their quotes the two lines are two empty paragraphs. The last one is only the end of
    // the line before it, so the file gets Line0 and nothing more.
    QTest::newRow("only quotes: one empty line")
        << QStringLiteral("\"\n\"") << QStringLiteral(u"\u2029") << QByteArray("[MemoSection]\r\nLine0=\r\n");
}

// What the box shows after "Guardar" is what was saved, and it starts afresh: the caret at the top
// and no edit left to undo, so that nothing undone later brings back a removed quote.
void TestMainWindow::guardarKeepsTheListAsTyped()
{
    QFETCH(QString, typed);
    QFETCH(QString, kept);
    QFETCH(QByteArray, saved);
    TForm1 form;
    form.show();
    QVERIFY(QTest::qWaitForWindowActive(&form));
    form.ConfiguracionClick();
    auto* box = control<QPlainTextEdit>(form, "ACParaBorrar");
    // setPlainText() also clears the undo history, so the single quote typed below is the one edit
    // that can be undone. The check after it proves there is something for Guardar to discard.
    box->setPlainText(typed);
    box->moveCursor(QTextCursor::End);
    QTest::keyClick(box, Qt::Key_QuoteDbl); // one edit to undo, gone with its quote
    QVERIFY(box->document()->isUndoAvailable());
    form.GuardarClick();
    QCOMPARE(box->document()->toRawText(), kept);
    QCOMPARE(readFile(listFile), saved);
    QCOMPARE(box->textCursor().position(), 0);
    QVERIFY(!box->document()->isUndoAvailable());
    // Going back into edit mode must not add an undo step either, or the first Ctrl+Z would change
    // the list without the user having typed.
    form.ConfiguracionClick();
    QVERIFY(!box->document()->isUndoAvailable());
}

// A save that fails still strips the quotes and still returns to view mode; the box on screen is
// what tells the user. The list stays in the window, so it can be saved again.
void TestMainWindow::failedSaveShowsErrorBoxAndStaysInViewMode()
{
    TForm1 form;
    // Made after the window is built, so the loading in the constructor has met no such folder and
    // the one box counted below comes from saving.
    QVERIFY(QDir().mkdir(listFile)); // a folder where the file belongs cannot be read or replaced
    DialogAnswerer answerer;
    // Queued before GuardarClick, which comes back only once its modal box has been answered.
    answerer.answer(QStringLiteral("Aceptar"));
    form.ConfiguracionClick();
    control<QPlainTextEdit>(form, "ACParaBorrar")->setPlainText(QStringLiteral("\"/a\""));
    form.GuardarClick();
    QCOMPARE(answerer.shown().size(), 1);
    QCOMPARE(answerer.shown().first().caption, QStringLiteral("Delete Quorlen"));
    QCOMPARE(answerer.shown().first().icon, QMessageBox::Critical);
    QVERIFY(answerer.shown().first().text.contains(listFile));
    QVERIFY(control<QPlainTextEdit>(form, "ACParaBorrar")->isReadOnly());
    QCOMPARE(control<QPlainTextEdit>(form, "ACParaBorrar")->toPlainText(), QStringLiteral("/a"));
}

// In view mode the list cannot be changed but can be read whole: the wheel scrolls it, and the
// count beside the heading says how long it is.
void TestMainWindow::viewModeListScrollsButCannotBeEdited()
{
    // Sixty lines are far more than the frame's height can show, which gives the scroll bar a
    // range. The check on maximum() makes sure of that before the wheel is turned.
    QStringList lines;
    for (int i = 0; i < 60; ++i)
        lines.append(QStringLiteral("/tmp/ruta-%1").arg(i));
    TForm1 form;
    auto* list = control<QPlainTextEdit>(form, "ACParaBorrar");
    list->setPlainText(lines.join(u'\n'));
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    QTRY_COMPARE(control<QLabel>(form, "PathCount")->text(), QStringLiteral("60 rutas"));

    QScrollBar* bar = list->verticalScrollBar();
    QVERIFY(bar->maximum() > 0);
    QCOMPARE(bar->value(), 0);
    const QPoint middle = list->viewport()->rect().center();
    // One notch of an ordinary mouse wheel, turned towards the user: -120 in the angle delta, with
    // no pixel delta. It goes to the viewport, since that is the widget of a scroll area that
    // receives wheel events.
    QWheelEvent wheel(middle, list->viewport()->mapToGlobal(middle), QPoint(), QPoint(0, -120), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(list->viewport(), &wheel);
    QVERIFY(bar->value() > 0);

    // A letter, Backspace and Return each try to change the text in their own way: insert, delete
    // and split. The whole text is compared afterwards.
    list->setFocus();
    QTest::keyClicks(list, QStringLiteral("x"));
    QTest::keyClick(list, Qt::Key_Backspace);
    QTest::keyClick(list, Qt::Key_Return);
    QCOMPARE(list->toPlainText(), lines.join(u'\n'));
    // It still selects and copies.
    QTest::keyClick(list, Qt::Key_A, Qt::ControlModifier);
    // characterCount() includes the separator that ends the last paragraph, which a selection
    // cannot contain, hence the minus one.
    QCOMPARE(list->textCursor().selectedText().size(), list->document()->characterCount() - 1);
}

// "list" is set as a whole, and "typed" is then entered key by key at its end, where "\n" stands
// for Return and "\b" for Backspace. An empty "typed" leaves the window in view mode.
void TestMainWindow::countFollowsTheList_data()
{
    QTest::addColumn<QString>("list");
    QTest::addColumn<QString>("typed"); // at the end, in edit mode
    QTest::addColumn<QString>("count");
    QTest::newRow("empty") << QString() << QString() << QStringLiteral("0 rutas");
    QTest::newRow("one path") << QStringLiteral("/a") << QString() << QStringLiteral("1 ruta");
    // Blank lines name nothing a run would take.
    QTest::newRow("blank lines left out")
        << QStringLiteral("/a\n\n  \t\n/b\n") << QString() << QStringLiteral("2 rutas");
    QTest::newRow("a line typed") << QStringLiteral("/a") << QStringLiteral("\n/b")
                                  << QStringLiteral("2 rutas");
    // Two Backspaces remove "b" and "/", leaving an empty second line. The line is still there,
    // but it is no longer counted, and the noun changes to the singular.
    QTest::newRow("a line emptied") << QStringLiteral("/a\n/b") << QStringLiteral("\b\b")
                                    << QStringLiteral("1 ruta");
    // 12345 copies of "/a" and a line break give 12345 paths and a last empty paragraph that does
    // not count. Thousands are grouped with a full stop, as Spanish does.
    QTest::newRow("tens of thousands")
        << QStringLiteral("/a\n").repeated(12345) << QString() << QStringLiteral("12.345 rutas");
}

void TestMainWindow::countFollowsTheList()
{
    QFETCH(QString, list);
    QFETCH(QString, typed);
    QFETCH(QString, count);
    TForm1 form;
    control<QPlainTextEdit>(form, "ACParaBorrar")->setPlainText(list);
    form.show();
    QVERIFY(QTest::qWaitForWindowActive(&form));
    if (!typed.isEmpty()) {
        form.ConfiguracionClick();
        // Real keys are used so that the count is seen to follow each edit, and not just a text
        // replaced in one go. Entering edit mode has already put the caret at the end.
        for (const QChar c : typed) {
            if (c == u'\b')
                QTest::keyClick(control<QPlainTextEdit>(form, "ACParaBorrar"), Qt::Key_Backspace);
            else if (c == u'\n')
                QTest::keyClick(control<QPlainTextEdit>(form, "ACParaBorrar"), Qt::Key_Return);
            else
                QTest::keyClicks(control<QPlainTextEdit>(form, "ACParaBorrar"), QString(c));
        }
    }
    QTRY_COMPARE(control<QLabel>(form, "PathCount")->text(), count);
    // The count has the room its text needs, beside the heading.
    const auto* shown = control<QLabel>(form, "PathCount");
    QVERIFY(shown->width() >= shown->sizeHint().width());
    // right() is the last column that belongs to the heading, so "less than" means that the two
    // labels do not overlap by even one pixel.
    QVERIFY(control<QLabel>(form, "APPs")->geometry().right() < shown->x());
}

// Rows are built before the test makes its scratch folder, so paths carry "%1" and the test fills
// it in, both in the addresses and in the expected list.
void TestMainWindow::dropsAddLocalPaths_data()
{
    QTest::addColumn<bool>("editing");
    QTest::addColumn<QList<QUrl>>("urls");
    QTest::addColumn<QString>("listAfter"); // %1 the scratch folder
    QTest::addColumn<QString>("refusal");   // the start of the box's text; empty: no box

    const QList<QUrl> twoFoldersAndAFile{QUrl::fromLocalFile(QStringLiteral("%1/carpeta uno")),
                                         QUrl::fromLocalFile(QStringLiteral("%1/carpeta-dos")),
                                         QUrl::fromLocalFile(QStringLiteral("%1/archivo.txt"))};
    QTest::newRow("two folders and a file")
        << true << twoFoldersAndAFile << QStringLiteral("/ya\n%1/carpeta uno\n%1/carpeta-dos\n%1/archivo.txt")
        << QString();
    // One address that is not local refuses the whole drop: "carpeta uno" would be acceptable
    // alone, yet the list stays as it was.
    QTest::newRow("a web address among them")
        << true
        << QList<QUrl>{QUrl::fromLocalFile(QStringLiteral("%1/carpeta uno")),
                       QUrl(QStringLiteral("https://example.org/archivo"))}
        << QStringLiteral("/ya")
        << QStringLiteral("Solo se pueden añadir Carpetas y Archivos de este equipo");
    QTest::newRow("a remote share") << true << QList<QUrl>{QUrl(QStringLiteral("smb://servidor/compartida"))}
                                    << QStringLiteral("/ya")
                                    << QStringLiteral(
                                           "Solo se pueden añadir Carpetas y Archivos de este equipo");
    // The list holds one path per line, so this single name would turn into two other paths. It is
    // refused instead of being split.
    QTest::newRow("a name with a line break")
        << true << QList<QUrl>{QUrl::fromLocalFile(QStringLiteral("%1/dos\nlíneas"))} << QStringLiteral("/ya")
        << QStringLiteral("Una de las rutas contiene un salto de línea");
    // Outside edit mode the drop is ignored without a box, in contrast to the refusals above,
    // which explain themselves.
    QTest::newRow("in view mode") << false << twoFoldersAndAFile << QStringLiteral("/ya") << QString();
}

// A file manager's drop, as Qt hands it to the list.
void TestMainWindow::dropsAddLocalPaths()
{
    QFETCH(bool, editing);
    QFETCH(QList<QUrl>, urls);
    QFETCH(QString, listAfter);
    QFETCH(QString, refusal);
    QTemporaryDir scratch;
    QList<QUrl> dropped;
    // The folder is put in after toLocalFile() has given back the plain path. In the address
    // itself the percent sign is encoded, so "%1" would not be found there. Addresses that are not
    // local pass through untouched.
    for (const QUrl& url : urls)
        dropped.append(url.isLocalFile() ? QUrl::fromLocalFile(url.toLocalFile().arg(scratch.path())) : url);
    DialogAnswerer answerer;
    answerer.answerAlways(QStringLiteral("Aceptar"));
    TForm1 form;
    auto* list = control<QPlainTextEdit>(form, "ACParaBorrar");
    list->setPlainText(QStringLiteral("/ya"));
    form.show();
    QVERIFY(QTest::qWaitForWindowActive(&form));
    if (editing)
        form.ConfiguracionClick();

    QMimeData data;
    data.setUrls(dropped);
    const QPoint at = list->viewport()->rect().center();
    QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(list->viewport(), &enter);
    // Entering is accepted whenever the list is being edited, even for addresses that are refused
    // later: the refusal, with its box, belongs to the drop.
    QCOMPARE(enter.isAccepted(), editing);
    // Sent in view mode too, although the entry was not accepted there, so that the list is seen
    // to withstand the drop itself.
    QDropEvent drop(QPointF(at), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(list->viewport(), &drop);
    // The box may open after sendEvent() has returned, so it is waited for. Without this wait the
    // list could be compared before the refusal has happened.
    if (!refusal.isEmpty())
        QTRY_COMPARE(answerer.shown().size(), 1);
    QTRY_COMPARE(list->toPlainText(), listAfter.arg(scratch.path()));
    // The drop's own text never lands in the list, whatever happened to the paths.
    QTest::qWait(0);
    QCOMPARE(list->toPlainText(), listAfter.arg(scratch.path()));
    if (refusal.isEmpty()) {
        QVERIFY(answerer.shown().isEmpty());
    } else {
        QVERIFY2(answerer.shown().first().text.startsWith(refusal),
                 qPrintable(answerer.shown().first().text));
        QCOMPARE(answerer.shown().first().icon, QMessageBox::Warning);
    }
}

// "how" is either the object name of a button or a key sequence, and the test tells the two apart.
// ChosenKind travels as an int and is cast back in the comparison.
void TestMainWindow::chosenPathsAreAppended_data()
{
    QTest::addColumn<QString>("list");
    QTest::addColumn<QString>("how"); // a button's name, or a shortcut
    QTest::addColumn<QStringList>("chosen");
    QTest::addColumn<QString>("listAfter");
    QTest::addColumn<int>("asked"); // ChosenKind
    const int folder = int(ChosenKind::Folder);
    const int files = int(ChosenKind::Files);
    QTest::newRow("a folder, by its button") << QStringLiteral("/a") << QStringLiteral("AddFolder")
                                             << QStringList{QStringLiteral("/home/u/Descargas")}
                                             << QStringLiteral("/a\n/home/u/Descargas") << folder;
    // The list already ends with a line break. The first chosen path fills that empty last line,
    // so no blank line appears between /a and the new paths.
    QTest::newRow("two files, by their button")
        << QStringLiteral("/a\n") << QStringLiteral("AddFiles")
        << QStringList{QStringLiteral("/home/u/uno.log"), QStringLiteral("/home/u/dos.log")}
        << QStringLiteral("/a\n/home/u/uno.log\n/home/u/dos.log") << files;
    QTest::newRow("into an empty list, by Ctrl+Shift+O")
        << QString() << QStringLiteral("Ctrl+Shift+O") << QStringList{QStringLiteral("/srv/cache")}
        << QStringLiteral("/srv/cache") << folder;
    QTest::newRow("a file, by Ctrl+O")
        << QStringLiteral("/a") << QStringLiteral("Ctrl+O") << QStringList{QStringLiteral("/tmp/f")}
        << QStringLiteral("/a\n/tmp/f") << files;
    QTest::newRow("a folder, by its mnemonic")
        << QStringLiteral("/a") << QStringLiteral("Alt+C") << QStringList{QStringLiteral("/var/tmp/x")}
        << QStringLiteral("/a\n/var/tmp/x") << folder;
    // No path chosen means no change, but the question must still have been asked once, with the
    // right kind.
    QTest::newRow("cancelled") << QStringLiteral("/a") << QStringLiteral("AddFiles") << QStringList()
                               << QStringLiteral("/a") << files;
}

// The file dialog is answered in its place: a native or portal dialog cannot be driven here.
void TestMainWindow::chosenPathsAreAppended()
{
    QFETCH(QString, list);
    QFETCH(QString, how);
    QFETCH(QStringList, chosen);
    QFETCH(QString, listAfter);
    QFETCH(int, asked);
    QList<ChosenKind> asks;
    // Stands in for the file dialog: it notes which kind was asked for and returns the row's
    // paths. It holds references to two locals of this function, so it must not stay installed
    // after the function ends.
    setPathAnswer([&](ChosenKind kind) {
        asks.append(kind);
        return chosen;
    });
    // Runs on each way out, including a failed check. It is declared after the list of asks and
    // before the window, so the window is destroyed first, then the answer is removed, and the
    // list it refers to goes last.
    const auto giveBack = qScopeGuard([] { setPathAnswer({}); });
    TForm1 form;
    auto* box = control<QPlainTextEdit>(form, "ACParaBorrar");
    box->setPlainText(list);
    form.show();
    QVERIFY(QTest::qWaitForWindowActive(&form));
    form.ConfiguracionClick();
    // The plus sign decides: "AddFolder" begins with A and has none, so the button is clicked.
    // "Alt+C" also begins with A but is a key sequence.
    if (how.startsWith(u'A') && !how.contains(u'+'))
        form.findChild<ColorSpeedButton*>(how)->click();
    else
        QTest::keySequence(box, QKeySequence(how));
    QTRY_COMPARE(asks, QList<ChosenKind>{ChosenKind(asked)});
    QCOMPARE(box->toPlainText(), listAfter);
    QTRY_VERIFY(box->hasFocus());

    // Outside edit mode there is nothing to add to.
    form.GuardarClick();
    // Rows that used a button have no keys of their own, so Ctrl+O is pressed for them. The number
    // of asks must stay at one.
    QTest::keySequence(&form, QKeySequence(how.contains(u'+') ? how : QStringLiteral("Ctrl+O")));
    QCOMPARE(asks.size(), 1);
}

// Compares the window before and after its first show: a plain caption and a cache folder before,
// the caption with the version and no folder after.
void TestMainWindow::firstShowRemovesCacheAndSetsCaption()
{
    // A folder inside the cache folder means it is not empty, so removing it has to take its
    // contents along.
    QVERIFY(QDir().mkpath(cacheFolderPath() + QStringLiteral("/Default")));
    DesktopCapture capture;
    TForm1 form;
    QCOMPARE(form.windowTitle(), QStringLiteral("Delete Quorlen"));
    // The clock belongs to the test object and has added up the pauses of earlier tests, so the
    // difference is what counts. It is read right after show(), so the pause has to be asked for
    // within that call.
    const auto pausedBefore = m_clock.paused();
    form.show();
    QCOMPARE(m_clock.paused() - pausedBefore, std::chrono::milliseconds(1000));
    QCOMPARE(form.windowTitle(), QStringLiteral("Delete Quorlen v" DQ_FILE_VERSION));
    QVERIFY(!QFileInfo::exists(cacheFolderPath()));
}

// The updater is started when the window becomes active, not just once per program run: 1 start
// after the first activation, still 1 when another window takes over, 2 when this one comes back.
void TestMainWindow::everyActivationStartsTheUpdater()
{
    DesktopCapture capture;
    TForm1 form;
    // A second window of the program to take the activation away; without it the main window could
    // not be activated a second time.
    QWidget other;
    form.show();
    QVERIFY(QTest::qWaitForWindowActive(&form));
    QTRY_COMPARE(capture.startedPrograms.size(), 1);
    const StartedProgram started = capture.startedPrograms.first();
    QCOMPARE(started.program,
             QCoreApplication::applicationDirPath() + QStringLiteral("/DeleteQuorlenUpdate"));
    QVERIFY(started.arguments.isEmpty());

    other.show();
    other.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&other));
    QCOMPARE(capture.startedPrograms.size(), 1);
    form.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&form));
    QTRY_COMPARE(capture.startedPrograms.size(), 2);
}

void TestMainWindow::helpMenuKeys()
{
    DesktopCapture capture;
    TForm1 form;
    form.show();
    QVERIFY(QTest::qWaitForWindowActive(&form));
    // The activation itself starts the updater. That start is waited for and then forgotten, so
    // the numbers below come from the keys alone.
    QTRY_COMPARE(capture.startedPrograms.size(), 1);
    capture.clear();

    // Pressed twice, because each press has to start the updater again; a start that was
    // remembered and skipped would give 1.
    QTest::keyClick(&form, Qt::Key_F2);
    QTest::keyClick(&form, Qt::Key_F2);
    QCOMPARE(capture.startedPrograms.size(), 2);

    QTest::keyClick(&form, Qt::Key_F4);
    QCOMPARE(
        capture.openedUrls,
        QList<QUrl>{QUrl(BuildSettings::makerSite() +
                         QStringLiteral("/contact-form-7-id128-titleformulario-de-contacto-1brantavel/"))});

    capture.clear();
    QTest::keyClick(&form, Qt::Key_F5);
    // The keys above act while they are delivered; whatever F5 might have posted is delivered here.
    QCoreApplication::processEvents();
    QVERIFY(capture.openedUrls.isEmpty());
    QVERIFY(capture.startedPrograms.isEmpty());
    QVERIFY(QApplication::activeModalWidget() == nullptr);
}

void TestMainWindow::escapeClosesOnlyWhenWindowHasFocus()
{
    DesktopCapture capture;
    DialogAnswerer answerer;
    TForm1 form;
    form.show();
    QVERIFY(QTest::qWaitForWindowActive(&form));

    // Every box is answered No, so one that Escape in the list wrongly opened is counted below
    // instead of waiting for an answer.
    answerer.answerAlways(QStringLiteral("No"));
    form.ConfiguracionClick();
    QTRY_VERIFY(control<QPlainTextEdit>(form, "ACParaBorrar")->hasFocus());
    // Escape is sent to the list while it has the keyboard, and the close question must not
    // appear. Pending events are run first, so that a box opened by a posted event would be
    // counted too.
    QTest::keyClick(control<QPlainTextEdit>(form, "ACParaBorrar"), Qt::Key_Escape);
    QCoreApplication::processEvents();
    QVERIFY(answerer.shown().isEmpty());

    form.GuardarClick(); // the list is disabled again: nothing holds the focus
    // Control is held down, which must make no difference: Escape sent to the window asks the
    // question with or without a modifier.
    QTest::keyClick(&form, Qt::Key_Escape, Qt::ControlModifier);
    QCOMPARE(answerer.shown().size(), 1);
    const ShownDialog& seen = answerer.shown().first();
    QCOMPARE(seen.caption, QStringLiteral("Delete Quorlen"));
    QCOMPARE(seen.text, QStringLiteral("¿Estás seguro de que deseas cerrar la aplicación?"));
    QCOMPARE(seen.icon, QMessageBox::Question);
    QCOMPARE(seen.buttons, (QStringList{QStringLiteral("Si"), QStringLiteral("No")}));
    QCOMPARE(seen.defaultButton, QStringLiteral("Si"));
    QVERIFY(form.isVisible());
}

// Refusing to close must leave no trace: the window is still visible, the changed list has not
// been written, and the cache folder is still there.
void TestMainWindow::answeringNoKeepsEverything()
{
    DesktopCapture capture;
    DialogAnswerer answerer;
    TForm1 form;
    form.show();
    QVERIFY(QTest::qWaitForWindowActive(&form));
    control<QPlainTextEdit>(form, "ACParaBorrar")->setPlainText(QStringLiteral("/a"));
    // Made after show(), because the first show removes the cache folder.
    QVERIFY(QDir().mkpath(cacheFolderPath()));

    for (const QString& answer : {QStringLiteral("No"), QString()}) {
        answerer.answer(answer);
        control<ColorSpeedButton>(form, "Salir")->click();
        QVERIFY(form.isVisible());
    }
    QCOMPARE(answerer.shown().size(), 2);
    QVERIFY(!QFile::exists(listFile));
    QVERIFY(QFileInfo::exists(cacheFolderPath()));
}

// Checks what closing does and in which order: the updater is asked to close first, then the list
// is written, and the cache folder is gone at the end.
void TestMainWindow::answeringSiClosesUpdaterSavesAndRemovesCache()
{
    // A stand-in updater in a child process serves the close channel and reports whether the list
    // file was already on disk when the close request reached it.
    QProcess updater;
    // The child is told the list's path in absolute form, so that it looks at the right file
    // whatever its own working folder is.
    ChildRole::prepare(updater, "stand-in-updater", {QDir::current().filePath(listFile)});
    updater.start();
    // The child reports once its close channel exists. Going on earlier could send the close
    // request before there is anything to receive it.
    QVERIFY(updater.waitForReadyRead(10000));
    QCOMPARE(updater.readLine().trimmed(), QByteArray("listening"));

    DesktopCapture capture;
    DialogAnswerer answerer;
    TForm1 form;
    form.show();
    QVERIFY(QTest::qWaitForWindowActive(&form));
    control<QPlainTextEdit>(form, "ACParaBorrar")->setPlainText(QStringLiteral("/a\n/b"));
    QVERIFY(QDir().mkpath(cacheFolderPath() + QStringLiteral("/Default")));

    answerer.answer(QStringLiteral("Si"));
    // The answer is already queued, so the box, the close request and the save have all happened
    // when trigger() returns, and the checks below need no waiting.
    control<QAction>(form, "SalirAPP")->trigger();
    QVERIFY(!form.isVisible());
    QCOMPARE(readFile(listFile), QByteArray("[MemoSection]\r\nLine0=/a\r\nLine1=/b\r\n"));
    QVERIFY(!QFileInfo::exists(cacheFolderPath()));
    // The close path runs the event loop while it waits, so the stand-in may be reaped already.
    QVERIFY(updater.state() == QProcess::NotRunning || updater.waitForFinished(5000));
    // "no" fixes the order: when the request reached the child, the list file did not exist yet,
    // although readFile above found it complete after the close.
    QCOMPARE(updater.readAll().trimmed(), QByteArray("closed; list saved before: no"));
}

// Removing quotes is Guardar's work. Closing while editing writes the lines with their quotes, and
// the next window drops the pair around /a on loading but keeps the single one after /b.
void TestMainWindow::closeInEditModeSavesEditsAsTyped()
{
    DesktopCapture capture;
    DialogAnswerer answerer;
    TForm1 form;
    form.show();
    form.ConfiguracionClick();
    control<QPlainTextEdit>(form, "ACParaBorrar")->setPlainText(QStringLiteral("\"/a\"\n/b\""));
    answerer.answer(QStringLiteral("Si"));
    QVERIFY(form.close());
    QCOMPARE(readFile(listFile), QByteArray("[MemoSection]\r\nLine0=\"/a\"\r\nLine1=/b\"\r\n"));
    TForm1 again;
    QCOMPARE(control<QPlainTextEdit>(again, "ACParaBorrar")->toPlainText(), QStringLiteral("/a\n/b\""));
}

void TestMainWindow::failedSaveOnCloseAsksBeforeLosingTheList_data()
{
    QTest::addColumn<QString>("answer");
    QTest::addColumn<bool>("closes");
    QTest::newRow("No, the default, keeps the window and the list") << QStringLiteral("No") << false;
    QTest::newRow("Si closes without the list") << QStringLiteral("Si") << true;
}

// Three boxes come in a row: the close question, the error of the failed save, and a second
// question that asks whether to close without the list. The last answer alone decides the result.
void TestMainWindow::failedSaveOnCloseAsksBeforeLosingTheList()
{
    QFETCH(QString, answer);
    QFETCH(bool, closes);
    DesktopCapture capture;
    DialogAnswerer answerer;
    TForm1 form;
    form.show();
    control<QPlainTextEdit>(form, "ACParaBorrar")->setPlainText(QStringLiteral("/precious"));
    // Made after the window is built and shown, so loading the list is not affected and the first
    // failure is the save on closing.
    QVERIFY(QDir().mkdir(listFile)); // a folder where the file belongs: the save can never succeed
    // The answers are used in the order in which they are queued, so these three lines have to
    // follow the order of the boxes.
    answerer.answer(QStringLiteral("Si"));
    answerer.answer(QStringLiteral("Aceptar"));
    answerer.answer(answer);
    QCOMPARE(form.close(), closes);
    QCOMPARE(answerer.shown().size(), 3);
    QCOMPARE(answerer.shown().at(1).icon, QMessageBox::Critical);
    const ShownDialog& question = answerer.shown().at(2);
    QVERIFY(question.text.contains(QFileInfo(listFile).absoluteFilePath()));
    QCOMPARE(question.buttons, (QStringList{QStringLiteral("Si"), QStringLiteral("No")}));
    // The default is the opposite of the ordinary close question, where it is "Si": a Return
    // pressed without reading keeps the list.
    QCOMPARE(question.defaultButton, QStringLiteral("No"));
    QCOMPARE(form.isVisible(), !closes);
    QCOMPARE(control<QPlainTextEdit>(form, "ACParaBorrar")->toPlainText(), QStringLiteral("/precious"));
    // Whatever the answer, the failed save must not have replaced or removed what stands in the
    // file's place.
    QVERIFY(QFileInfo(listFile).isDir());
}

// The guard itself runs in the start-up, before any window exists; here the window's answer to it.
void TestMainWindow::secondInstanceIsWarned()
{
    DesktopCapture capture;
    DialogAnswerer answerer;
    TForm1 first;
    control<QPlainTextEdit>(first, "ACParaBorrar")->setPlainText(QStringLiteral("/kept"));

    answerer.answer(QStringLiteral("De acuerdo"));
    // Called directly, without a second process. The window is not shown either, so the warning
    // must not depend on it being visible.
    first.UniqueInstance1OtherInstance(1, {QStringLiteral("DeleteQuorlen")});
    QCOMPARE(answerer.shown().size(), 1);
    const ShownDialog& seen = answerer.shown().first();
    QCOMPARE(seen.caption, QStringLiteral("Delete Quorlen"));
    QCOMPARE(seen.text, QStringLiteral("Solo se permite una instancia de la aplicación."));
    QCOMPARE(seen.icon, QMessageBox::Warning);
    QCOMPARE(seen.buttons, QStringList{QStringLiteral("De acuerdo")});
    QCOMPARE(seen.defaultButton, QStringLiteral("De acuerdo"));
    QCOMPARE(control<QPlainTextEdit>(first, "ACParaBorrar")->toPlainText(), QStringLiteral("/kept"));
}

// The child process's side of answeringSiClosesUpdaterSavesAndRemovesCache. It opens the close
// channel, reports "listening", and when the request arrives writes whether the list file exists
// at that moment, then ends. The channel's name has to be the one the window's close path uses, or
// the request would not arrive.
static int fakeUpdater(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QString listPath = ChildRole::argumentsOf(argc, argv).value(0);
    CloseChannelServer server(QStringLiteral("Delete Quorlen Update"));
    QFile out;
    (void)out.open(stdout, QIODevice::WriteOnly);
    QObject::connect(&server, &CloseChannelServer::closeRequested, &app, [&] {
        out.write(QFile::exists(listPath) ? "closed; list saved before: yes\n"
                                          : "closed; list saved before: no\n");
        out.flush();
        // A timer of zero lets this handler return to the event loop before the program quits. The
        // report is flushed before that, so the parent can read it.
        QTimer::singleShot(0, &app, &QCoreApplication::quit);
    });
    // A limit of 20 seconds, so that the child does not stay behind when the parent's test stops
    // early and no request comes. It is longer than the 10 seconds the parent waits for the first
    // line.
    QTimer::singleShot(20000, &app, &QCoreApplication::quit);
    // Written after the server has been built, so the parent reads "listening" only when requests
    // can arrive. "failed" makes its comparison fail at once.
    out.write(server.isListening() ? "listening\n" : "failed\n");
    out.flush();
    return app.exec();
}

// Open the list, edit it, save it, run it and quit, with the keyboard alone.
void TestMainWindow::keyboardOnlyWalk()
{
    DesktopCapture capture;
    DialogAnswerer answerer;
    QTemporaryDir scratch;
    const QString target = scratch.filePath(QStringLiteral("borrame"));
    writeFile(target, "x");
    TForm1 form;
    form.show();
    QVERIFY(QTest::qWaitForWindowActive(&form));
    auto* list = control<QPlainTextEdit>(form, "ACParaBorrar");
    auto* archivo = control<QMenu>(form, "MenuPrincipal");
    auto* ayuda = control<QMenu>(form, "Ayuda");
    // The keyboard starts on a button that changes nothing by itself.
    QCOMPARE(QApplication::focusWidget(), control<ColorSpeedButton>(form, "Configuracion"));

    // F10 and a lone Alt reach the menu bar; Alt with a menu's letter opens that menu.
    for (const Qt::Key key : {Qt::Key_F10, Qt::Key_Alt}) {
        type(key);
        // Depending on how the bar takes the key, its first title is merely marked or the menu is
        // already open; either shows that the keyboard arrived.
        QTRY_VERIFY(form.menuBar()->activeAction() || archivo->isVisible());
        type(Qt::Key_Escape);
        // With a menu open, the first Escape closes the menu and can leave the bar active, so a
        // second one is needed. Sent without this check, it could reach the window and ask to
        // close.
        if (form.menuBar()->activeAction())
            type(Qt::Key_Escape);
        QTRY_VERIFY(!archivo->isVisible() && !form.menuBar()->activeAction());
    }
    QVERIFY(form.isVisible());
    type(Qt::Key_Y, Qt::AltModifier);
    QTRY_VERIFY(ayuda->isVisible());
    type(Qt::Key_Escape);
    QTRY_VERIFY(!ayuda->isVisible());

    // Archivo, Configuración: the list takes the keyboard.
    type(Qt::Key_F10);
    QTRY_VERIFY(archivo->isVisible());
    type(Qt::Key_C);
    QTRY_VERIFY(list->hasFocus());
    QVERIFY(!list->isReadOnly());
    // The list was empty, so this one typed path is all that the run below will delete.
    QTest::keyClicks(list, target);

    // Tab to Guardar, Space presses it.
    QVERIFY(tabTo(QStringLiteral("Guardar")));
    // The Tab that led here began in the list, so this also relies on the list passing Tab on
    // instead of inserting it into the text.
    type(Qt::Key_Space);
    QVERIFY(list->isReadOnly());
    QVERIFY(readFile(m_workDir->filePath(listFile)).contains(target.toUtf8()));

    // Tab to Eliminar todo, Return presses it; the summary is answered from the keyboard too.
    QSignalSpy ended(&form, &TForm1::deletionRunEnded);
    QVERIFY(tabTo(QStringLiteral("Borrar")));
    // The summary opens during the run and waits for an answer, so its key is arranged before
    // Return starts the run.
    answerer.answerWithKey(Qt::Key_Return);
    type(Qt::Key_Return);
    QVERIFY(ended.wait(10000));
    QVERIFY(!QFileInfo::exists(target));
    // The summary is the one box: the run began on the key press without asking for confirmation.
    QCOMPARE(answerer.shown().size(), 1);
    QVERIFY(answerer.shown().first().text.startsWith(QStringLiteral("Proceso terminado:")));

    // Escape asks to close, and Return takes the default answer, "Si".
    answerer.answerWithKey(Qt::Key_Return);
    type(Qt::Key_Escape);
    QTRY_VERIFY(!form.isVisible());
    // Counted over the whole walk: the summary of the run and the close question.
    QCOMPARE(answerer.shown().size(), 2);
    QCOMPARE(answerer.shown().last().pressed, QStringLiteral("Si"));
}

// "step" names what is done before looking, and "focused" is the object name that must then have
// the keyboard. In view mode that is Configuracion in each row, and in edit mode it is the list.
void TestMainWindow::focusIsAlwaysOnASafeControl_data()
{
    QTest::addColumn<QString>("step");
    QTest::addColumn<QString>("focused");
    // "Eliminar todo" asks nothing, so at start the keyboard is on a button that deletes nothing.
    QTest::newRow("at start") << QStringLiteral("start") << QStringLiteral("Configuracion");
    QTest::newRow("after Configuración") << QStringLiteral("Configuracion") << QStringLiteral("ACParaBorrar");
    // "Configuración" takes Guardar's place: a Return typed after saving deletes nothing.
    QTest::newRow("after Guardar") << QStringLiteral("Guardar") << QStringLiteral("Configuracion");
    QTest::newRow("after a run") << QStringLiteral("run") << QStringLiteral("Configuracion");
    QTest::newRow("after the preview") << QStringLiteral("preview") << QStringLiteral("Configuracion");
}

// Wherever the keyboard goes it lands on a control that shows it, never on "Salir" by surprise.
void TestMainWindow::focusIsAlwaysOnASafeControl()
{
    QFETCH(QString, step);
    QFETCH(QString, focused);
    DesktopCapture capture;
    DialogAnswerer answerer;
    answerer.answerAlways(QStringLiteral("Aceptar"));
    QTemporaryDir scratch;
    TForm1 form;
    // This path is never created, so the "run" step finds nothing to delete. The row is about
    // where the keyboard ends up.
    control<QPlainTextEdit>(form, "ACParaBorrar")->setPlainText(scratch.filePath(QStringLiteral("gone")));
    form.show();
    QVERIFY(QTest::qWaitForWindowActive(&form));
    // Both steps begin with Space on Configuración, which has the keyboard at start; Guardar can
    // be reached only after edit mode has been entered.
    if (step == QStringLiteral("Configuracion") || step == QStringLiteral("Guardar")) {
        type(Qt::Key_Space); // on "Configuración"
        if (step == QStringLiteral("Guardar")) {
            QVERIFY(tabTo(QStringLiteral("Guardar")));
            type(Qt::Key_Space);
        }
    } else if (step == QStringLiteral("run")) {
        // The spy has to exist before the key is pressed, or a run that ends quickly could emit
        // its signal unheard and the wait would time out.
        QSignalSpy ended(&form, &TForm1::deletionRunEnded);
        QVERIFY(tabTo(QStringLiteral("Borrar")));
        type(Qt::Key_Space);
        QVERIFY(ended.wait(10000));
        // The missing path brings two boxes, where the run over an existing file in
        // keyboardOnlyWalk brings one.
        QCOMPARE(answerer.shown().size(), 2);
    } else if (step == QStringLiteral("preview")) {
        QSignalSpy ready(&form, &TForm1::previewReady);
        type(Qt::Key_P, Qt::ControlModifier);
        QVERIFY(ready.wait(10000));
        QDialog* preview = form.findChild<QDialog*>(QStringLiteral("VistaPreviaVentana"));
        QVERIFY(preview);
        QTRY_VERIFY(preview->isVisible());
        // The preview is closed by its own button, after which the keyboard has to come back to
        // the main window.
        control<ColorSpeedButton>(*preview, "Cerrar")->click();
    }
    // This asks the window for its own focus control, which it keeps even while another window is
    // active, unlike QApplication::focusWidget().
    QTRY_VERIFY(form.focusWidget());
    QCOMPARE(form.focusWidget()->objectName(), focused);
}

// Saving and pressing Return at once, as a hand that types ahead does: the list stays on disk.
void TestMainWindow::returnAfterGuardarDeletesNothing()
{
    DesktopCapture capture;
    DialogAnswerer answerer;
    answerer.answerAlways(QStringLiteral("Aceptar"));
    QTemporaryDir scratch;
    const QString kept = scratch.filePath(QStringLiteral("kept"));
    // Creates the file empty; the temporary QFile closes it again at the end of the statement.
    QVERIFY(QFile(kept).open(QIODevice::WriteOnly));
    TForm1 form;
    control<QPlainTextEdit>(form, "ACParaBorrar")->setPlainText(kept);
    form.show();
    QVERIFY(QTest::qWaitForWindowActive(&form));
    type(Qt::Key_Space); // on "Configuración"
    QVERIFY(tabTo(QStringLiteral("Guardar")));
    type(Qt::Key_Space);
    // Return follows with no wait in between, so the keyboard must have left Guardar's row
    // position for Configuración by the time Space has been handled. Had it moved to Borrar, the
    // file would be deleted.
    type(Qt::Key_Return);
    // A run would have begun on the key itself: its object is the window's from that moment.
    QVERIFY(!form.findChild<WindowRun*>());
    QVERIFY(QFileInfo::exists(kept));
    QVERIFY(answerer.shown().isEmpty());
}

// A key and its modifiers are packed into one int. Keys without modifiers are their plain value,
// which is why the test can compare an entry with Qt::Key_Alt directly.
void TestMainWindow::menuBarGivesTheKeyboardBack_data()
{
    QTest::addColumn<QList<int>>("keys"); // each a key with its modifiers
    QTest::newRow("a lone Alt, then Escape") << QList<int>{Qt::Key_Alt, Qt::Key_Escape};
    QTest::newRow("F10, then Escape") << QList<int>{Qt::Key_F10, Qt::Key_Escape};
    QTest::newRow("Alt+A opens Archivo, then Escape")
        << QList<int>{(Qt::AltModifier | Qt::Key_A).toCombined(), Qt::Key_Escape};
}

// The menu bar shows where the keyboard is while it holds it, and one Escape gives the keyboard back
// to the list, where typing goes on.
void TestMainWindow::menuBarGivesTheKeyboardBack()
{
    QFETCH(QList<int>, keys);
    DesktopCapture capture;
    DialogAnswerer answerer;
    answerer.answerAlways(QStringLiteral("No")); // a close question asked by mistake is seen below
    TForm1 form;
    form.show();
    QVERIFY(QTest::qWaitForWindowActive(&form));
    form.ConfiguracionClick();
    auto* list = control<QPlainTextEdit>(form, "ACParaBorrar");
    QTRY_VERIFY(list->hasFocus());

    for (const int key : keys) {
        const QKeyCombination combination = QKeyCombination::fromCombined(key);
        type(combination.key(), combination.keyboardModifiers());
        if (key == Qt::Key_Alt) {
            // Active, and marked: the first menu's title carries the highlight.
            QTRY_VERIFY(form.menuBar()->activeAction());
            // The title's rectangle is taken from the bar, and the pixel two in from its corner
            // lies on the title's background and not on its letters. The colour is an exact match,
            // so a change of the highlight has to be made here as well.
            const QRect item = form.menuBar()->actionGeometry(form.menuBar()->activeAction());
            QCOMPARE(form.menuBar()->grab().toImage().pixelColor(item.topLeft() + QPoint(2, 2)),
                     QColor(0xE5, 0xF1, 0xFB));
        }
    }
    QTRY_VERIFY(!QApplication::activePopupWidget() && !form.menuBar()->activeAction());
    // The window's keyboard is on the list again (offscreen, nothing activates the window itself).
    QTRY_COMPARE(form.focusWidget(), list);
    // Typed to whatever holds the keyboard, not to the list by name, so the x shows that typing
    // really continues there.
    type(Qt::Key_X);
    QCOMPARE(list->toPlainText(), QStringLiteral("x"));
    QVERIFY(answerer.shown().isEmpty());
}

// Checked in both modes, because Guardar and the buttons that add paths are shown only while the
// list is edited. The names of the controls found become the failure message.
void TestMainWindow::everyControlHasAnAccessibleName()
{
    DesktopCapture capture;
    TForm1 form;
    form.show();
    QVERIFY(QTest::qWaitForWindowActive(&form));
    QVERIFY2(namelessControls(form).isEmpty(), qPrintable(namelessControls(form).join(u' ')));
    form.ConfiguracionClick();
    QVERIFY2(namelessControls(form).isEmpty(), qPrintable(namelessControls(form).join(u' ')));
}

// The role is looked at before anything else: the child builds its own QCoreApplication, and a
// process can have just one application object. The test object is created after the application
// and destroyed before it. The exit code is QTest's, zero when no test has failed.
int main(int argc, char** argv)
{
    if (ChildRole::of(argc, argv) == "stand-in-updater")
        return fakeUpdater(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Delete Quorlen"));
    QApplication app(argc, argv);
    TestMainWindow test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_mainwindow.moc"
