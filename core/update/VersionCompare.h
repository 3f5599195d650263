// Comparison of the feed's version text with the program's own version.
#pragma once

#include <QByteArrayView>
#include <QString>
#include <QStringView>
#include <optional>

// A version has the program's own form, 1.0.0.6, and no more: anything longer is no version at all,
// so a feed can never put a text of its choosing, or of any length, into the question.
inline constexpr int maxVersionNumbers = 4;
inline constexpr int maxVersionDigits = 10;

// True when the text is one to four decimal numbers of one to ten ASCII digits, separated by single
// dots, as in 1.0.0.6.
bool isVersion(QStringView text);

// The version a text spells once blanks and line ends around it are trimmed; nothing when what is
// left is not a version.
std::optional<QString> versionIn(QStringView text);

// The same for the bytes a feed sent, each byte one character: a byte-order mark, another encoding
// or anything but ASCII around or inside the numbers makes them no version.
std::optional<QString> versionInFeed(QByteArrayView bytes);

// Compares two version texts number by number from the left, a missing number counting as 0, after
// trimming blanks and control characters around each. Numbers compare by value.
// Returns a negative, zero or positive value, or nothing when either text is not a version.
std::optional<int> compareVersions(QStringView left, QStringView right);
