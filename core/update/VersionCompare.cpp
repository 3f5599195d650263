/*
 * Checks, extracts and orders dotted version texts. Extraction and comparison both trim their
 * input first and then put it through the same strict check, so the number-by-number comparison
 * only ever sees short runs of ASCII digits.
 */
#include "core/update/VersionCompare.h"

#include "core/base/TextUtils.h"

#include <QList>
#include <QString>

namespace {

// QChar::isDigit would also accept decimal digits of other scripts.
bool isAsciiDigit(QChar c)
{
    return c >= u'0' && c <= u'9';
}

QStringView withoutLeadingZeros(QStringView number)
{
    qsizetype start = 0;
    while (start < number.size() && number[start] == u'0')
        ++start;
    // A number of zeros only becomes empty, so "0" and "000" compare equal.
    return number.mid(start);
}

// Compares by value without converting: leading zeros count for nothing.
int compareNumbers(QStringView left, QStringView right)
{
    left = withoutLeadingZeros(left);
    right = withoutLeadingZeros(right);
    // With leading zeros gone, more digits means a larger value: 10 beats 9, though it sorts
    // before it as text.
    if (left.size() != right.size())
        return left.size() < right.size() ? -1 : 1;
    return left.compare(right);
}

} // namespace

bool isVersion(QStringView text)
{
    qsizetype numbers = 1;
    qsizetype digits = 0;
    for (QChar c : text) {
        if (c == u'.') {
            // No digits since the last dot means a leading or doubled dot; a fourth dot would
            // start a fifth number.
            if (digits == 0 || ++numbers > maxVersionNumbers)
                return false;
            digits = 0;
        } else if (!isAsciiDigit(c) || ++digits > maxVersionDigits) {
            return false;
        }
    }
    // Rejects empty text and a trailing dot.
    return digits > 0;
}

std::optional<QString> versionIn(QStringView text)
{
    QString version = trimControl(text);
    if (!isVersion(version))
        return std::nullopt;
    return version;
}

std::optional<QString> versionInFeed(QByteArrayView bytes)
{
    // Latin-1 keeps every byte a character of its own, so no decoder can drop or join any of them.
    return versionIn(QString::fromLatin1(bytes));
}

std::optional<int> compareVersions(QStringView left, QStringView right)
{
    // The split views below point into these strings, which must outlive them.
    const QString leftText = trimControl(left);
    const QString rightText = trimControl(right);
    if (!isVersion(leftText) || !isVersion(rightText))
        return std::nullopt;
    const QList<QStringView> leftNumbers = QStringView(leftText).split(u'.');
    const QList<QStringView> rightNumbers = QStringView(rightText).split(u'.');
    const qsizetype count = qMax(leftNumbers.size(), rightNumbers.size());
    for (qsizetype i = 0; i < count; ++i) {
        // Padding makes 1.2 equal to 1.2.0.0.
        const QStringView l = i < leftNumbers.size() ? leftNumbers[i] : QStringView(u"0");
        const QStringView r = i < rightNumbers.size() ? rightNumbers[i] : QStringView(u"0");
        if (const int order = compareNumbers(l, r); order != 0)
            return order < 0 ? -1 : 1;
    }
    return 0;
}
