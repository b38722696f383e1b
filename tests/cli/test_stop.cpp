// The Ctrl-C watcher of the client against a stand-in AS3_Abort that is slow
// (as when standard error blocks the watcher between its message and the
// abort): a connection taken back from the watcher is never touched again,
// and calls running on several connections at once are all stopped.
#include "stop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <thread>

// The stand-in connection records whether it was used after its release.
struct AS3_Connection {
    std::atomic<bool> released{false};
    std::atomic<int> watcherAborts{0};
    std::atomic<int> usesAfterRelease{0};
};

namespace {

std::thread::id g_mainThread;
std::atomic<bool> g_watcherInAbort{false};

}  // namespace

extern "C" AS3_Connection *AS3_Abort(AS3_Connection *c)
{
    if (std::this_thread::get_id() == g_mainThread)
        return c;
    g_watcherInAbort = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    if (c->released)
        ++c->usesAfterRelease;
    ++c->watcherAborts;
    g_watcherInAbort = false;
    return c;
}

namespace {

template <typename Pred>
bool WaitFor(Pred pred)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!pred()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

TEST(StopWatcher, NeverTouchesAConnectionAfterItIsTakenBack)
{
    g_mainThread = std::this_thread::get_id();
    cli::InstallStopHandling();
    raise(SIGINT);
    ASSERT_TRUE(cli::StopRequested());

    AS3_Connection first, second;
    for (AS3_Connection *c : {&first, &second}) {
        {
            cli::RunningCall running(c);
            ASSERT_TRUE(WaitFor([] { return g_watcherInAbort.load(); }))
                << "the watcher never called AS3_Abort during the call";
        }
        // What the client does next: release the connection.
        c->released = true;
    }
    // Calls on two connections at once (two workers): both are stopped.
    AS3_Connection third, fourth;
    std::atomic<int> stopped{0};
    auto worker = [&stopped](AS3_Connection *c) {
        cli::RunningCall running(c);
        if (WaitFor([c] { return c->watcherAborts.load() >= 1; }))
            ++stopped;
    };
    std::thread a(worker, &third), b(worker, &fourth);
    a.join();
    b.join();
    EXPECT_EQ(2, stopped.load()) << "a call running beside another was not stopped";
    third.released = fourth.released = true;
    // Idle for a few watch rounds: no call touches a released connection.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    cli::ShutdownStopHandling();
    for (AS3_Connection *c : {&first, &second, &third, &fourth}) {
        EXPECT_GE(c->watcherAborts.load(), 1);
        EXPECT_EQ(0, c->usesAfterRelease.load());
    }
}

}  // namespace
