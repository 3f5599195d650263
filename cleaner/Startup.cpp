#include "cleaner/Startup.h"

#include "cleaner/AboutWindow.h"
#include "cleaner/EndingSignals.h"
#include "cleaner/MainWindow.h"
#include "cleaner/SplashWindow.h"
#include "cleaner/UniqueInstance.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QTimer>
#include <cstdio>

namespace {

// A window system that has not shown the splash by then is not waited for any longer.
constexpr std::chrono::milliseconds splashExposureLimit(500);

// Hides the splash the first time the event loop runs out of work once the main window has painted
// itself. A zero timer is not enough: it runs before the main window's first paint, so the splash
// would go while nothing is on screen yet.
class SplashDismissal : public QObject
{
public:
    SplashDismissal(QWidget* mainWindow, QWidget* splash) : m_mainWindow(mainWindow), m_splash(splash)
    {
        m_mainWindow->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == m_mainWindow && event->type() == QEvent::Paint) {
            m_mainWindow->removeEventFilter(this);
            connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::aboutToBlock, m_splash,
                    &QWidget::hide, Qt::SingleShotConnection);
        }
        return false;
    }

private:
    QWidget* m_mainWindow;
    QWidget* m_splash;
};

} // namespace

int runCleaner()
{
    // Asked before any window exists: a second start shows nothing of its own, so that it never
    // takes the keyboard from the running instance's warning.
    UniqueInstance UniqueInstance1(QCoreApplication::arguments());
    if (!UniqueInstance1.isFirstInstance() && !UniqueInstance1.isDelivered()) {
        // Ending quietly would leave the user with no window and the running one with no word.
        std::fprintf(stderr, "%s\n",
                     "Delete Quorlen ya está en marcha, pero no ha confirmado el aviso de este nuevo "
                     "inicio; este se cierra sin abrir su ventana.");
        return 1;
    }
    if (!UniqueInstance1.isFirstInstance()) {
        // The running instance has been told; this one ends without a window.
        QTimer::singleShot(0, qApp, &QCoreApplication::quit);
        return QCoreApplication::exec();
    }

    TForm1 Form1;
    QObject::connect(&UniqueInstance1, &UniqueInstance::otherInstance, &Form1,
                     &TForm1::UniqueInstance1OtherInstance);
    // Its parent keeps it above the main window on every desktop; the main window owns it.
    Form1.setAboutWindow(new TForm2(&Form1));

    // On screen before the main window's first display, which pauses the event loop for a while.
    TSplash Splash;
    Splash.showOnScreen(splashExposureLimit);

    // Ended from outside, the window closes as it would for the user, minus the questions; then the
    // program ends, whatever else is open.
    EndingSignals ending;
    QObject::connect(&ending, &EndingSignals::received, &Form1, [&Form1] {
        Form1.closeWithoutAsking();
        QCoreApplication::exit(0);
    });

    // Nothing shows the splash again once it is hidden.
    SplashDismissal dismissal(&Form1, &Splash);
    Form1.show();
    return QCoreApplication::exec();
}
