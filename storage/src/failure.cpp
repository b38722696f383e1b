// The reason of the latest failure on each thread. A call's result says only
// that it failed; where the library knows why (a server that answered beyond
// its limits or outside what was asked, a full disk), it keeps the reason
// here and writes it to standard error, as it does for a stalled request.
#include "internal.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>

namespace {

thread_local char t_failureText[kMaxFailureText];

} // namespace

void NoteFailure(const char *format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    g_vsnprintf(t_failureText, sizeof t_failureText, format, arguments);
    va_end(arguments);
    fprintf(stderr, "XX %s\n", t_failureText);
}

const char *LastFailureText()
{
    return t_failureText;
}

void ClearFailureText()
{
    t_failureText[0] = '\0';
}

void NoteLocalFailure(int error)
{
    if (IsExhaustionError(error))
        NoteFailure("%s", g_strerror(error));
}

bool IsExhaustionError(int error)
{
    return error == ENOSPC || error == EDQUOT || error == EMFILE || error == ENFILE;
}
