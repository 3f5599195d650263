#include "Startup.h"

#include "AboutWindow.h"
#include "MainWindow.h"
#include "SplashWindow.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QTimer>

namespace {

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
    TForm1 Form1;
    TForm2 Form2;
    Form1.setAboutWindow(&Form2);

    // The splash is on screen before anything else happens, so it is shown and painted right away
    // instead of waiting for the event loop.
    TSplash Splash;
    Splash.show();
    Splash.repaint();
    QCoreApplication::processEvents();

    if (!Form1.mayShow()) {
        // Another instance runs and has been told; this one ends without a window.
        QTimer::singleShot(0, qApp, &QCoreApplication::quit);
        return QCoreApplication::exec();
    }
    // Nothing shows the splash again once it is hidden.
    SplashDismissal dismissal(&Form1, &Splash);
    Form1.show();
    return QCoreApplication::exec();
}
