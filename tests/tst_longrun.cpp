// Long runs of "Eliminar todo" in the real window: it stays alive, shows its progress, can stop,
// and can be left in the middle. Files named "slow-..." take a while to delete here (SlowUnlink.cpp).
#include "cleaner/ColorSpeedButton.h"
#include "cleaner/MainWindow.h"
#include "cleaner/RunProgressWindow.h"
#include "cleaner/WindowRun.h"
#include "tests/DeletionFixture.h"
#include "tests/support/Controls.h"
#include "tests/support/DialogAnswerer.h"
#include "tests/support/ManualClock.h"
#include "tests/support/WorkingFolder.h"

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <optional>

namespace {

const QString invalid = QStringLiteral("Ruta no válida o no existente: ");

QStringList slowTree(int files)
{
    QStringList layout{QStringLiteral("tree/")};
    for (int i = 0; i < files; ++i)
        layout.append(QStringLiteral("tree/slow-%1").arg(i));
    return layout;
}

int slowFilesLeft(const QString& root)
{
    return int(fixture::entriesUnder(root).filter(QStringLiteral("slow-")).size());
}

// Counts the paints a widget receives.
class PaintCounter : public QObject
{
public:
    explicit PaintCounter(QWidget* widget) { widget->installEventFilter(this); }
    int paints = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            ++paints;
        return false;
    }
};

} // namespace

class TestLongRun : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void shortRunShowsNoProgressWindow();
    void longRunStaysAliveAndShowsProgress();
    void stopEndsTheRunAfterTheEntryInHand_data();
    void stopEndsTheRunAfterTheEntryInHand();
    void closingDuringARunStopsItFirst();
    void openBoxKeepsTheInput_data();
    void openBoxKeepsTheInput();
    void boxDuringTheProgressWindowBelongsToIt();

private:
    void startRun(const QString& list);
    RunProgressWindow* progressWindow() const { return m_form->findChild<RunProgressWindow*>(); }
    // Lets the half second pass on the window's clock and waits for the progress window.
    bool waitForProgressWindow();
    // Moves the clock on, beat by beat, until `done` holds.
    bool runClockUntil(const std::function<bool()>& done);

    ManualClock m_clock;
    std::optional<WorkingFolder> m_workDir;
    QTemporaryDir* m_scratch = nullptr;
    TForm1* m_form = nullptr;
    DialogAnswerer* m_answerer = nullptr;
};

void TestLongRun::init()
{
    QVERIFY(m_workDir.emplace().isValid());
    m_scratch = new QTemporaryDir;
    m_form = new TForm1;
    m_form->show();
    m_answerer = new DialogAnswerer;
}

void TestLongRun::cleanup()
{
    DialogAnswerer::closeAllBoxes();
    delete m_answerer;
    delete m_form;
    delete m_scratch;
    m_workDir.reset();
}

void TestLongRun::startRun(const QString& list)
{
    control<QPlainTextEdit>(*m_form, "ACParaBorrar")
        ->setPlainText(QString(list).replace(QStringLiteral("%1"), m_scratch->path()));
    control<ColorSpeedButton>(*m_form, "Borrar")->click();
}

bool TestLongRun::waitForProgressWindow()
{
    m_clock.advance(std::chrono::milliseconds(500));
    return QTest::qWaitFor([this] { return progressWindow() && progressWindow()->isVisible(); }, 10000);
}

void TestLongRun::shortRunShowsNoProgressWindow()
{
    QVERIFY(fixture::build(m_scratch->path(), {QStringLiteral("file")}));
    m_answerer->answerAlways(QStringLiteral("Aceptar"));
    QSignalSpy ended(m_form, &TForm1::deletionRunEnded);
    startRun(QStringLiteral("%1/file"));
    QVERIFY(ended.wait(10000));
    // However long the clock runs on afterwards, a run that ended shows nothing more.
    m_clock.advance(std::chrono::seconds(5));
    QVERIFY(!progressWindow());
    QCOMPARE(m_answerer->shown().size(), 1);
}

