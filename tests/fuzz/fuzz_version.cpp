// Fuzzes the version comparison with three texts: the order is antisymmetric and transitive, and two
// texts compare equal exactly when they spell the same version.
#include "core/base/TextUtils.h"
#include "core/update/VersionCompare.h"

#include <QList>
#include <QRegularExpression>
#include <QString>
#include <cstdio>
#include <cstdlib>
#include <optional>

namespace {

void require(bool holds, const char* what)
{
    if (!holds) {
        std::fprintf(stderr, "property broken: %s\n", what);
        std::abort();
    }
}

// The version a text spells, written one way only: numbers without leading zeros, no trailing
// zero numbers. Nothing when the text is not a version.
std::optional<QString> canonical(const QString& text)
{
    // One to four dot-separated numbers of up to ten digits each. Surrounding blanks are trimmed
    // first, so they do not stop a text from being a version.
    static const QRegularExpression shape(QStringLiteral("^[0-9]{1,10}(\\.[0-9]{1,10}){0,3}$"));
    const QString trimmed = trimControl(text);
    if (!shape.match(trimmed).hasMatch())
        return std::nullopt;
    QStringList numbers = trimmed.split(u'.');
    for (QString& number : numbers) {
        // Leading zeros go before the trailing numbers are looked at, so that "00" is already "0"
        // by then: "01.20.00" becomes 1, 20, 0 and ends as "1.20". The size check keeps the last
        // digit of a number that is all zeros.
        while (number.size() > 1 && number.front() == u'0')
            number.remove(0, 1);
    }
    // The first number stays even when it is zero, so "0.0" gives "0" and not an empty text.
    while (numbers.size() > 1 && numbers.last() == u"0")
        numbers.removeLast();
    return numbers.join(u'.');
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QList<QByteArray> parts =
        QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size)).split('\n');
    QList<QString> texts;
    // Missing texts become empty ones, which are not versions; anything after the third line is
    // ignored.
    for (qsizetype i = 0; i < 3; ++i)
        texts.append(i < parts.size() ? QString::fromUtf8(parts[i]) : QString());

    // All nine ordered pairs, each text with itself included, where antisymmetry leaves 0 as the
    // one possible answer.
    for (const QString& a : texts) {
        for (const QString& b : texts) {
            const std::optional<int> ab = compareVersions(a, b);
            const std::optional<int> ba = compareVersions(b, a);
            const std::optional<QString> ca = canonical(a);
            const std::optional<QString> cb = canonical(b);
            require(ab.has_value() == (ca && cb), "an order exactly when both texts are versions");
            require(ba.has_value() == ab.has_value(), "an order both ways or neither");
            if (!ab)
                continue;
            require(*ab >= -1 && *ab <= 1, "the order is -1, 0 or 1");
            require(*ab == -*ba, "antisymmetric");
            require((*ab == 0) == (*ca == *cb), "equal exactly for the same version");
        }
    }
    const auto order = [&](int i, int j) { return compareVersions(texts[i], texts[j]); };
    const std::optional<int> ab = order(0, 1);
    const std::optional<int> bc = order(1, 2);
    const std::optional<int> ac = order(0, 2);
    // When both steps have an order, all three texts are versions, and the pairs above have
    // already shown that a and c compare. That is why `ac` is read without a check.
    if (ab && bc) {
        if (*ab <= 0 && *bc <= 0)
            require(*ac <= 0, "transitive: a <= b <= c gives a <= c");
        if ((*ab < 0 && *bc <= 0) || (*ab <= 0 && *bc < 0))
            require(*ac < 0, "transitive: a < c when either step is strict");
        if (*ab >= 0 && *bc >= 0)
            require(*ac >= 0, "transitive: a >= b >= c gives a >= c");
    }
    return 0;
}
