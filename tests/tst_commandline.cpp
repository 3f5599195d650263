// DeleteQuorlen with arguments, run as a process of its own: exit status, standard output and error.
#include "DeletionFixture.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

namespace {

struct Outcome
{
    int status = -1;
    QString out;
    QString err;
};

// A list file's content with one line per path, %1 standing for the scratch folder.
QByteArray listFile(const QStringList& lines, const QString& scratch)
{
    QByteArray content("[MemoSection]\r\n");
    for (qsizetype i = 0; i < lines.size(); ++i)
        content += "Line" + QByteArray::number(i) + '=' + QString(lines[i]).arg(scratch).toUtf8() + "\r\n";
    return content;
}

} // namespace

class TestCommandLine : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void runs_data();
    void runs();

private:
    Outcome run(const QString& workingFolder, const QStringList& arguments);
};

Outcome TestCommandLine::run(const QString& workingFolder, const QStringList& arguments)
{
    QProcess program;
    program.setWorkingDirectory(workingFolder);
    // No display at all: the command line must not need one.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
    environment.remove(QStringLiteral("DISPLAY"));
    environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
    program.setProcessEnvironment(environment);
    program.start(QStringLiteral(DQ_CLEANER_PATH), arguments);
    if (!program.waitForFinished(60000) || program.exitStatus() != QProcess::NormalExit)
        return {};
    return {program.exitCode(), QString::fromUtf8(program.readAllStandardOutput()),
            QString::fromUtf8(program.readAllStandardError())};
}

void TestCommandLine::runs_data()
{
    QTest::addColumn<QStringList>("fixture");
    QTest::addColumn<QStringList>("list"); // the saved lines; %1 is the scratch folder
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("out"); // compared whole; %1 is the scratch folder
    QTest::addColumn<QString>("err");
    QTest::addColumn<QStringList>("remaining");

    const QStringList none;
    const QString usage = QStringLiteral("Use «DeleteQuorlen --help» para ver las opciones.\n");
    const auto summary = [](int deleted, int errors) {
        return QStringLiteral("Proceso terminado:\nElementos eliminados: %1\nErrores: %2\n")
            .arg(deleted)
            .arg(errors);
    };

    QTest::newRow("delete: every line gone")
        << QStringList{QStringLiteral("file"), QStringLiteral("tree/"), QStringLiteral("tree/inner/"),
                       QStringLiteral("tree/inner/deep")}
        << QStringList{QStringLiteral("%1/file"), QStringLiteral(" %1/tree\t")}
        << QStringList{QStringLiteral("--delete")} << 0 << summary(2, 0) << QString() << none;
    QTest::newRow("delete: each failure on standard error, in order")
        << QStringList{QStringLiteral("file"), QStringLiteral("+i locked")}
        << QStringList{QStringLiteral("%1/missing"), QStringLiteral("%1/file"), QStringLiteral("%1/locked"),
                       QString(), QStringLiteral("%1/file/")}
        << QStringList{QStringLiteral("--delete")} << 1 << summary(1, 3)
        << QStringLiteral("Ruta no válida o no existente: %1/missing\n"
                          "No se pudo borrar el archivo: %1/locked\n"
                          "Ruta no válida o no existente: %1/file/\n")
        << QStringList{QStringLiteral("locked")};
    QTest::newRow("no list in the working folder is an empty list")
        << QStringList{QStringLiteral("file")} << QStringList() << QStringList{QStringLiteral("--delete")}
        << 0 << summary(0, 0) << QString() << QStringList{QStringLiteral("file")};
    QTest::newRow("--list without a file name")
        << none << QStringList() << QStringList{QStringLiteral("--delete"), QStringLiteral("--list")} << 2
        << QString() << QStringLiteral("Falta valor tras «--list».\n") + usage << none;
    QTest::newRow("a named list that does not exist")
        << QStringList{QStringLiteral("file")} << QStringList{QStringLiteral("%1/file")}
        << QStringList{QStringLiteral("--delete"), QStringLiteral("--list"), QStringLiteral("%1/missing.ini")}
        << 2 << QString() << QStringLiteral("No existe el archivo de lista «%1/missing.ini».\n") + usage
        << QStringList{QStringLiteral("file")};
    QTest::newRow("a named list that is a folder")
        << QStringList{QStringLiteral("folder.ini/")} << QStringList()
        << QStringList{QStringLiteral("--delete"), QStringLiteral("--list"), QStringLiteral("%1/folder.ini")}
        << 2 << QString() << QStringLiteral("No existe el archivo de lista «%1/folder.ini».\n") + usage
        << QStringList{QStringLiteral("folder.ini/")};
    QTest::newRow("a list in the working folder that cannot be read")
        << QStringList{QStringLiteral("Delete Quorlen.ini/"), QStringLiteral("file")} << QStringList()
        << QStringList{QStringLiteral("--delete")} << 2 << QString()
        << QStringLiteral("No se pudo leer el archivo \"Delete Quorlen.ini\": %2\n")
        << QStringList{QStringLiteral("Delete Quorlen.ini/"), QStringLiteral("file")};
    QTest::newRow("neither --delete nor --dry-run")
        << QStringList{QStringLiteral("file")} << QStringList{QStringLiteral("%1/file")}
        << QStringList{QStringLiteral("--list"), QStringLiteral("%1/list.ini")} << 2 << QString()
        << QStringLiteral("Indique una de las opciones --delete o --dry-run.\n") + usage
        << QStringList{QStringLiteral("file"), QStringLiteral("list.ini")};
    QTest::newRow("both --delete and --dry-run")
        << QStringList{QStringLiteral("file")} << QStringList{QStringLiteral("%1/file")}
        << QStringList{QStringLiteral("--delete"), QStringLiteral("--dry-run")} << 2 << QString()
        << QStringLiteral("Indique una de las opciones --delete o --dry-run.\n") + usage
        << QStringList{QStringLiteral("file")};
    QTest::newRow("unknown option") << none << QStringList() << QStringList{QStringLiteral("--bogus")} << 2
                                    << QString() << QStringLiteral("Opción desconocida «bogus».\n") + usage
                                    << none;
    QTest::newRow("a stray argument is not taken for a path")
        << QStringList{QStringLiteral("file")} << QStringList()
        << QStringList{QStringLiteral("--delete"), QStringLiteral("%1/file")} << 2 << QString()
        << QStringLiteral("Argumento no esperado: «%1/file».\n") + usage
        << QStringList{QStringLiteral("file")};
    QTest::newRow("version") << none << QStringList() << QStringList{QStringLiteral("--version")} << 0
                             << QStringLiteral("Delete Quorlen 1.0.0.6\n") << QString() << none;
}

