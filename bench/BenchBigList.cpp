// Times the main window holding a big list, one figure per run: "Guardar" from the click to the next
// paint, the preview from its request to its first paint (and the memory it adds), a key typed at the
// end of the list until it is painted, or start-up until the window's first paint.
//
//   dq_bench_biglist --save LIST | --preview LIST | --type LIST | --startup LIST
//
// LIST is a list file, copied into a fresh working folder as the window's own. Prints seconds; for
// --preview also the megabytes resident above the window alone; for --type the median of the keys and the
// first key.
#include "cleaner/MainWindow.h"
#include "cleaner/PreviewWindow.h"
#include "common/Desktop.h"
#include "core/base/SharedNames.h"
#include "core/listfile/PathList.h"

#include <QAbstractScrollArea>
#include <QAction>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

// Notes when a widget has been painted; the paint is done once the event loop call that delivered
// it returns.
class PaintWatch final : public QObject
{
public:
    explicit PaintWatch(QWidget* widget) : m_widget(widget) { widget->installEventFilter(this); }
    bool painted = false;

    // Runs the event loop until the widget has been painted again.
    void waitForPaint()
    {
        painted = false;
        while (!painted)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == m_widget && event->type() == QEvent::Paint)
            painted = true;
        return false;
    }

private:
    QWidget* m_widget;
};

double seconds(const QElapsedTimer& clock)
{
    return double(clock.nsecsElapsed()) / 1e9;
}

double residentMegabytes()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toDouble() / 1024;
    }
    return -1;
}

QWidget* listViewport(TForm1& form)
{
    return form.findChild<QPlainTextEdit*>(QStringLiteral("ACParaBorrar"))->viewport();
}

} // namespace

int main(int argc, char** argv)
{
    QElapsedTimer sinceStart;
    sinceStart.start();
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication::setApplicationName(QStringLiteral("Delete Quorlen"));
    QApplication app(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    const QStringList modes{QStringLiteral("--save"), QStringLiteral("--preview"), QStringLiteral("--type"),
                            QStringLiteral("--startup")};
    if (arguments.size() != 3 || !modes.contains(arguments[1])) {
        std::fprintf(stderr,
                     "usage: dq_bench_biglist --save LIST | --preview LIST | --type LIST | --startup LIST\n");
        return 2;
    }
    const QString mode = arguments[1];
    // A paint that never comes ends the run instead of hanging the script.
    QTimer::singleShot(120000, &app, [] {
        std::fprintf(stderr, "error: no paint within two minutes\n");
        std::exit(1);
    });

    // No updater is started and no list file of the user's is touched.
    setProgramStarter([](const QString&, const QStringList&, const ProgramEnded&) { return qint64(0); });
    QTemporaryDir work;
    if (!QFile::copy(arguments[2], work.filePath(SharedNames::listFileName())))
        return 2;
    QDir::setCurrent(work.path());

    TForm1 form;
    PaintWatch listPainted(listViewport(form));
    form.show();
    listPainted.waitForPaint();
    if (mode == u"--startup") {
        std::printf("%.4f\n", seconds(sinceStart));
        return 0;
    }

    if (mode == u"--save") {
        form.ConfiguracionClick();
        listPainted.waitForPaint();
        const qsizetype shown = PathList::load(SharedNames::listFileName()).size();
        QElapsedTimer clock;
        clock.start();
        form.GuardarClick();
        listPainted.waitForPaint();
        const double took = seconds(clock);
        if (PathList::load(SharedNames::listFileName()).size() != shown) {
            std::fprintf(stderr, "error: the saved list has another number of lines\n");
            return 1;
        }
        std::printf("%.4f\n", took);
        return 0;
    }

    if (mode == u"--preview") {
        const double before = residentMegabytes();
        bool ready = false;
        QObject::connect(&form, &TForm1::previewReady, &form, [&] { ready = true; });
        QElapsedTimer clock;
        clock.start();
        form.findChild<QAction*>(QStringLiteral("VistaPrevia"))->trigger();
        while (!ready)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        auto* preview = form.findChild<PreviewWindow*>();
        if (!preview) {
            std::fprintf(stderr, "error: no preview\n");
            return 1;
        }
        PaintWatch previewPainted(preview);
        previewPainted.waitForPaint();
        std::printf("%.4f %.1f\n", seconds(clock), residentMegabytes() - before);
        return 0;
    }

    // --type: each key from its press to the list's next paint.
    form.ConfiguracionClick();
    listPainted.waitForPaint();
    auto* box = form.findChild<QPlainTextEdit*>(QStringLiteral("ACParaBorrar"));
    std::vector<double> keys;
    for (int i = 0; i < 21; ++i) {
        const QString text(QChar(u'a' + i % 26));
        const int key = Qt::Key_A + i % 26;
        QElapsedTimer clock;
        clock.start();
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
        QCoreApplication::sendEvent(box, &press);
        QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, text);
        QCoreApplication::sendEvent(box, &release);
        listPainted.waitForPaint();
        keys.push_back(seconds(clock));
    }
    const double first = keys.front();
    std::nth_element(keys.begin(), keys.begin() + keys.size() / 2, keys.end());
    std::printf("%.4f %.4f\n", keys[keys.size() / 2], first);
    return 0;
}
