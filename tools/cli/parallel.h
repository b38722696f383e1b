// The runner of the parallel transfers: the items of a folder tree moved by
// several worker threads at once, each on a connection of its own (a
// connection serves one call at a time). The first worker uses the
// signed-in connection; the others open theirs with the account's keys.
//
// Work comes as tasks; a task may add tasks, so that a folder's task adds
// the tasks of its items once the folder itself is made. The first failure
// or stop halts the run: the calls in flight are asked to stop and no
// further task starts.
#pragma once

#include "commands.h"
#include "tree_progress.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>

namespace cli {

class ParallelRunner;

// What a task runs with: its worker's connection and progress slot.
struct Worker {
    AS3_Connection *c = nullptr;
    TreeProgress::Slot progress;
    ParallelRunner *runner = nullptr;
};

class ParallelRunner {
public:
    // Returns a transfer result: 0 done, 1 stopped, -1 failed.
    using Task = std::function<int(Worker &)>;

    ParallelRunner(Context &x, TreeProgress &progress);
    void Add(Task task);
    // Runs every task. 0 done, 1 stopped, -1 failed.
    int Run();
    // Notes why a task failed; the first note is the one reported. Returns -1.
    int Failed(const std::string &subject, const std::string &what);
    // Failed for a library call that just failed on this thread: its cause
    // follows what.
    int CallFailed(const std::string &subject, const std::string &what);
    // "cirrola: COMMAND SUBJECT: WHAT" of the first failure, if any.
    void ReportFailure(const std::string &command) const;

private:
    void Work(int index);
    bool Take(Task &task);
    void Done(int result);

    Context &x_;
    TreeProgress &progress_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Task> queue_;
    int pending_ = 0;  // queued and running
    bool failed_ = false;
    bool stopped_ = false;
    std::atomic<bool> halt_{false};
    std::string failSubject_, failWhat_;
};

}  // namespace cli
