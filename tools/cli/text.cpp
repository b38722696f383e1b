/*
 * Converts text between UTF-8 and UTF-16, splits and joins remote and local paths, and formats
 * times, sizes and names for display. The converters clear their output again on failure, so a
 * caller gets the whole text or nothing. NormaliseRemotePath produces the form the other Remote
 * helpers rely on: they look for '/' alone and don't check their input. The last two functions
 * rebuild 64-bit byte counts from 32-bit reports. Nothing here keeps state between calls.
 */
#include "text.h"

#include <cstdio>
#include <ctime>

namespace cli {

bool Utf8ToUtf16(std::string_view in, std::u16string &out)
{
    out.clear();
    out.reserve(in.size());
    size_t i = 0;
    const size_t n = in.size();
    while (i < n) {
        unsigned char c = static_cast<unsigned char>(in[i]);
        uint32_t cp;
        size_t len;
        if (c < 0x80) {
            if (c == 0)
                goto bad;
            cp = c;
            len = 1;
        } else if (c >= 0xC2 && c <= 0xDF) {
            // C0 and C1 are not accepted as lead bytes: they could only start overlong forms of
            // ASCII, so two-byte sequences need no range check below.
            cp = c & 0x1F;
            len = 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            cp = c & 0x0F;
            len = 3;
        } else if (c >= 0xF0 && c <= 0xF4) {
            cp = c & 0x07;
            len = 4;
        } else {
            goto bad;
        }
        if (i + len > n)
            goto bad;
        for (size_t k = 1; k < len; ++k) {
            unsigned char d = static_cast<unsigned char>(in[i + k]);
            if ((d & 0xC0) != 0x80)
                goto bad;
            cp = (cp << 6) | (d & 0x3F);
        }
        // The lead byte fixes only the length, so the decoded value is checked here: E0 80 80
        // decodes to 0 and is refused as overlong, ED A0 80 decodes to 0xD800, a surrogate.
        if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
            (cp >= 0xD800 && cp <= 0xDFFF))
            goto bad;
        if (cp >= 0x10000) {
            // U+1F600 leaves 0xF600: the top ten bits, 0x3D, give 0xD83D and the low ten, 0x200,
            // give 0xDE00.
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
        i += len;
    }
    return true;
bad:
    out.clear();
    return false;
}

bool Utf16ToUtf8(std::u16string_view in, std::string &out)
{
    out.clear();
    // Worst case: one unit gives at most three bytes, and a surrogate pair four for its two units.
    out.reserve(in.size() * 3);
    for (size_t i = 0; i < in.size(); ++i) {
        uint32_t cp = in[i];
        if (cp >= 0xD800 && cp <= 0xDBFF) {
            if (i + 1 >= in.size() || in[i + 1] < 0xDC00 || in[i + 1] > 0xDFFF) {
                out.clear();
                return false;
            }
            cp = 0x10000 + ((cp - 0xD800) << 10) + (in[i + 1] - 0xDC00);
            ++i;
        } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
            out.clear();
            return false;
        }
        if (cp < 0x80) {
            out.push_back(static_cast<char>(cp));
        } else if (cp < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
    }
    return true;
}

bool Utf16ToUtf8(const char16_t *in, std::string &out)
{
    // A view can't be built from a null pointer, so null is answered before the counted overload
    // is called.
    if (in == nullptr) {
        out.clear();
        return true;
    }
    return Utf16ToUtf8(std::u16string_view(in), out);
}

namespace {

// A request takes a backslash for a slash: both part a remote path.
bool IsRemoteSeparator(char c)
{
    return c == '/' || c == '\\';
}

}  // namespace

std::string NormaliseRemotePath(std::string_view path)
{
    std::string result;
    size_t i = 0;
    while (i < path.size()) {
        while (i < path.size() && IsRemoteSeparator(path[i]))
            ++i;
        size_t start = i;
        while (i < path.size() && !IsRemoteSeparator(path[i]))
            ++i;
        // An empty part arises only when separators run to the end of the path; skipping it keeps
        // a final '/' out of the result.
        if (i > start) {
            result.push_back('/');
            result.append(path.substr(start, i - start));
        }
    }
    if (result.empty())
        result = "/";
    return result;
}

bool EndsInSeparator(std::string_view path)
{
    return !path.empty() && IsRemoteSeparator(path.back());
}

std::string RemoteParent(const std::string &normalised)
{
    size_t slash = normalised.rfind('/');
    // A slash at 0 is the root itself and must stay: substr(0, 0) would give an empty path.
    if (slash == std::string::npos || slash == 0)
        return "/";
    return normalised.substr(0, slash);
}

std::string RemoteBaseName(const std::string &normalised)
{
    size_t slash = normalised.rfind('/');
    if (slash == std::string::npos)
        return normalised;
    return normalised.substr(slash + 1);
}

std::string RemoteJoin(const std::string &folder, const std::string &name)
{
    if (folder.empty() || folder == "/")
        return "/" + name;
    return folder + "/" + name;
}

bool RemoteIsWithin(const std::string &folder, const std::string &child)
{
    if (folder == "/")
        return true;
    if (child.size() < folder.size() || child.compare(0, folder.size(), folder) != 0)
        return false;
    // A matching prefix isn't enough: the next character must be the '/' that ends the folder's
    // last part. This relies on folder having no trailing '/'.
    return child.size() == folder.size() || child[folder.size()] == '/';
}

std::string LocalStripSlashes(std::string_view path)
{
    std::string p(path);
    while (p.size() > 1 && p.back() == '/')
        p.pop_back();
    return p;
}

std::string LocalBaseName(std::string_view path)
{
    std::string p = LocalStripSlashes(path);
    size_t slash = p.rfind('/');
    if (slash == std::string::npos)
        return p;
    return p.substr(slash + 1);
}

std::string FormatFileTime(uint64_t fileTime)
{
    if (fileTime == 0)
        return "-";
    // Dividing first brings any 64-bit value into the signed range. 116444736000000000 becomes
    // 11644473600 seconds, and 0 after the offset, which is 1970-01-01 00:00:00; earlier times
    // come out negative.
    int64_t seconds = static_cast<int64_t>(fileTime / 10000000ULL) - 11644473600LL;
    time_t t = static_cast<time_t>(seconds);
    struct tm tmv;
    if (gmtime_r(&t, &tmv) == nullptr)
        return "-";
    char buf[32];
    strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tmv);
    return buf;
}

