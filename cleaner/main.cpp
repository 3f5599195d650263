// Delete Quorlen: start-up of the cleaner.
#include "MainForm.h"

#include <QApplication>
#include <QIcon>
#include <QTimer>

int main(int argc, char* argv[])
{
    QApplication::setApplicationName(QStringLiteral("Delete Quorlen"));
    QApplication app(argc, argv);
    app.setWindowIcon(QIcon(QStringLiteral(":/assets/DeleteQuorlen.svg")));

    TForm1 Form1;
    if (!Form1.mayShow()) {
        // Another instance runs and has been told; this one ends without a window.
        QTimer::singleShot(0, &app, &QCoreApplication::quit);
        return app.exec();
    }
    Form1.show();
    return app.exec();
}
