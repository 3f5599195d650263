// Every box both programs show, as QuestionDlg builds it: its buttons, default, icon, Escape, text
// and frame.
#include "common/Dialogs.h"
#include "tests/support/DialogAnswerer.h"

#include <QApplication>
#include <QFontMetrics>
#include <QMessageBox>
#include <QTest>
#include <QTimer>
#include <QWindow>

using Buttons = QList<DialogButton>;

// Drives real message boxes through QTest and checks what they showed and returned. QuestionDlg
// blocks until its box is answered, so each test first tells a DialogAnswerer which button to
// press, then makes the call and compares the return value with what the answerer recorded. Tests
// that need the live box look at it from a callback that runs while the call is still waiting. The
// _data methods supply rows to the test of the same name, and main runs the whole class under a
// QApplication.
class TestDialogs : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // QTest calls this after each test function and each data row, even when a failed check
    // returned early, so one row's box cannot stay modal over the next.
    void cleanup() { DialogAnswerer::closeAllBoxes(); }

    void questionDlgShowsWhatItIsGiven_data();
    void questionDlgShowsWhatItIsGiven();
    void questionDlgDismissed_data();
    void questionDlgDismissed();
    void questionDlgTextIsNeverMarkup();
    void boxFrameOffersNoResizingAndShowsItsTitle();
    void plainMessageSpeaksSpanish();
};

void TestDialogs::questionDlgShowsWhatItIsGiven_data()
{
    // Column names and types must match the QFETCH lines of the test exactly. Kind, result and
    // icon travel as int and the kind is cast back to DialogKind for the call.
    QTest::addColumn<Buttons>("buttons");
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("press");
    QTest::addColumn<QStringList>("expectedCaptions");
    QTest::addColumn<QString>("expectedDefault");
    QTest::addColumn<int>("expectedResult");
    QTest::addColumn<int>("expectedIcon");

    // Pressing the button that is not the default shows that the result follows the press: the
    // default is Si, yet the answer is mrNo.
    QTest::newRow("Si/No: Si is default, No answers No")
        << Buttons{{mrOK, QStringLiteral("Si")}, {mrNo, QStringLiteral("No")}}
        << int(DialogKind::Confirmation) << QStringLiteral("No")
        << QStringList{QStringLiteral("Si"), QStringLiteral("No")} << QStringLiteral("Si") << int(mrNo)
        << int(QMessageBox::Question);
    QTest::newRow("Si/No: Si answers OK")
        << Buttons{{mrOK, QStringLiteral("Si")}, {mrNo, QStringLiteral("No")}} << int(DialogKind::Information)
        << QStringLiteral("Si") << QStringList{QStringLiteral("Si"), QStringLiteral("No")}
        << QStringLiteral("Si") << int(mrOK) << int(QMessageBox::Information);
    // Captions stay No, Si as given while the default is still Si, so the default follows the
    // result code and not the position.
    QTest::newRow("order kept even when No comes first")
        << Buttons{{mrNo, QStringLiteral("No")}, {mrOK, QStringLiteral("Si")}} << int(DialogKind::Warning)
        << QStringLiteral("Si") << QStringList{QStringLiteral("No"), QStringLiteral("Si")}
        << QStringLiteral("Si") << int(mrOK) << int(QMessageBox::Warning);
    // The third member marks No as default. Without it this pair would default to Si, as in the
    // first row.
    QTest::newRow("a button marked default wins over the rule")
        << Buttons{{mrOK, QStringLiteral("Si")}, {mrNo, QStringLiteral("No"), true}} << int(DialogKind::Error)
        << QStringLiteral("Si") << QStringList{QStringLiteral("Si"), QStringLiteral("No")}
        << QStringLiteral("No") << int(mrOK) << int(QMessageBox::Critical);
    QTest::newRow("Cancel wins over No")
        << Buttons{{mrNo, QStringLiteral("No")}, {mrCancel, QStringLiteral("Cancelar")}}
        << int(DialogKind::Warning) << QStringLiteral("No")
        << QStringList{QStringLiteral("No"), QStringLiteral("Cancelar")} << QStringLiteral("Cancelar")
        << int(mrNo) << int(QMessageBox::Warning);
    QTest::newRow("single Aceptar") << Buttons{{mrOK, QStringLiteral("Aceptar")}} << int(DialogKind::Warning)
                                    << QStringLiteral("Aceptar") << QStringList{QStringLiteral("Aceptar")}
                                    << QStringLiteral("Aceptar") << int(mrOK) << int(QMessageBox::Warning);
}

void TestDialogs::questionDlgShowsWhatItIsGiven()
{
    QFETCH(Buttons, buttons);
    QFETCH(int, kind);
    QFETCH(QString, press);
    QFETCH(QStringList, expectedCaptions);
    QFETCH(QString, expectedDefault);
    QFETCH(int, expectedResult);
    QFETCH(int, expectedIcon);

    DialogAnswerer answerer;
    // Must come before the call, which does not return until the box is answered.
    answerer.answer(press);
    const int result = QuestionDlg(QStringLiteral("Título"), QStringLiteral("línea 1\r\nlínea 2"),
                                   DialogKind(kind), buttons);
    QCOMPARE(result, expectedResult);
    // A failed QCOMPARE returns from the test, so first() below is reached only with one recorded
    // box.
    QCOMPARE(answerer.shown().size(), 1);
    const ShownDialog& seen = answerer.shown().first();
    QCOMPARE(seen.caption, QStringLiteral("Título"));
    QCOMPARE(seen.text, QStringLiteral("línea 1\r\nlínea 2"));
    QCOMPARE(seen.buttons, expectedCaptions);
    QCOMPARE(seen.defaultButton, expectedDefault);
    QCOMPARE(int(seen.icon), expectedIcon);
}