std::string Printable(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        unsigned char u = static_cast<unsigned char>(text[i]);
        // C1 controls U+0080..U+009F are 0xC2 0x80..0x9F in UTF-8.
        bool c1 = u == 0xC2 && i + 1 < text.size() &&
                  (static_cast<unsigned char>(text[i + 1]) & 0xE0) == 0x80;
        // Both bytes of a C1 control become one '?'. Other characters that start with 0xC2, such
        // as 0xC2 0xA9, fail the mask test and are copied.
        if (c1)
            ++i;
        out += u < 0x20 || u == 0x7F || c1 ? '?' : text[i];
    }
    return out;
}

std::string FormatBytes(uint64_t bytes)
{
    static const char *const units[] = {"B", "KiB", "MiB", "GiB", "TiB"};
    char buf[32];
    if (bytes < 1024) {
        snprintf(buf, sizeof buf, "%llu B", static_cast<unsigned long long>(bytes));
        return buf;
    }
    double v = static_cast<double>(bytes);
    int u = 0;
    // The bound on u stops at the last unit, so larger sizes stay in TiB: 2048 TiB prints as
    // "2048.0 TiB".
    while (v >= 1024.0 && u < 4) {
        v /= 1024.0;
        ++u;
    }
    snprintf(buf, sizeof buf, "%.1f %s", v, units[u]);
    return buf;
}

uint64_t NextByteCount(uint64_t last, int32_t reported)
{
    // Unsigned 32-bit subtraction gives the advance even across a wrap: last 0xFFFFFFF0 and
    // reported 0x10 give step 0x20 and count 0x100000010. An advance of 4 GiB or more would lose
    // its high part.
    uint32_t step = static_cast<uint32_t>(reported) - static_cast<uint32_t>(last);
    return last + step;
}

uint64_t WidenedTotal(int32_t reported, uint64_t done, uint64_t size)
{
    constexpr uint64_t kWrap = uint64_t{1} << 32;
    uint32_t low = static_cast<uint32_t>(reported);
    if (static_cast<uint32_t>(size) == low && size >= done)
        return size;
    // The high half is borrowed from done. With done 0x140000000 and low 0x10000000 the first try,
    // 0x110000000, lies below done, so one wrap is added: 0x210000000.
    uint64_t total = (done & ~(kWrap - 1)) | low;
    return total < done ? total + kWrap : total;
}

}  // namespace cli
