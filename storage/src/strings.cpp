// String conversions between UTF-8, the local narrow encoding and UTF-16, and
// the folder table's hash and equality.
#include "internal.h"

#include <cstring>

static_assert(sizeof(AS3_WChar) == sizeof(gunichar2), "UTF-16 code units");

AS3_WChar *Utf8ToWide(const char *text)
{
    if (text == nullptr)
        text = "";
    GError *error = nullptr;
    gunichar2 *wide = g_utf8_to_utf16(text, -1, nullptr, nullptr, &error);
    if (wide == nullptr) {
        g_clear_error(&error);
        return nullptr;
    }
    return reinterpret_cast<AS3_WChar *>(wide);
}

char *WideToUtf8(const AS3_WChar *text)
{
    static const AS3_WChar empty[1] = {0};
    if (text == nullptr)
        text = empty;
    GError *error = nullptr;
    char *utf8 = g_utf16_to_utf8(reinterpret_cast<const gunichar2 *>(text), -1, nullptr,
                                 nullptr, &error);
    if (utf8 == nullptr) {
        g_clear_error(&error);
        return nullptr;
    }
    return utf8;
}

// The local narrow encoding of this platform is UTF-8 (the process locale's
// encoding), so the local pair is the UTF-8 pair.
AS3_WChar *LocalToWide(const char *text)
{
    return Utf8ToWide(text);
}

char *WideToLocal(const AS3_WChar *text)
{
    return WideToUtf8(text);
}

size_t WideLength(const AS3_WChar *text)
{
    size_t length = 0;
    if (text != nullptr)
        while (text[length] != 0)
            ++length;
    return length;
}

AS3_WChar *WideDup(const AS3_WChar *text)
{
    if (text == nullptr)
        return nullptr;
    size_t length = WideLength(text);
    AS3_WChar *copy = static_cast<AS3_WChar *>(g_malloc((length + 1) * sizeof(AS3_WChar)));
    memcpy(copy, text, (length + 1) * sizeof(AS3_WChar));
    return copy;
}

guint FolderKeyHash(gconstpointer key)
{
    const AS3_WChar *text = static_cast<const AS3_WChar *>(key);
    guint32 h = 0;
    if (text != nullptr)
        for (; *text != 0; ++text)
            h = (h + static_cast<guint32>(*text)) ^ 0x5AE2u;
    return h;
}

// Keys of the storage differ by letter case ("/WORK/" and "/work/" are two
// folders), so two paths are one entry only when every unit is the same.
gboolean FolderKeyEqual(gconstpointer a, gconstpointer b)
{
    const AS3_WChar *x = static_cast<const AS3_WChar *>(a);
    const AS3_WChar *y = static_cast<const AS3_WChar *>(b);
    if (x == nullptr || y == nullptr)
        return x == y;
    for (;; ++x, ++y) {
        if (*x != *y)
            return FALSE;
        if (*x == 0)
            return TRUE;
    }
}