void TestCommandLine::runs()
{
    QFETCH(QStringList, fixture);
    QFETCH(QStringList, list);
    QFETCH(QStringList, arguments);
    QFETCH(int, status);
    QFETCH(QString, out);
    QFETCH(QString, err);
    QFETCH(QStringList, remaining);

    QTemporaryDir scratch;
    fixture::Immutable locks;
    DQ_BUILD_LOCKED(locks, scratch.path(), fixture, nullptr);
    const QString listPath = scratch.filePath(QStringLiteral("list.ini"));
    if (!list.isEmpty()) {
        QFile file(listPath);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(listFile(list, scratch.path()));
        file.close();
        QVERIFY(QFile::copy(listPath, scratch.filePath(QStringLiteral("Delete Quorlen.ini"))));
    }
    for (QString& argument : arguments)
        argument = argument.arg(scratch.path());

    const Outcome outcome = run(scratch.path(), arguments);
    // What the system says of an unreadable list is its own; the rest of the line is compared.
    if (err.contains(QStringLiteral("%2")))
        QVERIFY2(outcome.err.startsWith(err.section(QStringLiteral("%2"), 0, 0)), qPrintable(outcome.err));
    else
        QCOMPARE(outcome.err, err.arg(scratch.path()));
    QCOMPARE(outcome.out, out.arg(scratch.path()));
    QCOMPARE(outcome.status, status);
    QStringList left = fixture::entriesUnder(scratch.path());
    if (!list.isEmpty()) {
        left.removeAll(QStringLiteral("Delete Quorlen.ini"));
        if (!remaining.contains(QStringLiteral("list.ini")))
            left.removeAll(QStringLiteral("list.ini"));
    }
    QCOMPARE(left, remaining);
}

QTEST_GUILESS_MAIN(TestCommandLine)
#include "tst_commandline.moc"
