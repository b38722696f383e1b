// The account service's answer, read as the sign-in call reads it: " true",
// one byte not read, then the three name = value pairs.
#include "internal.h"
#include "targets.h"

#include <cstring>
#include <initializer_list>

namespace {

const char kName[] = "signin";
const size_t kAnswerRoom = 32768;   // what the sign-in call keeps of an answer

bool IsWhite(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// A found value lies inside the bytes, begins with no white space, runs up to
// white space or the end, is marked off by a NUL and follows "=".
void CheckValue(const char *value, const char *rest, size_t count)
{
    if (value < rest || value >= rest + count)
        Violation(kName, "value outside the answer");
    if (IsWhite(*value))
        Violation(kName, "value begins with white space");
    size_t end = static_cast<size_t>(value - rest);
    while (end < count && rest[end] != '\0')
        ++end;
    for (const char *p = value; p < rest + end; ++p)
        if (IsWhite(*p))
            Violation(kName, "white space inside a value");
    const char *before = value - 1;
    while (before >= rest && IsWhite(*before))
        --before;
    if (before < rest || *before != '=')
        Violation(kName, "value not after '='");
}

} // namespace

int FuzzSignInAnswer(const uint8_t *data, size_t size)
{
    size_t length = size < kAnswerRoom ? size : kAnswerRoom;
    if (length < 6 || memcmp(data, " true", 5) != 0)
        return 0;
    // Exactly the answer and the one spare byte that takes the last end mark.
    char *answer = static_cast<char *>(g_malloc(length + 1));
    memcpy(answer, data, length);
    answer[length] = 'x';
    char *rest = answer + 6;
    size_t count = length - 6;
    for (const char *name : {"access", "secret", "bucket_name"}) {
        char *value = FindAnswerValue(name, rest, count);
        if (value == nullptr)
            continue;
        CheckValue(value, rest, count);
        g_autofree AS3_WChar *wide = LocalToWide(value);
        (void)wide;
    }
    g_free(answer);
    return 0;
}