void TestDialogs::questionDlgDismissed_data()
{
    QTest::addColumn<Buttons>("buttons");
    QTest::addColumn<int>("expectedResult");
    // Escape does not take the default: the same pair defaults to Si in the other table, but here
    // the result is mrNo.
    QTest::newRow("Si/No: Escape answers No")
        << Buttons{{mrOK, QStringLiteral("Si")}, {mrNo, QStringLiteral("No")}} << int(mrNo);
    // With no No or Cancel to fall back on, the only button's own code comes back, here mrOK.
    QTest::newRow("single button: Escape answers it")
        << Buttons{{mrOK, QStringLiteral("De acuerdo")}} << int(mrOK);
}

void TestDialogs::questionDlgDismissed()
{
    QFETCH(Buttons, buttons);
    QFETCH(int, expectedResult);
    DialogAnswerer answerer;
    answerer.answer(QString());
    QCOMPARE(QuestionDlg(QStringLiteral("T"), QStringLiteral("m"), DialogKind::Confirmation, buttons),
             expectedResult);
    QCOMPARE(answerer.shown().size(), 1);
}

void TestDialogs::questionDlgTextIsNeverMarkup()
{
    DialogAnswerer answerer;
    answerer.answer(QStringLiteral("Aceptar"));
    // Queued before the call because only the box's own event loop can run it. A failed check
    // inside returns from the lambda alone, but QTest still records the failure.
    QTimer::singleShot(0, [] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        QVERIFY(box);
        QCOMPARE(box->textFormat(), Qt::PlainText);
    });
    QuestionDlg(QStringLiteral("T"), QStringLiteral("<b>/tmp/a</b>"), DialogKind::Warning,
                {{mrOK, QStringLiteral("Aceptar")}});
    // The text reads back with its tags under any format, so the textFormat check above is what
    // proves they are not rendered.
    QCOMPARE(answerer.shown().first().text, QStringLiteral("<b>/tmp/a</b>"));
}

void TestDialogs::boxFrameOffersNoResizingAndShowsItsTitle()
{
    DialogAnswerer answerer;
    Qt::WindowFlags flags;
    int width = 0;
    bool keptItsSize = false;
    // The callback writes to locals captured by reference, and they are checked once the call has
    // returned.
    answerer.answerAfter(QStringLiteral("Aceptar"), [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        QVERIFY(box);
        flags = box->windowFlags();
        // Taken before the maximise request, as the size to compare with afterwards.
        width = box->width();
        // As a decoration that offers maximising regardless of the hints would ask it.
        box->windowHandle()->setWindowStates(Qt::WindowMaximized);
        // Lets the request be processed first; otherwise the next check could pass at once on a
        // state that had not changed yet.
        QTest::qWait(0);
        QTRY_COMPARE(box->windowState(), Qt::WindowNoState);
        // Stays false if a check above returned early, so the test also fails after the call.
        keptItsSize = box->width() == width;
    });
    const QString title = QStringLiteral("Delete Quorlen");
    // The one-character message adds almost nothing to the width, so the last check depends on
    // room made for the title.
    QuestionDlg(title, QStringLiteral("1"), DialogKind::Information, {{mrOK, QStringLiteral("Aceptar")}});
    // The mask joins both hints, so either one being set fails the check.
    QVERIFY(!(flags & (Qt::WindowMaximizeButtonHint | Qt::WindowMinimizeButtonHint)));
    QVERIFY(flags & Qt::WindowCloseButtonHint);
    QVERIFY(keptItsSize);
    // A one-word box is still wide enough for its title beside the frame's buttons.
    QVERIFY2(width > QFontMetrics(QApplication::font()).horizontalAdvance(title) + 100,
             qPrintable(QString::number(width)));
}

void TestDialogs::plainMessageSpeaksSpanish()
{
    DialogAnswerer answerer;
    answerer.answer(QStringLiteral("Aceptar"));
    showPlainMessage(QStringLiteral("m"));
    QCOMPARE(answerer.shown().size(), 1);
    // The caller passes no caption, so this one comes from showPlainMessage itself; comparing the
    // whole list also rules out a second button.
    QCOMPARE(answerer.shown().first().buttons, QStringList{QStringLiteral("Aceptar")});
}

int main(int argc, char** argv)
{
    // Widgets need a QApplication, so it is built before the tests run and, being declared first,
    // outlives the test object.
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Delete Quorlen"));
    TestDialogs test;
    // The count of failed tests becomes the exit code, so zero means that all passed.
    return QTest::qExec(&test, argc, argv);
}

#include "tst_dialogs.moc"
