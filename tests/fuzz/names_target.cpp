// Local and remote forms of a name. The local form never holds a colon or a
// slash of either kind, and a remote name comes back whole from its local
// form exactly when it holds no escape that the local reading decodes.
#include "internal.h"
#include "targets.h"

#include <string>

namespace {

const char kName[] = "names";

int Hex(char16_t unit)
{
    return unit < 0x80 ? g_ascii_xdigit_value(static_cast<gchar>(unit)) : -1;
}

// "%" and two hexadecimal digits of a printable ASCII value.
bool HoldsDecodableEscape(const std::u16string &name)
{
    for (size_t i = 0; i + 2 < name.size(); ++i) {
        if (name[i] != u'%' || Hex(name[i + 1]) < 0 || Hex(name[i + 2]) < 0)
            continue;
        int value = Hex(name[i + 1]) * 16 + Hex(name[i + 2]);
        if (value >= 0x20 && value <= 0x7F)
            return true;
    }
    return false;
}

std::u16string Take(AS3_WChar *text)
{
    if (text == nullptr)
        Violation(kName, "a conversion gave null");
    std::u16string result(text);
    AS3_Free(text);
    return result;
}

} // namespace

int FuzzNames(const uint8_t *data, size_t size)
{
    std::u16string name;
    for (size_t i = 0; i + 1 < size; i += 2) {
        char16_t unit = static_cast<char16_t>(data[i] | (data[i + 1] << 8));
        if (unit != 0)
            name += unit;
    }

    std::u16string local = Take(AS3_RemoteToLocal(name.c_str()));
    if (local.find_first_of(u":/\\") != std::u16string::npos)
        Violation(kName, "a local form holds a colon or a slash");
    std::u16string back = Take(AS3_LocalToRemote(local.c_str()));
    if ((back == name) == HoldsDecodableEscape(name))
        Violation(kName, "the round trip does not match the decodable escapes");

    std::u16string remote = Take(AS3_LocalToRemote(name.c_str()));
    if (remote.size() > name.size())
        Violation(kName, "a remote form is longer than its local name");
    return 0;
}
