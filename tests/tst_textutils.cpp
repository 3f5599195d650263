// The text rules both programs share: a line's trimming and a text's lines.
#include "core/base/TextUtils.h"

#include <QTest>

// Checks the two free functions against tables: Qt Test runs each slot once per row of its _data
// slot, so the column names and types added there must match what QFETCH reads.
class TestTextUtils : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void trimControl_data();
    void trimControl();
    void textLines_data();
    void textLines();
};

void TestTextUtils::trimControl_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("expected");
    QTest::newRow("empty") << QString() << QString();
    QTest::newRow("only blanks and tabs") << QStringLiteral(" \t \t") << QString();
    // U+0001, CR and LF go from the front. U+007F is not trimmed, so it stays at the end and keeps
    // the U+001F before it.
    QTest::newRow("control characters")
        << QStringLiteral("\x01\r\n/a b\x1f\x7f") << QStringLiteral("/a b\x1f\x7f");
    QTest::newRow("inner blanks kept") << QStringLiteral("  /a  b  ") << QStringLiteral("/a  b");
    QTest::newRow("no-break space kept")
        << QStringLiteral(u"\u00a0x\u00a0") << QStringLiteral(u"\u00a0x\u00a0");
}

void TestTextUtils::trimControl()
{
    QFETCH(QString, input);
    QFETCH(QString, expected);
    // The leading :: is needed: inside the class the plain name means this slot, which hides the
    // free function.
    QCOMPARE(::trimControl(input), expected);
}

void TestTextUtils::textLines_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("empty") << QString() << QStringList();
    QTest::newRow("one line") << QStringLiteral("a") << QStringList{QStringLiteral("a")};
    QTest::newRow("final break is not a line")
        << QStringLiteral("a\nb\n") << QStringList{QStringLiteral("a"), QStringLiteral("b")};
    // A break ends a line, so a lone break gives one empty line, while empty text gives none.
    QTest::newRow("only a break") << QStringLiteral("\n") << QStringList{QString()};
    QTest::newRow("empty middle line")
        << QStringLiteral("a\n\nb") << QStringList{QStringLiteral("a"), QString(), QStringLiteral("b")};
    QTest::newRow("text box separators break lines")
        << QStringLiteral(u"a\u2028b\u2029c\u2029")
        << QStringList{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")};
    // CR and U+0085 are often taken as line ends; here they stay in the line.
    QTest::newRow("anything else stays in the line")
        << QStringLiteral(u"\u00A0a\u0001\r\u0085b")
        << QStringList{QStringLiteral(u"\u00A0a\u0001\r\u0085b")};
}

void TestTextUtils::textLines()
{
    QFETCH(QString, text);
    QFETCH(QStringList, expected);
    QCOMPARE(::textLines(text), expected);
}

QTEST_GUILESS_MAIN(TestTextUtils)

#include "tst_textutils.moc"