void TestLongRun::longRunStaysAliveAndShowsProgress()
{
    QVERIFY(fixture::build(m_scratch->path(), slowTree(12)));
    m_answerer->answerAlways(QStringLiteral("Aceptar"));
    QSignalSpy ended(m_form, &TForm1::deletionRunEnded);
    startRun(QStringLiteral("%1/missing-first\n%1/tree\n%1/missing-last"));

    // Busy, and nothing may start another run or change the list meanwhile.
    QCOMPARE(m_form->cursor().shape(), Qt::BusyCursor);
    QVERIFY(!control<ColorSpeedButton>(*m_form, "Borrar")->isEnabled());
    QVERIFY(!control<ColorSpeedButton>(*m_form, "Configuracion")->isEnabled());
    QVERIFY(!m_form->findChild<QAction*>(QStringLiteral("MenuConfi"))->isEnabled());

    QVERIFY(waitForProgressWindow());
    QVERIFY(progressWindow()->isModal() || progressWindow()->windowModality() == Qt::WindowModal);
    QVERIFY2(namelessControls(*progressWindow()).isEmpty(),
             qPrintable(namelessControls(*progressWindow()).join(u' ')));

    // The window's thread is free: it paints while the tree is still being deleted.
    PaintCounter counter(m_form);
    m_form->update();
    QTRY_VERIFY(counter.paints > 0);
    QVERIFY(slowFilesLeft(m_scratch->path()) > 0);

    // Refreshes follow the clock and show what has gone so far and the listed path in hand.
    QVERIFY(QTest::qWaitFor(
        [this] {
            m_clock.advance(WindowRun::refreshInterval);
            const QString count = control<QLabel>(*progressWindow(), "RunProgressCount")->text();
            return count != QStringLiteral("Archivos y carpetas borrados: 0");
        },
        10000));
    QCOMPARE(control<QLabel>(*progressWindow(), "RunProgressPath")->toolTip(),
             m_scratch->path() + QStringLiteral("/tree"));

    QVERIFY(ended.wait(30000));
    QVERIFY(!progressWindow() || !progressWindow()->isVisible());
    QStringList texts;
    for (const ShownDialog& box : m_answerer->shown())
        texts.append(box.text);
    QCOMPARE(texts,
             (QStringList{invalid + m_scratch->path() + QStringLiteral("/missing-first"),
                          invalid + m_scratch->path() + QStringLiteral("/missing-last"),
                          QStringLiteral("Proceso terminado:\r\nElementos eliminados: 1\r\nErrores: 2")}));
    QCOMPARE(m_form->cursor().shape(), Qt::ArrowCursor);
    QVERIFY(control<ColorSpeedButton>(*m_form, "Borrar")->isEnabled());
    QVERIFY(control<ColorSpeedButton>(*m_form, "Configuracion")->isEnabled());
}

void TestLongRun::stopEndsTheRunAfterTheEntryInHand_data()
{
    QTest::addColumn<bool>("byEscape");
    QTest::newRow("Detener") << false;
    QTest::newRow("Escape") << true;
}

void TestLongRun::stopEndsTheRunAfterTheEntryInHand()
{
    QFETCH(bool, byEscape);
    QVERIFY(fixture::build(m_scratch->path(),
                           slowTree(40) + QStringList{QStringLiteral("file"), QStringLiteral("after")}));
    m_answerer->answerAlways(QStringLiteral("Aceptar"));
    QSignalSpy ended(m_form, &TForm1::deletionRunEnded);
    startRun(QStringLiteral("%1/file\n%1/tree\n%1/after"));
    QVERIFY(waitForProgressWindow());
    QTRY_VERIFY_WITH_TIMEOUT(slowFilesLeft(m_scratch->path()) < 40, 10000);

    if (byEscape)
        QTest::keyClick(progressWindow(), Qt::Key_Escape);
    else
        control<ColorSpeedButton>(*progressWindow(), "Detener")->click();
    QVERIFY(ended.wait(10000));

    QCOMPARE(m_answerer->shown().size(), 1);
    // The tree in hand keeps what was not reached, and the next line is untouched.
    const int left = slowFilesLeft(m_scratch->path());
    QVERIFY2(left > 0 && left < 40, qPrintable(QString::number(left)));
    QCOMPARE(m_answerer->shown().first().text,
             QStringLiteral("Proceso detenido:\r\nElementos eliminados: 1\r\nErrores: 0\r\n"
                            "Archivos y carpetas borrados de la ruta detenida: %1")
                 .arg(40 - left));
    QVERIFY(QFileInfo::exists(m_scratch->filePath(QStringLiteral("after"))));
    QVERIFY(!QFileInfo::exists(m_scratch->filePath(QStringLiteral("file"))));
}

