// The main window's retry as administrator, as a user meets it: "Eliminar todo" fails on a folder of
// root's in the user's own folder, the summary offers the retry, the window lists the line and
// starts the helper through pkexec, and the retry's own summary follows. It needs a user, polkit and
// a helper that pkexec may start, so tests/admin/polkit-test.sh runs it inside its namespaces, as
// each of its users, naming in the environment what to list and whether polkit grants the retry.
#include "cleaner/ColorSpeedButton.h"
#include "cleaner/MainWindow.h"
#include "cleaner/PreviewWindow.h"
#include "core/admin/AdminRetry.h"
#include "core/base/TextUtils.h"
#include "tests/support/Controls.h"
#include "tests/support/DialogAnswerer.h"
#include "tests/support/WorkingFolder.h"

#include <QAction>
#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QPlainTextEdit>
#include <QSignalSpy>
#include <QTableView>
#include <QTest>
#include <optional>

class TestAdminRetryWindow : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void previewMarksWhatTheRetryWouldTake();
    void retryFromTheSummary();
};

void TestAdminRetryWindow::previewMarksWhatTheRetryWouldTake()
{
    const QString line = qEnvironmentVariable("DQ_ADMIN_RETRY_LINE");
    QVERIFY(!line.isEmpty() && QFileInfo(line).isDir());
    admin::setRetryCommand(qEnvironmentVariable("DQ_ADMIN_RETRY_COMMAND").split(u' '));
    const QString missing = line + QStringLiteral("-not-there");
    WorkingFolder work;
    QVERIFY(work.isValid());
    QFile list(work.filePath(QStringLiteral("Delete Quorlen.ini")));
    QVERIFY(list.open(QIODevice::WriteOnly));
    list.write("[MemoSection]\r\nLine0=" + bytesFromText(line) + "\r\nLine1=" + bytesFromText(missing) + "\r\n");
    list.close();

    TForm1 form;
    form.show();
    QSignalSpy ready(&form, &TForm1::previewReady);
    form.findChild<QAction*>(QStringLiteral("VistaPrevia"))->trigger();
    QVERIFY(ready.wait(30000));
    auto* preview = form.findChild<PreviewWindow*>();
    QVERIFY(preview);
    const QAbstractItemModel* rows = control<QTableView>(*preview, "VistaPreviaTabla")->model();
    QCOMPARE(rows->index(0, 1).data().toString(), QStringLiteral("No se pudo borrar la carpeta (como administrador, sí)"));
    QCOMPARE(rows->index(1, 1).data().toString(), QStringLiteral("Ruta no válida o no existente"));
    preview->close();
    // Nothing was deleted by looking.
    QVERIFY(QFileInfo(line).isDir());
}

void TestAdminRetryWindow::retryFromTheSummary()
{
    // DQ_ADMIN_RETRY_LINE: root's folder in this user's own; DQ_ADMIN_RETRY_GRANTED: yes or no.
    const QString line = qEnvironmentVariable("DQ_ADMIN_RETRY_LINE");
    const bool granted = qEnvironmentVariable("DQ_ADMIN_RETRY_GRANTED") == u"yes";
    QVERIFY(!line.isEmpty() && QFileInfo(line).isDir());
    admin::setRetryCommand(qEnvironmentVariable("DQ_ADMIN_RETRY_COMMAND").split(u' '));
    // A line that fails for another reason than permission is never retried.
    const QString missing = line + QStringLiteral("-not-there");

    WorkingFolder work;
    QVERIFY(work.isValid());
    TForm1 form;
    DialogAnswerer answerer;
    for (const char* button : {"Aceptar", "Aceptar", "Reintentar como administrador", "Continuar", "Aceptar"})
        answerer.answer(QString::fromUtf8(button));
    control<QPlainTextEdit>(form, "ACParaBorrar")->setPlainText(line + u'\n' + missing);
    QSignalSpy ended(&form, &TForm1::deletionRunEnded);
    control<ColorSpeedButton>(form, "Borrar")->click();
    QVERIFY(ended.wait(60000));

    const QList<ShownDialog>& shown = answerer.shown();
    QCOMPARE(shown.size(), 5);
    QCOMPARE(shown[0].text, QStringLiteral("No se pudo borrar la carpeta: ") + line);
    QCOMPARE(shown[1].text, QStringLiteral("Ruta no válida o no existente: ") + missing);
    QCOMPARE(shown[2].text, QStringLiteral("Proceso terminado:\r\nElementos eliminados: 0\r\nErrores: 2"));
    QCOMPARE(shown[2].buttons, (QStringList{QStringLiteral("Aceptar"), QStringLiteral("Reintentar como administrador")}));
    QCOMPARE(shown[2].defaultButton, QStringLiteral("Aceptar"));
    QCOMPARE(shown[3].text, QStringLiteral("Se volverá a intentar borrar como administrador, tras pedir su "
                                           "contraseña:\r\n  ") + line);
    if (granted) {
        QCOMPARE(shown[4].text, QStringLiteral("Proceso terminado:\r\nElementos eliminados: 1\r\nErrores: 0"));
        QCOMPARE(shown[4].icon, QMessageBox::Information);
        QVERIFY(!QFileInfo::exists(line));
    } else {
        QCOMPARE(shown[4].text, QStringLiteral("No se concedió el permiso de administrador: no se borró nada."));
        QCOMPARE(shown[4].icon, QMessageBox::Warning);
        QVERIFY(QFileInfo(line).isDir());
    }
    QCOMPARE(shown[4].buttons, QStringList{QStringLiteral("Aceptar")});
}

int main(int argc, char** argv)
{
    QApplication::setApplicationName(QStringLiteral("Delete Quorlen"));
    QApplication app(argc, argv);
    TestAdminRetryWindow test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_adminretry_window.moc"
