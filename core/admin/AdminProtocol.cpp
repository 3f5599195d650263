#include "core/admin/AdminProtocol.h"

#include <charconv>

namespace admin {
namespace {

using Survey = DeletionEngine::Survey;

template <typename Number> bool parseNumber(std::string_view text, Number& out)
{
    // One spelling per number: no sign, no leading zero.
    if (text.empty() || (text.size() > 1 && text.front() == '0'))
        return false;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out);
    return error == std::errc() && end == text.data() + text.size();
}

// The next field up to a blank, taken off `text`.
std::string_view takeField(std::string_view& text)
{
    const std::size_t blank = text.find(' ');
    const std::string_view field = text.substr(0, blank);
    text = blank == std::string_view::npos ? std::string_view() : text.substr(blank + 1);
    return field;
}

char kindLetter(Survey::Kind kind)
{
    switch (kind) {
    case Survey::Kind::File:
        return 'f';
    case Survey::Kind::Folder:
        return 'd';
    case Survey::Kind::Link:
        return 'l';
    }
    return 'f';
}

std::optional<Survey::Kind> kindOfLetter(std::string_view letter)
{
    if (letter == "f")
        return Survey::Kind::File;
    if (letter == "d")
        return Survey::Kind::Folder;
    if (letter == "l")
        return Survey::Kind::Link;
    return std::nullopt;
}

// Outcomes as words, so a line reads for itself in a log: what the helper refused for the user, or
// what the run refuses for anyone.
struct Outcome
{
    std::string_view word;
    std::optional<Survey::ForUser> forUser;
    std::optional<ListedRefusal::Reason> reason;
    protection::Kind protectedKind = protection::Kind::Root;
};
using Reason = ListedRefusal::Reason;
constexpr Outcome outcomes[] = {
    {"done", {}, {}},
    {"not-plain", Survey::ForUser::NotPlain, {}},
    {"link", Survey::ForUser::Link, {}},
    {"foreign-folder", Survey::ForUser::ForeignFolder, {}},
    {"not-as-seen", Survey::ForUser::NotAsSeen, {}},
    {"ends-in-dot", {}, Reason::EndsInDot},
    {"root", {}, Reason::Root},
    {"mount-root", {}, Reason::MountRoot},
    {"foreign-link", {}, Reason::ForeignLink},
    {"protected-root", {}, Reason::Protected, protection::Kind::Root},
    {"protected-system", {}, Reason::Protected, protection::Kind::System},
    {"protected-home", {}, Reason::Protected, protection::Kind::Home},
    {"protected-own-home", {}, Reason::Protected, protection::Kind::OwnHome},
    {"protected-list-folder", {}, Reason::Protected, protection::Kind::ListFolder},
    {"protected-program-folder", {}, Reason::Protected, protection::Kind::ProgramFolder},
    {"protected-lock-folder", {}, Reason::Protected, protection::Kind::LockFolder},
    {"protected-named", {}, Reason::Protected, protection::Kind::Named},
};

bool isOutcomeOf(const Outcome& outcome, const Survey& line)
{
    if (outcome.forUser != line.refusedForUser)
        return false;
    const std::optional<Reason> reason = line.refusal ? std::optional(line.refusal->reason) : std::nullopt;
    if (outcome.reason != reason)
        return false;
    return reason != Reason::Protected || outcome.protectedKind == line.refusal->protectedAs.kind;
}

constexpr std::pair<std::string_view, std::optional<DeletionEngine::Failure>> failures[] = {
    {"-", std::nullopt},
    {"file", DeletionEngine::Failure::File},
    {"folder", DeletionEngine::Failure::Folder},
    {"invalid", DeletionEngine::Failure::InvalidPath},
};

// A name that stayed may hold any byte but NUL: blanks, line ends and "%" go as %XX.
std::string escaped(std::string_view bytes)
{
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte <= ' ' || byte == '%' || byte == 0x7f) {
            out += '%';
            out += hex[byte >> 4];
            out += hex[byte & 15];
        } else {
            out += c;
        }
    }
    return out;
}

std::optional<std::string> unescaped(std::string_view text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        unsigned byte = 0;
        if (i + 2 >= text.size())
            return std::nullopt;
        const auto [end, error] = std::from_chars(text.data() + i + 1, text.data() + i + 3, byte, 16);
        if (error != std::errc() || end != text.data() + i + 3 || byte == 0)
            return std::nullopt;
        out += char(byte);
        i += 2;
    }
    return out;
}

} // namespace

std::string encodeRequests(const std::vector<Request>& requests)
{
    std::string text(header);
    text += '\n';
    for (const Request& request : requests) {
        text += kindLetter(request.seen.kind);
        text += ' ' + std::to_string(request.seen.device) + ' ' + std::to_string(request.seen.inode) + ' ';
        text += request.path;
        text += '\n';
    }
    text += endLine;
    text += '\n';
    return text;
}

bool isWholeRequest(std::string_view text)
{
    return text.ends_with("\nend\n");
}

