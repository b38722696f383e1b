/*
 * Runs queued tasks on the calling thread and on extra threads until none is pending or the run
 * halts. Add queues a task, Take hands it to a worker and Done counts it off; mutex_ guards the
 * queue and the counters they share. The first tasks must be added before Run, because a worker
 * that finds pending_ at 0 quits at once.
 */
#include "parallel.h"

#include "report.h"
#include "stop.h"

#include <cstdio>
#include <thread>
#include <vector>

namespace cli {

ParallelRunner::ParallelRunner(Context &x, TreeProgress &progress) : x_(x), progress_(progress) {}

void ParallelRunner::Add(Task task)
{
    std::lock_guard<std::mutex> lock(mutex_);
    queue_.push_back(std::move(task));
    // Counts a task until its Done, so a running task keeps the idle workers waiting for what it
    // may add: one task that adds two takes pending_ from 1 to 3, and its own Done to 2.
    ++pending_;
    changed_.notify_one();
}

int ParallelRunner::Failed(const std::string &subject, const std::string &what)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (failSubject_.empty() && failWhat_.empty()) {
        failSubject_ = subject;
        failWhat_ = what;
    }
    return -1;
}

int ParallelRunner::CallFailed(const std::string &subject, const std::string &what)
{
    return Failed(subject, WithCause(what));
}

void ParallelRunner::ReportFailure(const std::string &command) const
{
    if (failed_ && !failWhat_.empty())
        Fail(command, failSubject_, failWhat_);
}

// The next task; false when there is none left or the run halts.
bool ParallelRunner::Take(Task &task)
{
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return !queue_.empty() || pending_ == 0 || halt_.load(); });
    // With nothing pending the work is complete, so a late stop request does not turn it into a
    // stopped run.
    if (!halt_.load() && StopRequested() && pending_ > 0) {
        stopped_ = true;
        halt_.store(true);
        changed_.notify_all();
    }
    if (halt_.load() || queue_.empty())
        return false;
    task = std::move(queue_.front());
    queue_.pop_front();
    return true;
}

void ParallelRunner::Done(int result)
{
    bool halting = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        --pending_;
        if (result != 0) {
            (result == 1 ? stopped_ : failed_) = true;
            // exchange is false only for the caller that starts the halt, so AbortRunningCalls
            // runs at most once from here, after mutex_ is released.
            halting = !halt_.exchange(true);
        }
        changed_.notify_all();
    }
    if (halting)
        AbortRunningCalls();
}

void ParallelRunner::Work(int index)
{
    Worker w;
    w.runner = this;
    w.progress.owner = &progress_;
    w.progress.halt = &halt_;
    if (index == 0) {
        w.c = x_.c;
    } else {
        w.c = x_.keys.Connect();
        if (w.c == nullptr)
            return;  // the other workers take this one's share
    }
    AS3_BeginUploadTransaction(w.c);
    Task task;
    while (Take(task)) {
        int result = task(w);
        // Destroys what the task captured before Done counts it off.
        task = nullptr;
        Done(result);
    }
    if (index != 0)
        AS3_Disconnect(w.c);
}

int ParallelRunner::Run()
{
    int jobs = x_.keys.empty() ? 1 : x_.jobs;
    std::vector<std::thread> workers;
    for (int i = 1; i < jobs; ++i)
        workers.emplace_back(&ParallelRunner::Work, this, i);
    Work(0);
    for (auto &t : workers)
        t.join();
    // A failure outranks a stop. The flags need no lock here, as the threads are joined.
    if (failed_)
        return -1;
    return stopped_ ? 1 : 0;
}

}  // namespace cli
