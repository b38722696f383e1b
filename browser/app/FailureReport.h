// The failure report: when a fault signal (SIGSEGV, SIGBUS, SIGFPE, SIGILL,
// SIGABRT) reaches the program, the handler writes the processor state and
// the call stack to the report file, has a helper process tell the user
// where the report is, and ends the process with exit code 0 without running
// any shutdown code. The handler uses only async-signal-safe calls.
#pragma once

#include <QString>

#include <cstddef>
#include <cstdint>

#include <signal.h>
#include <ucontext.h>

// Installs the handlers on an alternate signal stack (so that a stack
// overflow is caught too). The report path is BROWSER_FAILURE_REPORT when
// set, else $XDG_STATE_HOME/tavix/as3_failure_info.txt, else
// ~/.local/state/tavix/as3_failure_info.txt. The helper that shows the
// message is this program re-executed with --failure-message PATH;
// BROWSER_FAILURE_MESSAGE=0 leaves the message out (unattended runs).
void InstallFailureReport();

// Gives the calling thread its own alternate signal stack (threads do not
// inherit it); call at the start of a worker thread.
void PrepareThreadForFailureReport();

// The report file's path (the setting), and a new value for it.
QString FailureReportPath();
void SetFailureReportPath(const QString &path);

// The message to the user for a report at path.
QString FailureMessageText(const QString &path);

// Shows the message for a report at path (the helper process's work) and
// gives the process exit code.
int RunFailureMessage(const QString &path);

// Pieces of the report, for the handler and the tests.
uint32_t ExceptionCodeOfSignal(int signo, int code, uintptr_t faultAddress, uintptr_t stackPointer);
const char *ExceptionName(uint32_t code, char *buffer, size_t size);
bool FindModuleOfAddress(uintptr_t address, char *path, size_t size, unsigned *section,
                         uintptr_t *offset);
// Lines 2 onwards of the report into text (at most size - 1 characters and
// a terminating zero); answers the length.
size_t DescribeFailure(const siginfo_t *info, const ucontext_t *context, char *text, size_t size);