std::optional<std::vector<Request>> parseRequests(std::string_view text)
{
    if (text.size() > maxTotalBytes || !isWholeRequest(text))
        return std::nullopt;
    std::vector<Request> requests;
    bool first = true;
    for (std::size_t begin = 0;;) {
        const std::size_t end = text.find('\n', begin);
        if (end == std::string_view::npos)
            return std::nullopt; // unreachable: the text ends in a line end
        const std::string_view line = text.substr(begin, end - begin);
        begin = end + 1;
        if (first) {
            if (line != header)
                return std::nullopt;
            first = false;
            continue;
        }
        if (line == endLine)
            return begin == text.size() ? std::optional(std::move(requests)) : std::nullopt;
        if (line.size() > maxRequestBytes || requests.size() == maxRequests)
            return std::nullopt;
        std::string_view rest = line;
        Request request;
        const std::optional<Survey::Kind> kind = kindOfLetter(takeField(rest));
        if (!kind || !parseNumber(takeField(rest), request.seen.device) ||
            !parseNumber(takeField(rest), request.seen.inode))
            return std::nullopt;
        // Only an absolute path with no NUL names one entry the same way on both sides.
        if (rest.empty() || rest.front() != '/' || rest.find('\0') != std::string_view::npos)
            return std::nullopt;
        request.seen.kind = *kind;
        request.path = std::string(rest);
        requests.push_back(std::move(request));
    }
}

// A field that may be empty: "-" then, and a name that is "-" itself escaped.
std::string fieldOf(std::string_view bytes)
{
    if (bytes.empty())
        return "-";
    return bytes == "-" ? "%2D" : escaped(bytes);
}

std::optional<std::string> readField(std::string_view field)
{
    if (field.empty())
        return std::nullopt;
    // Written escaped, so never raw.
    for (const char c : field)
        if (static_cast<unsigned char>(c) < ' ' || c == 0x7f)
            return std::nullopt;
    if (field == "-")
        return std::string();
    std::optional<std::string> bytes = unescaped(field);
    if (bytes && bytes->empty())
        return std::nullopt;
    return bytes;
}

std::string encodeAnswer(const Answer& answer)
{
    const Survey& line = answer.line;
    std::string_view outcome = outcomes[0].word;
    for (const Outcome& each : outcomes)
        if (isOutcomeOf(each, line))
            outcome = each.word;
    std::string_view failure = failures[0].first;
    for (const auto& [word, value] : failures)
        if (value == line.failure)
            failure = word;
    std::string place;
    std::string source;
    if (line.refusal && line.refusal->reason == Reason::Protected) {
        place = line.refusal->protectedAs.path;
        source = line.refusal->protectedAs.source;
    } else if (line.refusal && line.refusal->reason == Reason::ForeignLink) {
        place = line.refusal->link;
        source = std::to_string(line.refusal->linkOwner);
    }
    std::string text = std::to_string(answer.index) + ' ' + std::string(outcome) + ' ' +
                       std::string(failure) + ' ' + std::to_string(line.error) + ' ' +
                       std::to_string(line.files) + ' ' + std::to_string(line.folders) + ' ' +
                       fieldOf(line.stays) + ' ' + fieldOf(place) + ' ' + fieldOf(source);
    return text + '\n';
}

std::optional<Answer> parseAnswer(std::string_view text)
{
    if (text.ends_with('\n'))
        text.remove_suffix(1);
    Answer answer;
    Survey& line = answer.line;
    if (!parseNumber(takeField(text), answer.index))
        return std::nullopt;
    const std::string_view outcomeWord = takeField(text);
    const std::string_view failure = takeField(text);
    const Outcome* outcome = nullptr;
    for (const Outcome& each : outcomes)
        if (each.word == outcomeWord)
            outcome = &each;
    bool knownFailure = false;
    for (const auto& [word, value] : failures)
        if (word == failure) {
            line.failure = value;
            knownFailure = true;
        }
    // A refusal is always a failure.
    if (!outcome || !knownFailure || ((outcome->forUser || outcome->reason) && !line.failure))
        return std::nullopt;
    if (!parseNumber(takeField(text), line.error) || !parseNumber(takeField(text), line.files) ||
        !parseNumber(takeField(text), line.folders))
        return std::nullopt;
    std::optional<std::string> stays = readField(takeField(text));
    std::optional<std::string> place = readField(takeField(text));
    std::optional<std::string> source = readField(takeField(text));
    if (!stays || !place || !source || !text.empty())
        return std::nullopt;
    line.stays = std::move(*stays);
    line.refusedForUser = outcome->forUser;
    const bool named = outcome->reason == Reason::Protected || outcome->reason == Reason::ForeignLink;
    // Only a protected folder and a link on the way name a place, and they always do.
    if (named != !place->empty() || (!named && !source->empty()))
        return std::nullopt;
    if (outcome->reason) {
        ListedRefusal refusal;
        refusal.reason = *outcome->reason;
        if (refusal.reason == Reason::Protected) {
            refusal.protectedAs = {outcome->protectedKind, std::move(*place), std::move(*source)};
        } else if (refusal.reason == Reason::ForeignLink) {
            refusal.link = std::move(*place);
            if (!parseNumber(std::string_view(*source), refusal.linkOwner))
                return std::nullopt;
        }
        line.refusal = std::move(refusal);
    }
    return answer;
}

} // namespace admin
