// Ctrl-C and SIGTERM of the command-line client.
//
// The signal handler only counts the signal and writes one byte to a pipe
// (both are async-signal-safe). A watcher thread waits on that pipe.
//
// The first signal asks for a stop: while storage calls run, the watcher
// calls AS3_Abort on each of their connections every 50 ms, so that a call
// that starts meanwhile is stopped as well. AS3_Abort is the one call the
// library allows from another thread.
//
// The second signal ends the client at once: the watcher says so, removes
// the temporary files and folders the client registered (TemporaryPath) and
// ends the process with the stop status.
//
// A connection is handed to the watcher by RunningCall and taken back when
// the call ends; taking it back waits for an AS3_Abort in progress, so the
// watcher never touches a connection that the caller goes on to release.
#pragma once

#include "cirrola.h"

#include <string>

namespace cli {

void InstallStopHandling();
void ShutdownStopHandling();
bool StopRequested();

// Asks every running storage call to stop, as the first Ctrl-C does, without
// counting as one (a parallel transfer stops its workers when one fails).
void AbortRunningCalls();

// Hands the connection of a storage call to the watcher for the call's
// duration. Calls on several connections (one per thread) may run at once.
class RunningCall {
public:
    explicit RunningCall(AS3_Connection *connection);
    ~RunningCall();
    RunningCall(const RunningCall &) = delete;
    RunningCall &operator=(const RunningCall &) = delete;

private:
    int slot_ = -1;
};

// A local file or folder the client made and removes itself when the work
// fails; a second Ctrl-C removes it before the process ends. Registered for
// the object's lifetime; Release() keeps it (the work is done).
class TemporaryPath {
public:
    explicit TemporaryPath(std::string path);
    ~TemporaryPath();
    TemporaryPath(const TemporaryPath &) = delete;
    TemporaryPath &operator=(const TemporaryPath &) = delete;
    const std::string &path() const { return path_; }
    // Removes it now (files overwritten first). True when it is gone.
    bool Remove();
    void Release();

private:
    std::string path_;
    int id_ = -1;
};

}  // namespace cli
