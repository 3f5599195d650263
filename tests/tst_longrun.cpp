// Long runs of "Eliminar todo" in the real window: it stays alive, shows its progress, can stop,
// and can be left in the middle. Files named "slow-..." take a while to delete here (SlowUnlink.cpp).
#include "cleaner/ColorSpeedButton.h"
#include "cleaner/FailureBox.h"
#include "cleaner/MainWindow.h"
#include "cleaner/RunProgressWindow.h"
#include "cleaner/UpdaterProcesses.h"
#include "cleaner/WindowRun.h"
#include "common/BackgroundProgram.h"
#include "common/Desktop.h"
#include "core/base/ProcessStatus.h"
#include "tests/support/Controls.h"
#include "tests/support/DeletionFixture.h"
#include "tests/support/DialogAnswerer.h"
#include "tests/support/ManualClock.h"
#include "tests/support/RaisedPriority.h"
#include "tests/support/WorkingFolder.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <csignal>
#include <linux/capability.h>
#include <memory>
#include <optional>
#include <sys/mount.h>
#include <sys/syscall.h>
#include <vector>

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

const QStringList failureButtons = FailureBox::captions();

// Root passes every permission check. Without these capabilities on the window's thread, the run's
// worker, which that thread starts, meets the permission bits as any owner does. Capabilities belong
// to a thread, so the rest of the test process keeps its own.
class WithoutPermissionOverride
{
public:
    WithoutPermissionOverride()
    {
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        if (::syscall(SYS_capget, &header, m_saved) != 0)
            return;
        __user_cap_data_struct lowered[2] = {m_saved[0], m_saved[1]};
        for (const int capability : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER})
            lowered[capability / 32].effective &= ~(1U << (capability % 32));
        m_lowered = ::syscall(SYS_capset, &header, lowered) == 0;
    }
    ~WithoutPermissionOverride()
    {
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        if (m_lowered)
            ::syscall(SYS_capset, &header, m_saved);
    }
    Q_DISABLE_COPY(WithoutPermissionOverride)
    bool lowered() const { return m_lowered; }

private:
    __user_cap_data_struct m_saved[2]{};
    bool m_lowered = false;
};

// The window's thread in a mount namespace of its own, for the rest of the test process; the run's
// worker, started from it, shares it. Empty when it is, otherwise why not.
QString ownMountNamespace()
{
    static const QString why = []() -> QString {
        if (::unshare(CLONE_NEWNS) != 0)
            return QStringLiteral("no private mount namespace here: ") +
                   QString::fromLocal8Bit(strerror(errno));
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            return QStringLiteral("mounts cannot be made private: ") +
                   QString::fromLocal8Bit(strerror(errno));
        return {};
    }();
    return why;
}

// The state letter /proc gives a process ('T' stopped, 'S' sleeping, ...); none once it is gone.
char processState(qint64 pid)
{
    const std::optional<ProcessStatus> status = ProcessStatus::of(pid_t(pid));
    return status ? status->state : char(0);
}

// The processes of the group `leader` leads.
QList<qint64> groupOf(qint64 leader)
{
    QList<qint64> members;
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool isPid = false;
        const qint64 pid = entry.toLongLong(&isPid);
        if (isPid && ::getpgid(pid_t(pid)) == leader)
            members.append(pid);
    }
    return members;
}

