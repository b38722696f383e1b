/*
 * Prints the client's errors on standard error and returns the matching exit code, so a command
 * can return the call's value directly. WithCause adds the library's last failure to a reason and
 * must run on the thread of the failed call, before that thread makes another library call.
 * TransferExit combines both for a transfer's result.
 */
#include "report.h"

#include "cirrola.h"
#include "help.h"
#include "lib_strings.h"
#include "text.h"

#include <atomic>
#include <cstdio>
#include <unistd.h>

namespace cli {

int UsageError(const std::string &command, const std::string &message)
{
    fflush(stdout);
    fprintf(stderr, "cirrola: %s\n", message.c_str());
    const CommandHelp *c = FindCommand(command);
    if (c != nullptr)
        fprintf(stderr, "Usage: %s\n", c->usage);
    else
        fprintf(stderr, "Usage: cirrola [OPTIONS] COMMAND [ARGS] (see cirrola --help)\n");
    return kExitUsage;
}

// Subjects and reasons name remote items, whose names come from the server:
// their control characters are masked so that none reaches the terminal.
int Fail(const std::string &command, const std::string &subject, const std::string &what)
{
    // What was printed before comes first where both streams meet.
    fflush(stdout);
    if (subject.empty())
        fprintf(stderr, "cirrola: %s: %s\n", command.c_str(), Printable(what).c_str());
    else
        fprintf(stderr, "cirrola: %s %s: %s\n", command.c_str(), Printable(subject).c_str(),
                Printable(what).c_str());
    return kExitFailed;
}

std::string LibraryCause()
{
    AS3_WChar *cause = AS3_GetLastFailure();
    // The text is copied before the library's buffer is freed.
    std::string text = Narrow(cause);
    AS3_Free(cause);
    return text;
}

namespace {
// Atomic because worker threads reach WithCause through ParallelRunner::CallFailed; once set, it
// stays set.
std::atomic<bool> g_keysRefused{false};
}

bool KeysWereRefused()
{
    return g_keysRefused.load();
}

std::string WithCause(const std::string &what)
{
    std::string cause = LibraryCause();
    // The leading space matches the code only at the start of a word, not as the tail of a longer
    // one.
    if (cause.find(" InvalidAccessKeyId") != std::string::npos ||
        cause.find(" SignatureDoesNotMatch") != std::string::npos)
        g_keysRefused.store(true);
    return cause.empty() ? what : what + ": " + cause;
}

int TransferExit(int result, const std::string &command, const std::string &subject,
                 const std::string &what)
{
    if (result == 0)
        return kExitOk;
    if (result == 1) {
        fflush(stdout);
        fprintf(stderr, "cirrola: %s %s: stopped\n", command.c_str(), Printable(subject).c_str());
        return kExitStopped;
    }
    return Fail(command, subject, WithCause(what));
}

std::string Shown(const std::string &name)
{
    // Asked once, on the first call; the answer holds for the rest of the process.
    static const bool terminal = isatty(1);
    return terminal ? Printable(name) : name;
}

}  // namespace cli