void TestLongRun::closingDuringARunStopsItFirst()
{
    QVERIFY(fixture::build(m_scratch->path(), slowTree(40)));
    QSignalSpy ended(m_form, &TForm1::deletionRunEnded);
    startRun(QStringLiteral("%1/tree"));
    QTRY_VERIFY_WITH_TIMEOUT(slowFilesLeft(m_scratch->path()) < 40, 10000);

    m_answerer->answer(QStringLiteral("Si"));
    QVERIFY(m_form->close());
    QCOMPARE(ended.size(), 1);
    QVERIFY(!m_form->isVisible());
    // Only the close question was shown: a stopped run says nothing more on the way out.
    QCOMPARE(m_answerer->shown().size(), 1);
    // The run had ended when the window went: the tree keeps what it had not reached.
    QVERIFY(slowFilesLeft(m_scratch->path()) > 0);
    QVERIFY(QFileInfo::exists(m_workDir->filePath(QStringLiteral("Delete Quorlen.ini"))));
}

bool TestLongRun::runClockUntil(const std::function<bool()>& done)
{
    return QTest::qWaitFor(
        [&] {
            m_clock.advance(WindowRun::refreshInterval);
            return done();
        },
        30000);
}

void TestLongRun::openBoxKeepsTheInput_data()
{
    QTest::addColumn<QString>("list");
    QTest::addColumn<bool>("closeQuestion"); // the box open when the progress window is due
    QTest::addColumn<QString>("answer");     // pressed once the clock has passed the progress delay
    QTest::addColumn<QString>("then");       // "Detener" once the run goes on, or "cerrar" while it is open
    QTest::addColumn<QStringList>("texts");  // the boxes shown, in order; %1 is the scratch folder
    QTest::addColumn<bool>("windowStays");

    const QString question = QStringLiteral("¿Estás seguro de que deseas cerrar la aplicación?");
    const QString missing = invalid + QStringLiteral("%1/missing");
    QTest::newRow("failure box answered late, run goes on")
        << QStringLiteral("%1/missing\n%1/tree") << false << QStringLiteral("Aceptar") << QString()
        << QStringList{missing, QStringLiteral("Proceso terminado:\r\nElementos eliminados: 1\r\nErrores: 1")}
        << true;
    QTest::newRow("failure box answered late, then Detener")
        << QStringLiteral("%1/missing\n%1/tree") << false << QStringLiteral("Aceptar")
        << QStringLiteral("Detener")
        << QStringList{missing,
                       QStringLiteral("Proceso detenido:\r\nElementos eliminados: 0\r\nErrores: 1\r\n"
                                      "Archivos y carpetas borrados de la ruta detenida: ")}
        << true;
    QTest::newRow("failure box open, window closed")
        << QStringLiteral("%1/missing\n%1/tree") << false << QStringLiteral("Aceptar")
        << QStringLiteral("cerrar") << QStringList{missing, question} << false;
    QTest::newRow("close question answered No late, run ends with its summary")
        << QStringLiteral("%1/tree") << true << QStringLiteral("No") << QString()
        << QStringList{question,
                       QStringLiteral("Proceso terminado:\r\nElementos eliminados: 1\r\nErrores: 0")}
        << true;
    QTest::newRow("close question answered Si late, program ends")
        << QStringLiteral("%1/tree") << true << QStringLiteral("Si") << QString() << QStringList{question}
        << false;
}