// Whether a hold's length waits, untaken, for the process.
bool lengthPending(qint64 pid)
{
    const std::optional<ProcessStatus> status = ProcessStatus::of(pid_t(pid));
    return status && ProcessStatus::has(status->pendingForProcess, HeldBack::lengthSignal());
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
    void barAdvancesWhileThreadsRemoveAPlannedTree();
    void stopEndsTheRunAfterTheEntryInHand_data();
    void stopEndsTheRunAfterTheEntryInHand();
    void closingDuringARunStopsItFirst();
    void openBoxKeepsTheInput_data();
    void openBoxKeepsTheInput();
    void boxDuringTheProgressWindowBelongsToIt();
    void manyFailuresCanBeStoppedOrPassedOver_data();
    void manyFailuresCanBeStoppedOrPassedOver();
    void failureBoxSaysWhy_data();
    void failureBoxSaysWhy();
    void updateCheckWaitsWhileTheEngineWorks_data();
    void updateCheckWaitsWhileTheEngineWorks();
    // Before any other test's updater tells that its question was answered: from then on, this
    // test process starts no automatic check again.
    void theQuestionIsAskedOnceASession();
    void aRequestedCheckTellsItsOutcome_data();
    void aRequestedCheckTellsItsOutcome();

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

// A tree big enough for threads: their plan counts it whole before anything goes, so the window
// shows a bar and "N de M" that advance as it goes.
void TestLongRun::barAdvancesWhileThreadsRemoveAPlannedTree()
{
    if (DeletionEngine::defaultJobs() < 2)
        QSKIP("one core: a run takes the ordered walk, which knows no total beforehand");
    QStringList layout{QStringLiteral("tree/")};
    for (int i = 0; i < 4200; ++i)
        layout.append(QStringLiteral("tree/file-%1").arg(i));
    for (int i = 0; i < 60; ++i)
        layout.append(QStringLiteral("tree/slow-%1").arg(i));
    QVERIFY(fixture::build(m_scratch->path(), layout));
    m_answerer->answerAlways(QStringLiteral("Aceptar"));
    QSignalSpy ended(m_form, &TForm1::deletionRunEnded);
    startRun(QStringLiteral("%1/tree"));
    QVERIFY(waitForProgressWindow());

    QList<int> values;
    QString ofTotal;
    QVERIFY(QTest::qWaitFor(
        [&] {
            m_clock.advance(WindowRun::refreshInterval);
            if (RunProgressWindow* window = progressWindow()) {
                const auto* bar = control<QProgressBar>(*window, "RunProgressBar");
                if (bar->isVisible() && (values.isEmpty() || values.last() != bar->value())) {
                    values.append(bar->value());
                    ofTotal = control<QLabel>(*window, "RunProgressOfTotal")->text();
                }
            }
            return !ended.isEmpty();
        },
        30000));
    // The tree's files and the listed folder itself.
    QVERIFY2(ofTotal.endsWith(QStringLiteral(" de 4261")), qPrintable(ofTotal));
    QVERIFY2(values.size() >= 2, qPrintable(QStringLiteral("the bar showed %1 values").arg(values.size())));
    QList<int> ordered = values;
    std::sort(ordered.begin(), ordered.end());
    QCOMPARE(values, ordered);
    QVERIFY(values.last() > values.first());
    QCOMPARE(m_answerer->shown().last().text,
             QStringLiteral("Proceso terminado:\r\nElementos eliminados: 1\r\nErrores: 0"));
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
    // The first path shown fits the window, so it is shown whole: shortened to the room the label has
    // once laid out, not to the little it has before its window is first shown.
    QCOMPARE(control<QLabel>(*progressWindow(), "RunProgressPath")->text(),
             m_scratch->path() + QStringLiteral("/tree"));
    QVERIFY(runClockUntil([&] { return ended.size() == 1; }));
    QCOMPARE(owner, QStringLiteral("RunProgress"));
    QCOMPARE(m_answerer->shown().size(), 3);
}

void TestLongRun::manyFailuresCanBeStoppedOrPassedOver_data()
{
    QTest::addColumn<QStringList>("answers"); // pressed on the failure boxes, in order; "Escape" is the key
    QTest::addColumn<int>("failureBoxes");
    QTest::addColumn<QString>("summary");
    QTest::addColumn<int>("listedFailures"); // in the summary's details

    QTest::newRow("Detener on the second box")
        << QStringList{QStringLiteral("Aceptar"), QStringLiteral("Detener")} << 2
        << QStringLiteral("Proceso detenido:\r\nElementos eliminados: 0\r\nErrores: 2\r\n"
                          "Archivos y carpetas borrados de la ruta detenida: 0")
        << 2;
    QTest::newRow("Omitir el resto on the first box")
        << QStringList{QStringLiteral("Omitir el resto")} << 1
        << QStringLiteral("Proceso terminado:\r\nElementos eliminados: 1\r\nErrores: 50") << 50;
    QTest::newRow("Escape answers Aceptar, then Omitir el resto")
        << QStringList{QStringLiteral("Escape"), QStringLiteral("Escape"), QStringLiteral("Omitir el resto")}
        << 3 << QStringLiteral("Proceso terminado:\r\nElementos eliminados: 1\r\nErrores: 50") << 50;
}

// A list whose lines mostly fail: its boxes can stop the run or be passed over, and the summary
// still lists every failure met, with its reason.
void TestLongRun::manyFailuresCanBeStoppedOrPassedOver()
{
    QFETCH(QStringList, answers);
    QFETCH(int, failureBoxes);
    QFETCH(QString, summary);
    QFETCH(int, listedFailures);
    QVERIFY(fixture::build(m_scratch->path(), {QStringLiteral("last")}));
    QStringList list;
    for (int i = 0; i < 50; ++i)
        list.append(QStringLiteral("%1/gone-%2").arg(m_scratch->path()).arg(i));
    list.append(m_scratch->filePath(QStringLiteral("last")));
    for (const QString& answer : answers) {
        if (answer == QStringLiteral("Escape"))
            m_answerer->answerWithKey(Qt::Key_Escape);
        else
            m_answerer->answer(answer);
    }
    m_answerer->answer(QStringLiteral("Aceptar"));
    QSignalSpy ended(m_form, &TForm1::deletionRunEnded);
    startRun(list.join(u'\n'));
    QVERIFY(runClockUntil([&] { return ended.size() == 1; }));

    const QList<ShownDialog> shown = m_answerer->shown();
    QCOMPARE(shown.size(), failureBoxes + 1);
    for (int i = 0; i < failureBoxes; ++i) {
        QCOMPARE(shown[i].text, invalid + list[i]);
        QCOMPARE(shown[i].informativeText, QStringLiteral("No existe."));
        QCOMPARE(shown[i].buttons, failureButtons);
        QCOMPARE(shown[i].defaultButton, QStringLiteral("Aceptar"));
    }
    const ShownDialog& last = shown.last();
    QCOMPARE(last.text, summary);
    QCOMPARE(last.buttons, QStringList{QStringLiteral("Aceptar")});
    QStringList details;
    for (int i = 0; i < listedFailures; ++i)
        details.append(invalid + list[i] + QStringLiteral("\n    No existe."));
    QCOMPARE(last.detailedText, details.join(u'\n'));
    // A stop leaves the lines after it alone.
    QCOMPARE(QFileInfo::exists(m_scratch->filePath(QStringLiteral("last"))), summary.contains(u"detenido"));
}

void TestLongRun::failureBoxSaysWhy_data()
{
    QTest::addColumn<QStringList>("layout");
    QTest::addColumn<QString>("listed");  // relative to the scratch folder
    QTest::addColumn<QString>("setting"); // "", "no override", "read-only mount", "mount inside"
    QTest::addColumn<QString>("informative");

    QTest::newRow("EACCES: a file in a folder its owner may not write")
        << QStringList{QStringLiteral("0555 box/"), QStringLiteral("box/file")} << QStringLiteral("box/file")
        << QStringLiteral("no override") << QStringLiteral("Motivo: permiso denegado.");
    QTest::newRow("EPERM: an immutable file")
        << QStringList{QStringLiteral("+i locked")} << QStringLiteral("locked") << QString()
        << QStringLiteral("Motivo: operación no permitida: inmutable o de solo añadir, o de otro usuario en "
                          "una carpeta con bit adhesivo.");
    QTest::newRow("EPERM: an immutable file inside a folder")
        << QStringList{QStringLiteral("tree/"), QStringLiteral("tree/sub/"),
                       QStringLiteral("+i tree/sub/kept")}
        << QStringLiteral("tree") << QString()
        << QStringLiteral("Motivo: operación no permitida: inmutable o de solo añadir, o de otro usuario en "
                          "una carpeta con bit adhesivo.\r\nSe detuvo en: sub/kept");
    QTest::newRow("EBUSY: a file system mounted inside")
        << QStringList{QStringLiteral("tree/"), QStringLiteral("tree/m/")} << QStringLiteral("tree")
        << QStringLiteral("mount inside")
        << QStringLiteral("Motivo: en uso como punto de montaje.\r\nSe detuvo en: m\r\n"
                          "Sin entrar en el sistema de archivos montado en m");
    QTest::newRow("EROFS: a read-only file system")
        << QStringList{QStringLiteral("ro/"), QStringLiteral("ro/file")} << QStringLiteral("ro/file")
        << QStringLiteral("read-only mount")
        << QStringLiteral("Motivo: sistema de archivos de solo lectura.");
}

// Each failure box says why, from the run's own error, under the message it has always had.
void TestLongRun::failureBoxSaysWhy()
{
    QFETCH(QStringList, layout);
    QFETCH(QString, listed);
    QFETCH(QString, setting);
    QFETCH(QString, informative);
    DQ_NEEDS_ROOT("immutable entries, mounts and capabilities");
    fixture::Immutable locks;
    DQ_BUILD_LOCKED(locks, m_scratch->path(), layout, nullptr);
    const QString path = m_scratch->filePath(listed);

    QByteArray mountPoint;
    if (setting == QStringLiteral("mount inside") || setting == QStringLiteral("read-only mount")) {
        if (const QString why = ownMountNamespace(); !why.isEmpty())
            QSKIP(qPrintable(why));
        if (setting == QStringLiteral("mount inside")) {
            mountPoint = fixture::bytes(m_scratch->filePath(QStringLiteral("tree/m")));
            QVERIFY(::mount("none", mountPoint.constData(), "tmpfs", 0, nullptr) == 0);
        } else {
            mountPoint = fixture::bytes(m_scratch->filePath(QStringLiteral("ro")));
            QVERIFY(::mount(mountPoint.constData(), mountPoint.constData(), nullptr, MS_BIND, nullptr) == 0);
            QVERIFY(::mount(nullptr, mountPoint.constData(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY,
                            nullptr) == 0);
        }
    }
    const auto unmount = qScopeGuard([&] {
        if (!mountPoint.isEmpty())
            ::umount2(mountPoint.constData(), MNT_DETACH);
    });

    m_answerer->answerAlways(QStringLiteral("Aceptar"));
    QSignalSpy ended(m_form, &TForm1::deletionRunEnded);
    {
        std::optional<WithoutPermissionOverride> plainOwner;
        if (setting == QStringLiteral("no override")) {
            QVERIFY(plainOwner.emplace().lowered());
        }
        startRun(path);
    }
    QVERIFY(runClockUntil([&] { return ended.size() == 1; }));

    const QList<ShownDialog> shown = m_answerer->shown();
    QCOMPARE(shown.size(), 2);
    QVERIFY2(shown[0].text.endsWith(QStringLiteral(": ") + path), qPrintable(shown[0].text));
    QCOMPARE(shown[0].informativeText, informative);
    // The summary lists it with the same reasons, one to a line.
    QCOMPARE(shown[1].detailedText,
             shown[0].text + QStringLiteral("\n    ") +
                 QString(informative).replace(QStringLiteral("\r\n"), QStringLiteral("\n    ")));
}

void TestLongRun::updateCheckWaitsWhileTheEngineWorks_data()
{
    QTest::addColumn<bool>("boxOnScreen"); // the updater shows a box (a stand-in that ignores the hold)
    QTest::newRow("an updater at its check") << false;
    QTest::newRow("an updater showing its box") << true;
}

// The update check, with all it started, stops from the run's start until its summary is gone, the
// run's boxes included, so that no question of its own comes over them; it is told how long it was
// held. One that shows a box keeps going throughout. A check asked for during the run starts after it.
void TestLongRun::updateCheckWaitsWhileTheEngineWorks()
{
    QFETCH(bool, boxOnScreen);
    int starts = 0;
    qint64 updater = 0;
    std::vector<std::unique_ptr<RaisedPriority>> raised;
    setProgramStarter([&](const QString&, const QStringList&, ProgramEnded ended) {
        ++starts;
        updater = startIdleProgram(QStringLiteral(DQ_STANDIN_UPDATER),
                                   boxOnScreen ? QStringList{QStringLiteral("refuse")} : QStringList(),
                                   std::move(ended));
        raised.push_back(std::make_unique<RaisedPriority>(updater));
        return updater;
    });
    const auto restore = qScopeGuard([&] {
        setProgramStarter({});
        if (updater > 0)
            ::kill(-pid_t(updater), SIGKILL);
    });
    EjecutarActualizador();
    QCOMPARE(starts, 1);
    QTRY_COMPARE(groupOf(updater).size(), 2);
    const QList<qint64> family = groupOf(updater);
    const auto stopped = [&family] {
        return std::count_if(family.begin(), family.end(),
                             [](qint64 pid) { return processState(pid) == 'T'; });
    };

    QVERIFY(fixture::build(m_scratch->path(), slowTree(6) + QStringList{QStringLiteral("tree2/"),
                                                                        QStringLiteral("tree2/slow-x")}));
    qsizetype stoppedAtTheBox = -1;
    qsizetype stoppedAtTheSummary = -1;
    m_answerer->answerAfter(QStringLiteral("Aceptar"), [&] { stoppedAtTheBox = stopped(); });
    m_answerer->answerAfter(QStringLiteral("Aceptar"), [&] { stoppedAtTheSummary = stopped(); });
    m_answerer->answerAlways(QStringLiteral("Aceptar"));
    QSignalSpy ended(m_form, &TForm1::deletionRunEnded);
    startRun(QStringLiteral("%1/tree\n%1/missing\n%1/tree2"));
    QTRY_COMPARE(stopped(), boxOnScreen ? 1 : 2);
    // Asked for while the first check is held: nothing starts now.
    EjecutarActualizador();
    QVERIFY(runClockUntil([&] { return ended.size() == 1; }));

    QCOMPARE(stoppedAtTheBox, boxOnScreen ? 1 : 2);
    QCOMPARE(stoppedAtTheSummary, boxOnScreen ? 1 : 2);
    QTRY_COMPARE(stopped(), 0);
    QCOMPARE(lengthPending(updater), !boxOnScreen);
    // The first check still runs, so the one asked for meanwhile finds it and starts none.
    QCOMPARE(starts, 1);
    ::kill(-pid_t(updater), SIGKILL);
    QTRY_COMPARE(processState(updater), char(0));
    updater = 0;

    // Asked for during a run with no check running, it starts once the run has ended.
    ended.clear();
    QVERIFY(fixture::build(m_scratch->path(), slowTree(3)));
    startRun(QStringLiteral("%1/tree"));
    EjecutarActualizador();
    QCOMPARE(starts, 1);
    QVERIFY(runClockUntil([&] { return ended.size() == 1; }));
    QCOMPARE(starts, 2);
    ::kill(-pid_t(updater), SIGKILL);
    QTRY_COMPARE(processState(updater), char(0));
    updater = 0;
}

void TestLongRun::aRequestedCheckTellsItsOutcome_data()
{
    QTest::addColumn<QString>("exit"); // the stand-in's exit status, or "killed"
    QTest::addColumn<QString>("told"); // the start of the cleaner's box, or nothing for none
    QTest::addColumn<bool>("duringARun");
    const QString upToDate = QStringLiteral("Delete Quorlen está actualizado: la versión v%1 es la última.")
                                 .arg(QStringLiteral(DQ_FILE_VERSION));
    const QString notChecked = QStringLiteral("No se ha podido comprobar si hay una versión nueva");
    QTest::newRow("up to date: says so, with the version") << QStringLiteral("0") << upToDate << false;
    QTest::newRow("a newer version: the updater asked, nothing more")
        << QStringLiteral("10") << QString() << false;
    QTest::newRow("no network or no feed: says the check could not be made")
        << QStringLiteral("11") << notChecked << false;
    QTest::newRow("a browser failure the updater told: nothing more")
        << QStringLiteral("12") << QString() << false;
    QTest::newRow("an updater that died: the check could not be made")
        << QStringLiteral("killed") << notChecked << false;
    QTest::newRow("asked for during a run: told once its summary is gone")
        << QStringLiteral("0") << upToDate << true;
}

// "Buscar actualización" always answers: the updater's exit status says how its check ended, and a
// box of the cleaner's says what the updater did not.
void TestLongRun::aRequestedCheckTellsItsOutcome()
{
    QFETCH(QString, exit);
    QFETCH(QString, told);
    QFETCH(bool, duringARun);
    int ended = 0;
    std::vector<std::unique_ptr<RaisedPriority>> raised;
    setProgramStarter([&](const QString&, const QStringList&, ProgramEnded onEnd) {
        const QStringList arguments =
            exit == u"killed" ? QStringList() : QStringList{QStringLiteral("exit"), exit};
        const qint64 pid = startIdleProgram(QStringLiteral(DQ_STANDIN_UPDATER), arguments,
                                            [&ended, onEnd](int code, bool exited) {
                                                ++ended;
                                                onEnd(code, exited);
                                            });
        if (exit == u"killed")
            ::kill(-pid_t(pid), SIGKILL);
        raised.push_back(std::make_unique<RaisedPriority>(pid));
        return pid;
    });
    const auto restore = qScopeGuard([] { setProgramStarter({}); });
    m_answerer->answerAlways(QStringLiteral("Aceptar"));
    QSignalSpy runEnded(m_form, &TForm1::deletionRunEnded);
    if (duringARun) {
        QVERIFY(fixture::build(m_scratch->path(), slowTree(3)));
        startRun(QStringLiteral("%1/tree\n%1/missing"));
    }
    control<QAction>(*m_form, "BuscarActualizacion")->trigger();
    if (duringARun) {
        QVERIFY(runClockUntil([&] { return runEnded.size() == 1; }));
        // The failure box and the summary came first; the check started only then.
        QCOMPARE(m_answerer->shown().size(), 2);
    }
    QTRY_COMPARE(ended, 1);
    const qsizetype before = duringARun ? 2 : 0;
    if (told.isEmpty()) {
        QCoreApplication::processEvents();
        QCOMPARE(m_answerer->shown().size(), before);
        return;
    }
    QTRY_COMPARE(m_answerer->shown().size(), before + 1);
    const ShownDialog& box = m_answerer->shown().last();
    QVERIFY2(box.text.startsWith(told), qPrintable(box.text));
    QCOMPARE(box.caption, QStringLiteral("Delete Quorlen"));
    QCOMPARE(box.buttons, QStringList{QStringLiteral("Aceptar")});
}

// Ten activations of the window with an updater that asks its question, answered once: one question
// in all; "Buscar actualización" still checks.
void TestLongRun::theQuestionIsAskedOnceASession()
{
    int starts = 0;
    int ended = 0;
    std::vector<std::unique_ptr<RaisedPriority>> raised;
    setProgramStarter([&](const QString&, const QStringList&, ProgramEnded onEnd) {
        ++starts;
        const qint64 pid =
            startIdleProgram(QStringLiteral(DQ_STANDIN_UPDATER),
                             {QStringLiteral("exit"), QString::number(int(CheckOutcome::Asked))},
                             [&ended, onEnd](int code, bool exited) {
                                 ++ended;
                                 onEnd(code, exited);
                             });
        raised.push_back(std::make_unique<RaisedPriority>(pid));
        return pid;
    });
    const auto restore = qScopeGuard([] { setProgramStarter({}); });
    QWidget other;
    other.show();
    for (int activation = 0; activation < 10; ++activation) {
        other.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&other));
        m_form->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(m_form));
        // Each activation's check, if it started one, has ended before the next activation.
        QTRY_COMPARE(ended, starts);
    }
    QCOMPARE(starts, 1);
    control<QAction>(*m_form, "BuscarActualizacion")->trigger();
    QCOMPARE(starts, 2);
    QTRY_COMPARE(ended, 2);
}

int main(int argc, char** argv)
{
    QApplication::setApplicationName(QStringLiteral("Delete Quorlen"));
    QApplication app(argc, argv);
    TestLongRun test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_longrun.moc"
