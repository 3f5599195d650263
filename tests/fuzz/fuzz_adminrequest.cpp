// Fuzzes what the administrator helper reads before it deletes anything: a request that parses is
// written back byte for byte; one that does not makes the helper itself refuse it with nothing
// touched in a scratch folder its lines could name. Each input line is also read as an answer, and
// an answer that parses is written back to the same answer.
#include "core/admin/AdminHelper.h"
#include "core/admin/AdminProtocol.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

void require(bool holds, const char* what)
{
    if (!holds) {
        std::fprintf(stderr, "property broken: %s\n", what);
        std::abort();
    }
}

fs::path scratch;

void removeScratch()
{
    std::error_code ignored;
    fs::remove_all(scratch, ignored);
}

std::size_t entriesIn(const fs::path& folder)
{
    std::size_t count = 0;
    for (auto it = fs::recursive_directory_iterator(folder); it != fs::recursive_directory_iterator(); ++it)
        ++count;
    return count;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/dq-fuzz-admin-XXXXXX";
    if (!::mkdtemp(pattern.data()))
        std::abort();
    scratch = pattern;
    std::atexit(removeScratch);
    fs::create_directories(scratch / "a/b");
    std::fclose(std::fopen((scratch / "a/b/c").c_str(), "w"));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // "@" stands for the scratch folder, so lines may name what is in it.
    std::string text;
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] == '@')
            text += scratch.string();
        else
            text += char(data[i]);
    }

    for (std::size_t begin = 0; begin < text.size();) {
        std::size_t end = text.find('\n', begin);
        if (end == std::string::npos)
            end = text.size();
        if (const auto answer = admin::parseAnswer(std::string_view(text).substr(begin, end - begin))) {
            const auto again = admin::parseAnswer(admin::encodeAnswer(*answer));
            require(again && again->index == answer->index && again->line.stays == answer->line.stays &&
                        again->line.error == answer->line.error && again->line.failure == answer->line.failure &&
                        again->line.refusedForUser == answer->line.refusedForUser &&
                        again->line.refusal.has_value() == answer->line.refusal.has_value() &&
                        (!answer->line.refusal ||
                         (again->line.refusal->reason == answer->line.refusal->reason &&
                          again->line.refusal->protectedAs.path == answer->line.refusal->protectedAs.path &&
                          again->line.refusal->protectedAs.source == answer->line.refusal->protectedAs.source &&
                          again->line.refusal->link == answer->line.refusal->link)),
                    "an answer does not read back as itself");
        }
        begin = end + 1;
    }

    // The helper reads its input in parts of 64 KiB and takes what comes up to a part that ends the
    // request; within one part, the whole input is the request.
    if (text.size() >= 65536)
        return 0;
    if (const auto requests = admin::parseRequests(text)) {
        require(admin::encodeRequests(*requests) == text, "a request does not write back as itself");
        return 0;
    }
    // Malformed: the helper, as it runs, must refuse it whole.
    const int in = ::memfd_create("request", MFD_CLOEXEC);
    const int out = ::memfd_create("answers", MFD_CLOEXEC);
    require(in >= 0 && out >= 0, "no memory file");
    require(::write(in, text.data(), text.size()) == ssize_t(text.size()), "request not written");
    ::lseek(in, 0, SEEK_SET);
    DeletionEngine engine;
    const int status = admin::runHelper(in, out, out, ::getuid(), ::getppid(), engine);
    ::close(in);
    require(status == admin::BadRequest || status == admin::NoCaller, "a malformed request was taken");
    char answer;
    ::lseek(out, 0, SEEK_SET);
    // Only the refusal's one line on its error output, which is `out` here too: no answer.
    std::string said;
    while (::read(out, &answer, 1) == 1)
        said += answer;
    ::close(out);
    require(said.find('\n') == said.size() - 1 && said.find("no se borró nada") != std::string::npos,
            "a malformed request was answered");
    require(entriesIn(scratch) == 3, "a malformed request deleted something");
    return 0;
}
