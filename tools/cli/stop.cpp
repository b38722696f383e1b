#include "stop.h"

#include "local_files.h"
#include "report.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <poll.h>
#include <thread>
#include <unistd.h>

namespace cli {

namespace {

constexpr int kWatchIntervalMs = 50;
// Storage calls that may run at once (one per worker thread).
constexpr int kSlots = 64;
constexpr int kRemoveRounds = 3;

// Signals received; set by the signal handler, read by the watcher and the
// commands.
std::atomic<int> g_signals{0};
static_assert(std::atomic<int>::is_always_lock_free, "set from the signal handler");
std::atomic<bool> g_watching{false};
int g_pipe[2] = {-1, -1};
// The connections of the running storage calls, changed only under
// g_handOver.
AS3_Connection *g_running[kSlots] = {};
// Held by the watcher while it calls AS3_Abort, and by RunningCall while it
// hands a connection over or takes it back.
std::mutex g_handOver;
std::atomic<bool> g_quit{false};
std::thread g_watcher;

// The registered temporary paths, by id.
std::mutex g_tempLock;
std::map<int, std::string> g_temps;
int g_nextTemp = 0;

void Say(const char *text)
{
    ssize_t w = write(2, text, strlen(text));
    (void)w;
}

extern "C" void OnStopSignal(int sig)
{
    int saved = errno;
    // Without the watcher a second signal ends the process here.
    if (g_signals.fetch_add(1) >= 1 && !g_watching.load()) {
        signal(sig, SIG_DFL);
        raise(sig);
    }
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

bool AnyRunning()
{
    std::lock_guard<std::mutex> lock(g_handOver);
    for (AS3_Connection *c : g_running)
        if (c != nullptr)
            return true;
    return false;
}

// Says once that the client is stopping. Written before the hand-over lock
// is taken for the aborts: a slow standard error must not hold up the
// running calls.
void TellStopping(bool &told)
{
    if (told || !AnyRunning())
        return;
    Say("\ncirrola: stopping... (press Ctrl-C again to end at once)\n");
    told = true;
}

// The second signal: remove the temporary paths and end. The transfers go
// on meanwhile and may add to a folder that is being removed: a few rounds
// take what they added.
[[noreturn]] void EndNow()
{
    Say("\ncirrola: ending at once; removing temporary files...\n");
    {
        std::lock_guard<std::mutex> lock(g_tempLock);
        for (const auto &t : g_temps)
            for (int round = 0; round < kRemoveRounds && !RemoveLocalTree(t.second); ++round) {
            }
    }
    Say("cirrola: stopped\n");
    _exit(kExitStopped);
}

void WatchLoop()
{
    bool told = false;
    while (!g_quit.load()) {
        DrainPipe();
        int signals = g_signals.load();
        if (signals == 0)
            continue;
        if (signals >= 2)
            EndNow();
        TellStopping(told);
        AbortRunningCalls();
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
        g_watching.store(true);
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
    g_watching.store(false);
}

bool StopRequested()
{
    return g_signals.load() != 0;
}

void AbortRunningCalls()
{
    std::lock_guard<std::mutex> lock(g_handOver);
    for (AS3_Connection *c : g_running)
        if (c != nullptr)
            AS3_Abort(c);
}

RunningCall::RunningCall(AS3_Connection *connection)
{
    if (connection == nullptr)
        return;
    {
        std::lock_guard<std::mutex> lock(g_handOver);
        for (int i = 0; i < kSlots && slot_ < 0; ++i)
            if (g_running[i] == nullptr)
                g_running[slot_ = i] = connection;
    }
    if (g_signals.load())
        AS3_Abort(connection);
}

RunningCall::~RunningCall()
{
    if (slot_ < 0)
        return;
    std::lock_guard<std::mutex> lock(g_handOver);
    g_running[slot_] = nullptr;
}

TemporaryPath::TemporaryPath(std::string path) : path_(std::move(path))
{
    std::lock_guard<std::mutex> lock(g_tempLock);
    id_ = g_nextTemp++;
    g_temps[id_] = path_;
}

TemporaryPath::~TemporaryPath()
{
    Release();
}

bool TemporaryPath::Remove()
{
    std::lock_guard<std::mutex> lock(g_tempLock);
    bool gone = RemoveLocalTree(path_);
    g_temps.erase(id_);
    return gone;
}

void TemporaryPath::Release()
{
    std::lock_guard<std::mutex> lock(g_tempLock);
    g_temps.erase(id_);
}

}  // namespace cli
