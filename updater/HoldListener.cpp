#include "updater/HoldListener.h"

#include "common/BackgroundProgram.h"

#include <atomic>
#include <csignal>
#include <optional>
#include <sys/signalfd.h>
#include <unistd.h>

namespace {

// Read by total() in whatever thread asks; -1 until listen().
std::atomic<int> lengths{-1};
std::atomic<long long> heldMs{0};
// The parent that may hold this process, and whether the check is over.
std::atomic<pid_t> holder{0};
std::atomic<bool> ending{false};
std::atomic<bool> holderGone{false};
// Below 0 while a hold has begun and its length is not yet told: holdBeganValue's form.
std::atomic<int> pendingHold{0};

void take(int value)
{
    if (value < 0) {
        pendingHold.store(value, std::memory_order_relaxed);
        return;
    }
    pendingHold.store(0, std::memory_order_relaxed);
    heldMs.fetch_add(value, std::memory_order_relaxed);
}

// A thread that does not block the signal (one that unblocked it on its own) takes the value here
// instead of ending the process.
void takeLength(int, siginfo_t* info, void*)
{
    take(info->si_value.sival_int);
}

// SIGCONT: this process runs again, and if nobody is left to let the rest of the group go, or the check is
// over, it does so itself. Only async-signal-safe calls here.
void goOn(int)
{
    const bool gone = ::getppid() != holder.load(std::memory_order_relaxed);
    if (gone)
        holderGone.store(true, std::memory_order_relaxed);
    if (gone || ending.load(std::memory_order_relaxed))
        ::kill(0, SIGCONT);
}

} // namespace

namespace HeldBack {

void listen()
{
    if (lengths.load() >= 0)
        return;
    holder.store(::getppid());
    ::signal(refusalSignal(), SIG_DFL);
    Refusal::enable();

    struct sigaction action
    {
    };
    action.sa_sigaction = takeLength;
    action.sa_flags = SA_SIGINFO | SA_RESTART;
    ::sigaction(lengthSignal(), &action, nullptr);
    struct sigaction resume
    {
    };
    resume.sa_handler = goOn;
    resume.sa_flags = SA_RESTART;
    ::sigaction(SIGCONT, &resume, nullptr);
    // A SIGHUP, such as the kernel's to a stopped group that its holder's death left orphaned (with
    // SIGCONT after it), means only "go on".
    ::signal(SIGHUP, SIG_IGN);

    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, lengthSignal());
    ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
    lengths.store(::signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC));
    Clock::install(new HoldAwareClock);
}

std::chrono::milliseconds total()
{
    const int fd = lengths.load();
    if (fd >= 0) {
        signalfd_siginfo told{};
        while (::read(fd, &told, sizeof told) == ssize_t(sizeof told))
            take(told.ssi_int);
    }
    // Nobody will tell the length of the hold in force when the holder died: it lasted until now.
    if (holderGone.load(std::memory_order_relaxed)) {
        if (const int began = pendingHold.exchange(0, std::memory_order_relaxed); began < 0) {
            const long long now = -1 - holdBeganValue(std::chrono::steady_clock::now());
            const long long start = -1 - began;
            heldMs.fetch_add((now - start) & ((1LL << 30) - 1), std::memory_order_relaxed);
        }
    }
    return std::chrono::milliseconds(heldMs.load(std::memory_order_relaxed));
}

void letGoWhole()
{
    ending.store(true);
    // Never released: a hold that comes now lets the leader go at once, and the leader its group.
    static const Refusal forGood;
    ::kill(0, SIGCONT);
}

void HoldAwareClock::pause(std::chrono::milliseconds duration)
{
    Clock::system().pause(duration);
}

Clock::TimerId HoldAwareClock::callAfter(std::chrono::milliseconds delay, QObject* context,
                                         std::function<void()> action)
{
    const TimerId id = ++m_lastId;
    arm(id, delay, context, total(), std::chrono::steady_clock::now() + delay, std::move(action));
    return id;
}

void HoldAwareClock::arm(TimerId id, std::chrono::milliseconds wait, QObject* context,
                         std::chrono::milliseconds held, std::chrono::steady_clock::time_point due,
                         std::function<void()> action)
{
    m_system.insert(id, Clock::system().callAfter(wait, context, [=, this]() mutable {
        // Time the process spent held back is none of its own waiting: the delay runs on by as much.
        if (const auto heldNow = total(); heldNow > held) {
            due += heldNow - held;
            const auto left =
                std::chrono::ceil<std::chrono::milliseconds>(due - std::chrono::steady_clock::now());
            if (left.count() > 0) {
                arm(id, left, context, heldNow, due, std::move(action));
                return;
            }
        }
        m_system.remove(id);
        action();
    }));
}

void HoldAwareClock::cancel(TimerId id)
{
    if (const auto system = m_system.constFind(id); system != m_system.constEnd()) {
        Clock::system().cancel(*system);
        m_system.erase(system);
    }
}

} // namespace HeldBack
