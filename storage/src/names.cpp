// Local and remote forms of one name component, and path joining.
#include "internal.h"

namespace {

// Converts single name components between their remote and local forms, and checks and joins
// paths, all in UTF-16 units. AS3_RemoteToLocal writes the units picked by IsEscaped as a percent
// sign and two hex digits, and AS3_LocalToRemote reads such triples back through HexValue. The
// functions share no state; those that build a string return a new block that the caller owns, or
// null when there is no memory.
bool IsEscaped(AS3_WChar unit)
{
    return unit == u':' || unit == u'\\' || unit == u'/';
}

int HexValue(AS3_WChar unit)
{
    if (unit >= u'0' && unit <= u'9')
        return unit - u'0';
    if (unit >= u'A' && unit <= u'F')
        return unit - u'A' + 10;
    if (unit >= u'a' && unit <= u'f')
        return unit - u'a' + 10;
    return -1;
}

} // namespace

// Accepts a name that stands for exactly one entry: null, the empty name, "." and ".." fail, as
// does a name with either slash, while "..." passes.
bool IsEntryName(const AS3_WChar *name)
{
    if (name == nullptr || name[0] == 0)
        return false;
    if (name[0] == u'.' && (name[1] == 0 || (name[1] == u'.' && name[2] == 0)))
        return false;
    for (const AS3_WChar *unit = name; *unit != 0; ++unit)
        if (*unit == u'/' || *unit == u'\\')
            return false;
    return true;
}

AS3_WChar *JoinPath(const AS3_WChar *first, const AS3_WChar *second, AS3_WChar separator,
                    int trailing)
{
    if (first == nullptr)
        first = u"";
    if (second == nullptr)
        second = u"";
    size_t la = WideLength(first);
    size_t lb = WideLength(second);

    bool insert = false;
    // Exactly one separator ends up at the seam: "a/" and "/b" give "a/b", and so do "a" and "b".
    // An empty first part still gets one before "b", giving "/b", whereas an empty second part
    // adds nothing.
    if (la > 0 && first[la - 1] == separator) {
        if (lb > 0 && second[0] == separator) {
            ++second;
            --lb;
        }
    } else if (lb > 0 && second[0] != separator) {
        insert = true;
    }
    // Tested after the skip above, so "a/" joined with "/" stays "a/" even when a trailing
    // separator is wanted.
    bool append = trailing != 0 && lb > 0 && second[lb - 1] != separator;

    size_t total = la + (insert ? 1 : 0) + lb + (append ? 1 : 0);
    AS3_WChar *result = static_cast<AS3_WChar *>(g_try_malloc((total + 1) * sizeof(AS3_WChar)));
    if (result == nullptr)
        return nullptr;
    AS3_WChar *out = result;
    for (size_t i = 0; i < la; ++i)
        *out++ = first[i];
    if (insert)
        *out++ = separator;
    for (size_t i = 0; i < lb; ++i)
        *out++ = second[i];
    if (append)
        *out++ = separator;
    *out = 0;
    return result;
}

AS3_WChar *SlashedPath(const AS3_WChar *path)
{
    AS3_WChar *copy = WideDup(path);
    // A failed copy skips the loop and is returned as null.
    for (AS3_WChar *unit = copy; unit != nullptr && *unit != 0; ++unit)
        if (*unit == u'\\')
            *unit = u'/';
    return copy;
}

extern "C" AS3_API AS3_WChar *AS3_RemoteToLocal(const AS3_WChar *remoteName)
{
    static const char digits[] = "0123456789ABCDEF";
    if (remoteName == nullptr)
        return nullptr;
    size_t length = WideLength(remoteName);
    // Room for the worst case, in which each unit grows to three. A colon is 0x3A and becomes
    // "%3A".
    AS3_WChar *result =
        static_cast<AS3_WChar *>(g_try_malloc((3 * length + 1) * sizeof(AS3_WChar)));
    if (result == nullptr)
        return nullptr;
    AS3_WChar *out = result;
    for (size_t i = 0; i < length; ++i) {
        AS3_WChar unit = remoteName[i];
        if (IsEscaped(unit)) {
            *out++ = u'%';
            *out++ = static_cast<AS3_WChar>(digits[(unit >> 4) & 0xF]);
            *out++ = static_cast<AS3_WChar>(digits[unit & 0xF]);
        } else {
            *out++ = unit;
        }
    }
    *out = 0;
    return result;
}

extern "C" AS3_API AS3_WChar *AS3_LocalToRemote(const AS3_WChar *localName)
{
    if (localName == nullptr)
        return nullptr;
    size_t length = WideLength(localName);
    // Decoding only shortens, so the input length plus the terminator is enough.
    AS3_WChar *result = static_cast<AS3_WChar *>(g_try_malloc((length + 1) * sizeof(AS3_WChar)));
    if (result == nullptr)
        return nullptr;
    AS3_WChar *out = result;
    size_t i = 0;
    while (i < length) {
        AS3_WChar unit = localName[i];
        // Both digits must lie inside the name: "%3A" passes with i at 0 and length 3, but a
        // cut-off "%3" is copied as it stands.
        if (unit == u'%' && i + 2 < length) {
            int high = HexValue(localName[i + 1]);
            int low = HexValue(localName[i + 2]);
            if (high >= 0 && low >= 0) {
                int value = high * 16 + low;
                // Control characters and non-ASCII values stay encoded, so "%00" cannot end the
                // name early, while "%2F" gives 0x2F, a slash.
                if (value >= 0x20 && value <= 0x7F) {
                    *out++ = static_cast<AS3_WChar>(value);
                    i += 3;
                    continue;
                }
            }
        }
        *out++ = unit;
        ++i;
    }
    *out = 0;
    return result;
}