// Whatever box is open when the progress window is due keeps the input: the progress window waits
// for its answer, and the run's stop, its end and the close all still reach the run behind it.
void TestLongRun::openBoxKeepsTheInput()
{
    QFETCH(QString, list);
    QFETCH(bool, closeQuestion);
    QFETCH(QString, answer);
    QFETCH(QString, then);
    QFETCH(QStringList, texts);
    QFETCH(bool, windowStays);
    QVERIFY(fixture::build(m_scratch->path(), slowTree(40)));
    QSignalSpy ended(m_form, &TForm1::deletionRunEnded);

    bool progressWhileBoxOpen = false;
    bool boxHadTheInput = false;
    m_answerer->answerAfter(answer, [&] {
        m_clock.advance(WindowRun::progressDelay + 3 * WindowRun::refreshInterval);
        progressWhileBoxOpen = progressWindow() && progressWindow()->isVisible();
        boxHadTheInput = qobject_cast<QMessageBox*>(QApplication::activeModalWidget()) != nullptr;
        if (then == QStringLiteral("cerrar")) {
            m_answerer->answer(QStringLiteral("Si"));
            m_form->close();
        }
    });
    startRun(list);
    if (closeQuestion)
        m_form->close();
    QTRY_VERIFY_WITH_TIMEOUT(!m_answerer->shown().isEmpty(), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(m_answerer->pendingAnswers() == 0, 10000);
    QVERIFY(!progressWhileBoxOpen);
    QVERIFY(boxHadTheInput);

    m_answerer->answerAlways(QStringLiteral("Aceptar"));
    if (then == QStringLiteral("Detener")) {
        // Due while the box was open, the progress window comes once it is answered.
        QVERIFY(runClockUntil([this] { return progressWindow() && progressWindow()->isVisible(); }));
        QTRY_VERIFY_WITH_TIMEOUT(slowFilesLeft(m_scratch->path()) < 40, 10000);
        control<ColorSpeedButton>(*progressWindow(), "Detener")->click();
    }
    QVERIFY(runClockUntil([&] { return ended.size() == 1; }));
    QCOMPARE(m_form->isVisible(), windowStays);

    QStringList shown;
    for (const ShownDialog& box : m_answerer->shown())
        shown.append(box.text);
    for (QString& text : texts)
        text.replace(QStringLiteral("%1"), m_scratch->path());
    QCOMPARE(shown.size(), texts.size());
    for (int i = 0; i < texts.size(); ++i)
        QVERIFY2(shown[i].startsWith(texts[i]), qPrintable(shown[i]));
    if (then == QStringLiteral("Detener"))
        QCOMPARE(shown.last(), texts.last() + QString::number(40 - slowFilesLeft(m_scratch->path())));
    // A run left or stopped keeps what it had not reached.
    if (!windowStays || !then.isEmpty())
        QVERIFY(slowFilesLeft(m_scratch->path()) > 0);
}

void TestLongRun::boxDuringTheProgressWindowBelongsToIt()
{
    QVERIFY(fixture::build(m_scratch->path(), slowTree(12)));
    QSignalSpy ended(m_form, &TForm1::deletionRunEnded);
    QString owner;
    m_answerer->answerAfter(QStringLiteral("Aceptar"), [&] {
        if (const QWidget* parent = QApplication::activeModalWidget()->parentWidget())
            owner = parent->objectName();
        // Read for a while: the progress window stays under the box, which keeps the input.
        m_clock.advance(std::chrono::seconds(2));
        QVERIFY(qobject_cast<QMessageBox*>(QApplication::activeModalWidget()));
    });
    m_answerer->answerAlways(QStringLiteral("Aceptar"));
    startRun(QStringLiteral("%1/tree\n%1/missing\n%1/missing-too"));
    QVERIFY(waitForProgressWindow());
    QVERIFY(runClockUntil([&] { return ended.size() == 1; }));
    QCOMPARE(owner, QStringLiteral("RunProgress"));
    QCOMPARE(m_answerer->shown().size(), 3);
}

int main(int argc, char** argv)
{
    QApplication::setApplicationName(QStringLiteral("Delete Quorlen"));
    QApplication app(argc, argv);
    TestLongRun test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_longrun.moc"
