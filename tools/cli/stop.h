// Ctrl-C and SIGTERM of the command-line client.
//
// The signal handler only sets a flag and writes one byte to a pipe (both
// are async-signal-safe). A watcher thread waits on that pipe and, while a
// storage call runs, calls AS3_Abort on its connection every 50 ms: some
// library steps clear the abort flag when they start, so one call is not
// enough. AS3_Abort is the one call the library allows from another thread.
//
// The connection is handed to the watcher by RunningCall and taken back when
// the call ends; taking it back waits for an AS3_Abort in progress, so the
// watcher never touches a connection that the caller goes on to release.
#pragma once

#include "cirrola.h"

namespace cli {

void InstallStopHandling();
void ShutdownStopHandling();
bool StopRequested();

// Hands the connection of a storage call to the watcher for the call's
// duration (one call at a time).
class RunningCall {
public:
    explicit RunningCall(AS3_Connection *connection);
    ~RunningCall();
    RunningCall(const RunningCall &) = delete;
    RunningCall &operator=(const RunningCall &) = delete;
};

}  // namespace cli
