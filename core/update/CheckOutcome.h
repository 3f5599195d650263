// How an update check ended, as the updater's exit status tells the cleaner: the updater reads no
// arguments and shares nothing else with it.
#pragma once

#include <optional>

enum class CheckOutcome : int
{
    UpToDate = 0,      // the feed names no later version than this one
    Asked = 10,        // a later version exists, and the user answered the question
    NotChecked = 11,   // no network, no version in the feed, or the check's time ran out
    FailureShown = 12, // the browser failed, and the updater has said so in a box of its own
    Closed = 13,       // closed before its end: the cleaner closes, or a box went unanswered
};

// The outcome an updater's end tells; nothing for one that was killed or exited with another code.
inline std::optional<CheckOutcome> checkOutcomeOf(int exitCode, bool exited)
{
    if (!exited)
        return std::nullopt;
    switch (CheckOutcome(exitCode)) {
    case CheckOutcome::UpToDate:
    case CheckOutcome::Asked:
    case CheckOutcome::NotChecked:
    case CheckOutcome::FailureShown:
    case CheckOutcome::Closed:
        return CheckOutcome(exitCode);
    }
    return std::nullopt;
}
