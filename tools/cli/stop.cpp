#include "stop.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <thread>
#include <unistd.h>

namespace cli {

namespace {

constexpr int kWatchIntervalMs = 50;

// Set by the signal handler, read by the watcher and the commands.
std::atomic<int> g_stopSignal{0};
static_assert(std::atomic<int>::is_always_lock_free, "set from the signal handler");
int g_pipe[2] = {-1, -1};
// The connection of the running storage call; read by the signal handler,
// so it is atomic, and changed only under g_handOver.
std::atomic<AS3_Connection *> g_running{nullptr};
static_assert(std::atomic<AS3_Connection *>::is_always_lock_free,
              "read from the signal handler");
// Held by the watcher while it calls AS3_Abort, and by RunningCall while it
// hands a connection over or takes it back.
std::mutex g_handOver;
std::atomic<bool> g_quit{false};
std::thread g_watcher;

extern "C" void OnStopSignal(int sig)
{
    int saved = errno;
    // A second signal while no storage call runs (for example while the
    // account service does not answer) ends the process at once: nothing of
    // ours needs cleaning up then.
    if (g_stopSignal.load() && g_running.load() == nullptr) {
        signal(sig, SIG_DFL);
        raise(sig);
    }
    g_stopSignal.store(1);
    if (g_pipe[1] >= 0) {
        char b = 1;
        ssize_t r = write(g_pipe[1], &b, 1);
        (void)r;
    }
    errno = saved;
}

void DrainPipe()
{
    struct pollfd p = {g_pipe[0], POLLIN, 0};
    if (poll(&p, 1, kWatchIntervalMs) > 0 && (p.revents & POLLIN)) {
        char buf[64];
        ssize_t n = read(g_pipe[0], buf, sizeof buf);
        (void)n;
    }
}

// Says once that the client is stopping. Written before the hand-over lock
// is taken: a slow standard error must not hold up the running call.
void TellStopping(bool &told)
{
    if (told || g_running.load() == nullptr)
        return;
    static const char msg[] = "\ncirrola: stopping after the current item...\n";
    ssize_t w = write(2, msg, sizeof msg - 1);
    (void)w;
    told = true;
}

void WatchLoop()
{
    bool told = false;
    while (!g_quit.load()) {
        DrainPipe();
        if (!g_stopSignal.load())
            continue;
        TellStopping(told);
        std::lock_guard<std::mutex> lock(g_handOver);
        if (AS3_Connection *c = g_running.load())
            AS3_Abort(c);
    }
}

}  // namespace

void InstallStopHandling()
{
    if (pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        g_pipe[0] = g_pipe[1] = -1;
    }
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = OnStopSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;  // no SA_RESTART: a password prompt gives up on Ctrl-C
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    if (g_pipe[0] >= 0) {
        // The watcher must not take the signals: block them in it.
        sigset_t all, old;
        sigemptyset(&all);
        sigaddset(&all, SIGINT);
        sigaddset(&all, SIGTERM);
        pthread_sigmask(SIG_BLOCK, &all, &old);
        g_watcher = std::thread(WatchLoop);
        pthread_sigmask(SIG_SETMASK, &old, nullptr);
    }
}

void ShutdownStopHandling()
{
    g_quit.store(true);
    if (g_pipe[1] >= 0) {
        char b = 0;
        ssize_t r = write(g_pipe[1], &b, 1);
        (void)r;
    }
    if (g_watcher.joinable())
        g_watcher.join();
}

bool StopRequested()
{
    return g_stopSignal.load() != 0;
}

RunningCall::RunningCall(AS3_Connection *connection)
{
    {
        std::lock_guard<std::mutex> lock(g_handOver);
        g_running.store(connection);
    }
    if (g_stopSignal.load() && connection != nullptr)
        AS3_Abort(connection);
}

RunningCall::~RunningCall()
{
    std::lock_guard<std::mutex> lock(g_handOver);
    g_running.store(nullptr);
}

}  // namespace cli
