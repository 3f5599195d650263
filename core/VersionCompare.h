// Comparison of the feed's version text with the program's own version.
#pragma once

#include <QStringView>
#include <optional>

// True when the text is decimal numbers (ASCII digits) separated by single dots, as in 1.0.0.6.
bool isVersion(QStringView text);

// Compares two version texts number by number from the left, a missing number counting as 0, after
// trimming blanks and control characters around each. Numbers of any length compare by value.
// Returns a negative, zero or positive value, or nothing when either text is not a version.
std::optional<int> compareVersions(QStringView left, QStringView right);
