// The program's version texts, by name.
#include "core/base/VersionInfo.h"

#include <QTest>

// Runs each table row's name through versionText and compares the result with the row's expected
// text.
class TestVersionInfo : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void versionTexts_data();
    void versionTexts();
};

void TestVersionInfo::versionTexts_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("expected");
    // Expected through the macro, so a changed version number needs no edit here.
    QTest::newRow("FileVersion") << QStringLiteral("FileVersion") << QStringLiteral(DQ_FILE_VERSION);
    QTest::newRow("ProductName") << QStringLiteral("ProductName") << QStringLiteral("Delete Quorlen");
    // QString equality treats null and empty alike, so either passes for an unknown name.
    QTest::newRow("unknown name") << QStringLiteral("CompanyName") << QString();
    QTest::newRow("case matters") << QStringLiteral("fileversion") << QString();
}

void TestVersionInfo::versionTexts()
{
    QFETCH(QString, name);
    QFETCH(QString, expected);
    QCOMPARE(versionText(name), expected);
}

// Runs on a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(TestVersionInfo)

#include "tst_versioninfo.moc"
