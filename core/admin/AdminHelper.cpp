#include "core/admin/AdminHelper.h"

#include "core/admin/AdminProtocol.h"
#include "core/base/FileDescriptor.h"

#include <cerrno>
#include <charconv>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace admin {
namespace {

// How often the watch looks at the parent while the input stays quiet.
constexpr int parentLookMs = 100;

bool writeAll(int fd, std::string_view text)
{
    while (!text.empty()) {
        const ssize_t written = ::write(fd, text.data(), text.size());
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        text.remove_prefix(std::size_t(written));
    }
    return true;
}

// The request, read to its "end" line; nothing when the input ends first or holds too much.
std::optional<std::string> readRequest(int in)
{
    std::string text;
    char buffer[65536];
    while (!isWholeRequest(text)) {
        const ssize_t got = ::read(in, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0 || text.size() + std::size_t(got) > maxTotalBytes)
            return std::nullopt;
        text.append(buffer, std::size_t(got));
    }
    return text;
}

bool callerIsParent(pid_t caller)
{
    return caller > 1 && ::getppid() == caller;
}

// Asks the engine to stop when the input closes or the caller is no longer the parent, until told
// to end through its own pipe.
class CallerWatch
{
public:
    CallerWatch(int in, pid_t caller, DeletionEngine& engine)
    {
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0)
            throw std::system_error(errno, std::generic_category());
        m_wakeRead.reset(ends[0]);
        m_wakeWrite.reset(ends[1]);
        m_thread = std::thread([this, in, caller, &engine] { watch(in, caller, engine); });
    }
    ~CallerWatch()
    {
        m_wakeWrite.reset();
        m_thread.join();
    }
    CallerWatch(const CallerWatch&) = delete;
    CallerWatch& operator=(const CallerWatch&) = delete;

private:
    void watch(int in, pid_t caller, DeletionEngine& engine)
    {
        bool inputOpen = true;
        for (;;) {
            pollfd fds[2] = {{m_wakeRead.fd(), POLLIN, 0}, {in, short(inputOpen ? POLLIN : 0), 0}};
            const int ready = ::poll(fds, inputOpen ? 2 : 1, parentLookMs);
            if (ready < 0 && errno != EINTR)
                break;
            if (fds[0].revents != 0)
                return;
            if (inputOpen && fds[1].revents != 0) {
                // Anything after the request is not read as more of it; only its end counts.
                char ignored[512];
                const ssize_t got = ::read(in, ignored, sizeof ignored);
                if (got == 0 || (got < 0 && errno != EINTR && errno != EAGAIN) ||
                    (fds[1].revents & (POLLHUP | POLLERR))) {
                    inputOpen = false;
                    engine.requestStop();
                }
            }
            if (!callerIsParent(caller))
                engine.requestStop();
        }
        engine.requestStop();
    }

    FileDescriptor m_wakeRead;
    FileDescriptor m_wakeWrite;
    std::thread m_thread;
};

} // namespace

std::optional<uid_t> askingUser(const char* pkexecUid)
{
    if (!pkexecUid || !*pkexecUid)
        return std::nullopt;
    const std::string_view text(pkexecUid);
    uid_t user = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), user);
    if (error != std::errc() || end != text.data() + text.size() || user == uid_t(-1))
        return std::nullopt;
    return user;
}

int runHelper(int in, int out, int errors, std::optional<uid_t> user, pid_t caller, DeletionEngine& engine)
{
    if (!user) {
        writeAll(errors, "No se sabe qué usuario lo pide (falta PKEXEC_UID): no se borró nada.\n");
        return NoCaller;
    }
    if (!callerIsParent(caller)) {
        writeAll(errors, "El programa que lo pidió ya no está: no se borró nada.\n");
        return NoCaller;
    }
    const std::optional<std::string> text = readRequest(in);
    const std::optional<std::vector<Request>> requests = text ? parseRequests(*text) : std::nullopt;
    if (!requests) {
        writeAll(errors, "La petición no es válida: no se borró nada.\n");
        return BadRequest;
    }
    // Read again after the wait for the request: the caller may have gone meanwhile.
    if (!callerIsParent(caller)) {
        writeAll(errors, "El programa que lo pidió ya no está: no se borró nada.\n");
        return NoCaller;
    }

    std::vector<std::string> paths;
    std::vector<DeletionEngine::Seen> seen;
    for (const Request& request : *requests) {
        paths.push_back(request.path);
        seen.push_back(request.seen);
    }
    engine.takeLinesFor(*user, std::move(seen));
    bool failed = false;
    DeletionEngine::SurveyTotals totals;
    {
        const CallerWatch watch(in, caller, engine);
        totals = engine.runLines(paths, DeletionEngine::Mode::Delete,
                                 [&](const DeletionEngine::Survey& line, std::size_t index) {
                                     failed = failed || line.failure.has_value();
                                     writeAll(out, encodeAnswer({index, line}));
                                 });
    }
    writeAll(out, totals.stopped ? "end stopped\n" : "end\n");
    if (totals.stopped)
        return Stopped;
    return failed ? SomeFailed : AllDeleted;
}

} // namespace admin
