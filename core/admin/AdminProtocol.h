// What the cleaner and its administrator helper say to each other through the helper's standard
// input and output: plain lines, read by both sides with the same code.
//
// The request: the line "delete-quorlen-admin 1", then one line per path to delete, "K DEVICE INODE
// PATH" (K is f, d or l: the kind the user's side saw; DEVICE and INODE in decimal; PATH its bytes to
// the end of the line), then the line "end". The helper answers one line per path as soon as it is
// done, "INDEX OUTCOME FAILURE ERROR FILES FOLDERS STAYS PLACE SOURCE" (the refusal, if any, is the
// OUTCOME; PLACE and SOURCE say which protected folder, or which link, "-" when none), and last the
// line "end" or "end stopped".
#pragma once

#include "core/deletion/DeletionEngine.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace admin {

// Bounds on what the helper reads before it does anything.
constexpr std::size_t maxRequests = 4096;
constexpr std::size_t maxRequestBytes = 64 * 1024;
constexpr std::size_t maxTotalBytes = 4 * 1024 * 1024;

constexpr std::string_view header = "delete-quorlen-admin 1";
constexpr std::string_view endLine = "end";

struct Request
{
    std::string path; // absolute, as the user's side found the entry
    DeletionEngine::Seen seen;
};

std::string encodeRequests(const std::vector<Request>& requests);
// The whole request text, its closing "end" line included; nothing unless every line is well formed
// and within the bounds.
std::optional<std::vector<Request>> parseRequests(std::string_view text);
// Whether `text` so far holds a whole request (it ends in the "end" line): the helper reads until then.
bool isWholeRequest(std::string_view text);

// What became of one path.
struct Answer
{
    std::size_t index = 0;
    DeletionEngine::Survey line; // its failure, error, counts, stays and refusals only
};

std::string encodeAnswer(const Answer& answer);
std::optional<Answer> parseAnswer(std::string_view text);

} // namespace admin
