// Exit codes, error messages and the names the client prints.
#pragma once

#include <string>

namespace cli {

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
constexpr int kExitStopped = 130;

// "cirrola: MESSAGE" and the usage line of the command (the general one for
// an unknown command) on standard error. Returns kExitUsage.
int UsageError(const std::string &command, const std::string &message);

// "cirrola: COMMAND SUBJECT: WHAT" on standard error. Returns kExitFailed.
int Fail(const std::string &command, const std::string &subject, const std::string &what);

// Why the library's last call on this thread failed; "" when it does not
// know.
std::string LibraryCause();

// True once a cause given to WithCause was the storage refusing the key
// pair (an unknown access key or a signature made with another secret).
bool KeysWereRefused();

// what, followed by why the library's last call on this thread failed when
// it knows ("listing failed: could not connect to 127.0.0.1:7480: Connection
// refused").
std::string WithCause(const std::string &what);

// Exit code of a transfer's result (0 done, 1 stopped, else failed), with
// the message of a stop or of the failure (what).
int TransferExit(int result, const std::string &command, const std::string &subject,
                 const std::string &what);

// A name from the storage as printed on standard output: control characters
// are masked when that is a terminal, so that names cannot steer it; a pipe
// or file receives the name as it is.
std::string Shown(const std::string &name);

}  // namespace cli
