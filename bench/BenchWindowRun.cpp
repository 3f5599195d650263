// Times one deletion of a listed tree, from start to summary: "Eliminar todo" in the real main window
// (from the click to the summary box), or the headless engine alone. Prints the seconds it took.
//
//   dq_bench_window --window TREE | --engine TREE
#include "cleaner/MainWindow.h"
#include "common/Desktop.h"
#include "core/deletion/DeletionEngine.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>

namespace {

// Stops the clock when the summary box shows, and answers it.
class SummaryWatch final : public QObject
{
public:
    explicit SummaryWatch(const QElapsedTimer& clock) : m_clock(clock) {}
    qint64 shownAtNs = -1;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        auto* box = qobject_cast<QMessageBox*>(watched);
        if (box && event->type() == QEvent::Show && shownAtNs < 0) {
            shownAtNs = m_clock.nsecsElapsed();
            QTimer::singleShot(0, box, &QDialog::accept);
        }
        return false;
    }

private:
    const QElapsedTimer& m_clock;
};

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication::setApplicationName(QStringLiteral("Delete Quorlen"));
    QApplication app(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() != 3 || (arguments[1] != u"--window" && arguments[1] != u"--engine")) {
        std::fprintf(stderr, "usage: dq_bench_window --window TREE | --engine TREE\n");
        return 2;
    }
    const QString tree = arguments[2];

    if (arguments[1] == u"--engine") {
        QElapsedTimer clock;
        clock.start();
        DeletionEngine engine;
        const DeletionEngine::Summary summary =
            engine.deleteLines({QFile::encodeName(tree).toStdString()}, {});
        std::printf("%.4f\n", double(clock.nsecsElapsed()) / 1e9);
        return summary.errors == 0 ? 0 : 1;
    }

    // No updater is started and no list file of the user's is touched.
    setProgramStarter([](const QString&, const QStringList&, const ProgramEnded&) { return qint64(0); });
    QTemporaryDir work;
    QDir::setCurrent(work.path());
    TForm1 form;
    form.show();
    form.findChild<QPlainTextEdit*>(QStringLiteral("ACParaBorrar"))->setPlainText(tree);
    QElapsedTimer clock;
    SummaryWatch watch(clock);
    app.installEventFilter(&watch);
    // exit(), not quit(): quit() would first ask the window to close, and it would ask back.
    QObject::connect(&form, &TForm1::deletionRunEnded, &app, [] { QCoreApplication::exit(0); });
    QTimer::singleShot(0, &form, [&] {
        clock.start();
        form.findChild<QPushButton*>(QStringLiteral("Borrar"))->click();
    });
    app.exec();
    std::printf("%.4f\n", double(watch.shownAtNs) / 1e9);
    return QFileInfo::exists(tree) ? 1 : 0;
}
