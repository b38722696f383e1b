/*
 * Converts between the library's UTF-16 strings and the client's UTF-8 text, and tests whether
 * text can be converted at all.
 */
#include "lib_strings.h"

#include "text.h"

namespace cli {

std::string Narrow(const AS3_WChar *text)
{
    std::string out;
    if (!Utf16ToUtf8(text, out))
        out.clear();
    return out;
}

std::u16string Wide(const std::string &utf8)
{
    std::u16string w;
    Utf8ToUtf16(utf8, w);
    return w;
}

bool ValidUtf8(const std::string &s)
{
    std::u16string w;
    return Utf8ToUtf16(s, w);
}

}  // namespace cli
