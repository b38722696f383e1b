// Sign-in, stop handling and progress display of the command-line client.
#pragma once

#include "cirrola.h"
#include "secret.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

namespace cli {

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
constexpr int kExitStopped = 130;

// Releases a string or block that the library returned.
struct LibFree {
    void operator()(void *p) const { AS3_Free(p); }
};
using LibString = std::unique_ptr<AS3_WChar, LibFree>;

// UTF-8 text of a library string ("" for null or a bad text).
std::string Narrow(const AS3_WChar *text);

// --- Stop handling -------------------------------------------------------
//
// SIGINT and SIGTERM only set a flag and write one byte to a pipe (both are
// async-signal-safe). A watcher thread waits on that pipe and, while a
// storage call runs, calls AS3_Abort on its connection every 50 ms: some
// library steps clear the abort flag when they start, so one call is not
// enough. AS3_Abort only writes an int of the connection that the running
// operation reads between items; it is the one call the library allows from
// another thread.

void InstallStopHandling();
void ShutdownStopHandling();
bool StopRequested();

// Marks the storage call that runs on the connection (null when none).
class RunningCall {
public:
    explicit RunningCall(AS3_Connection *connection);
    ~RunningCall();
};

// --- Progress ------------------------------------------------------------

// The progress bar of one transfer on standard error; drawn only when
// standard error is a terminal and not switched off.
class Progress {
public:
    Progress(const char *verb, int totalItems, bool enabled);
    ~Progress();
    // Removes the bar from the terminal line.
    void Finish();
    // The callback handed to the transfers, with a Progress* as user data.
    static int Callback(AS3_Connection *connection, const AS3_WChar *remoteName,
                        const AS3_WChar *localName, int32_t bytesDone, int32_t bytesTotal,
                        int32_t fileIndex, intptr_t userData);

private:
    void Report(const AS3_WChar *remoteName, int32_t bytesDone, int32_t bytesTotal);
    void Draw(bool force);

    std::string verb_;
    int totalItems_;
    bool enabled_;
    int items_ = 0;
    std::u16string lastName_;
    std::string shownName_;
    uint64_t bytesBefore_ = 0;
    uint32_t curDone_ = 0;
    int64_t curTotal_ = -1;
    std::chrono::steady_clock::time_point start_;
    std::chrono::steady_clock::time_point lastDraw_;
    size_t lastWidth_ = 0;
    bool drawn_ = false;
};

// True when progress bars should be drawn (standard error is a terminal).
bool ProgressWanted(bool quiet);

// --- Sign-in ---------------------------------------------------------------

struct SignInOptions {
    std::string user;          // -u / --user, else CIRROLA_USER
    std::string passwordFile;  // --password-file
};

// Where a secret comes from: a named file, an environment variable, or the
// terminal (asked once, or twice when confirm is set). Returns kExitOk or an
// exit code after a message.
int GetSecret(const std::string &file, const char *envName, const std::string &prompt,
              bool confirm, const char *what, Secret &out);

// Authenticates at the account service and opens the connection. On success
// returns kExitOk and fills connection and bucket; otherwise prints one
// message and returns the exit code.
int SignIn(const SignInOptions &options, AS3_Connection *&connection, std::string &bucket,
           std::string *email = nullptr);

}  // namespace cli
