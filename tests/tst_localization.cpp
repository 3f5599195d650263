// The system's and Qt's own messages, shown in Spanish.
#include "core/base/Localization.h"

#include <QFile>
#include <QTest>
#include <cerrno>
#include <cstring>

class TestLocalization : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void systemTextInSpanish_data();
    void systemTextInSpanish();
    void qtSpeaksSpanish();
};

void TestLocalization::systemTextInSpanish_data()
{
    QTest::addColumn<int>("error");
    QTest::addColumn<QString>("spanish");
    QTest::newRow("not found") << ENOENT << QStringLiteral("No existe el archivo o el directorio");
    QTest::newRow("permission denied") << EACCES << QStringLiteral("Permiso denegado");
    QTest::newRow("read-only file system") << EROFS << QStringLiteral("Sistema de archivos de solo lectura");
    QTest::newRow("no space left") << ENOSPC << QStringLiteral("No queda espacio en el dispositivo");
    QTest::newRow("busy") << EBUSY << QStringLiteral("Dispositivo o recurso ocupado");
}

void TestLocalization::systemTextInSpanish()
{
    QFETCH(int, error);
    QFETCH(QString, spanish);
    const QString system = QString::fromLocal8Bit(std::strerror(error));
    QCOMPARE(spanishSystemText(QStringLiteral("No se pudo guardar \"/x\": ") + system),
             QStringLiteral("No se pudo guardar \"/x\": ") + spanish);
}

void TestLocalization::qtSpeaksSpanish()
{
    QVERIFY2(installQtSpanishTranslations(), "qtbase_es.qm was not found");
    QCOMPARE(QCoreApplication::translate("QIODevice", "No space left on device"),
             QStringLiteral("No queda espacio en el dispositivo"));
    QFile missing(QStringLiteral("/nonexistent-folder/file"));
    QVERIFY(!missing.open(QIODevice::ReadOnly));
    const QString text = spanishSystemText(missing.errorString());
    QVERIFY2(!text.isEmpty() && !text.contains(QLatin1StringView("No such file")), qPrintable(text));
}

QTEST_GUILESS_MAIN(TestLocalization)

#include "tst_localization.moc"
