// Installs the failure report and faults on purpose, as the first argument
// says: null, divide, abort, stack, throw, worker-stack (a stack overflow on
// a second thread prepared as the operation worker prepares itself),
// abort-in-malloc (SIGABRT sent to a thread that keeps allocating and
// freeing large blocks, so it most likely holds the allocator's lock). Started by test_failure_report.
// Re-executed as the report's message helper (--failure-message PATH), it
// appends the message to the file named by FAULT_CHILD_MESSAGE_LOG instead
// of showing a box.
#include "FailureReport.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <thread>

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

namespace {

int *volatile g_null = nullptr;

__attribute__((noinline)) void WriteThroughNull(int depth)
{
    int *p = g_null;
    *p = depth;
    __asm__ volatile("" ::: "memory");
}

__attribute__((noinline)) void CallChain(int depth)
{
    if (depth > 0)
        CallChain(depth - 1);
    else
        WriteThroughNull(depth);
    __asm__ volatile("" ::: "memory");
}

__attribute__((noinline)) int Divide(volatile int a, volatile int b)
{
    return a / b;
}

// Recurses until the stack is gone: the fault is the point.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winfinite-recursion"
__attribute__((noinline)) int Recurse(volatile int depth)
{
    volatile char pad[4096];
    pad[0] = static_cast<char>(depth);
    return Recurse(depth + 1) + pad[0];
}
#pragma GCC diagnostic pop

} // namespace

int main(int argc, char **argv)
{
    if (argc == 3 && std::strcmp(argv[1], "--failure-message") == 0) {
        const char *log = std::getenv("FAULT_CHILD_MESSAGE_LOG");
        if (FILE *f = log ? std::fopen(log, "a") : nullptr) {
            std::fputs(FailureMessageText(QString::fromLocal8Bit(argv[2])).toUtf8().constData(), f);
            std::fclose(f);
        }
        return 0;
    }
    if (argc != 2)
        return 2;
    InstallFailureReport();
    const char *mode = argv[1];
    if (!std::strcmp(mode, "null"))
        CallChain(2);
    else if (!std::strcmp(mode, "divide"))
        return Divide(1, 0);
    else if (!std::strcmp(mode, "abort"))
        std::abort();
    else if (!std::strcmp(mode, "stack"))
        return Recurse(0);
    else if (!std::strcmp(mode, "worker-stack")) {
        std::thread worker([] {
            PrepareThreadForFailureReport();
            Recurse(0);
        });
        worker.join();
    } else if (!std::strcmp(mode, "abort-in-malloc")) {
        static std::atomic<int> rounds{0};
        std::thread churn([] {
            for (;;) {
                void *volatile block = std::malloc(1 << 20);
                std::free(block);
                rounds.fetch_add(1);
            }
        });
        while (rounds.load() < 100)
            std::this_thread::yield();
        pthread_kill(churn.native_handle(), SIGABRT);
        churn.join();   // the handler ends the process
    }
    else if (!std::strcmp(mode, "throw"))
        throw std::runtime_error("not caught");
    return 3;  // no fault happened
}
