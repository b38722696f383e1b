// Dates from the server: the "Date" header line and the "LastModified" text
// of a listing. A date that reads gives the same instant again when written
// back in the server's own form and read once more.
#include "internal.h"
#include "targets.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace {

const char kName[] = "date";
// 10000-01-01T00:00:00Z: the instants checked are those of four-digit years
// after 1970, which both forms write back as they read them.
const time_t kYear10000 = 253402300800;

time_t HeaderDate(const std::string &value)
{
    std::string line = "Date: " + value;
    GSList *lines = g_slist_prepend(nullptr, const_cast<char *>(line.c_str()));
    time_t seconds = FindDateHeader(lines);
    g_slist_free(lines);
    return seconds;
}

// Writes seconds in the given strftime form; false when the instant has no
// calendar form here.
bool Format(time_t seconds, const char *form, std::string *out)
{
    struct tm parts;
    if (gmtime_r(&seconds, &parts) == nullptr)
        return false;
    char text[128];
    if (strftime(text, sizeof text, form, &parts) == 0)
        return false;
    *out = text;
    return true;
}

} // namespace

int FuzzDates(const uint8_t *data, size_t size)
{
    std::string text(reinterpret_cast<const char *>(data), size);
    text = text.substr(0, text.find('\0'));

    std::string again;
    time_t header = HeaderDate(text);
    if (header > 0 && header < kYear10000 && Format(header, "%a, %d %b %Y %H:%M:%S GMT\r\n", &again) &&
        HeaderDate(again) != header)
        Violation(kName, "a Date header written back reads as another instant");

    time_t listed = ParseListTime(text.c_str());
    if (listed > 0 && listed < kYear10000 && Format(listed, "%Y-%m-%dT%H:%M:%S.000Z", &again) &&
        ParseListTime(again.c_str()) != listed)
        Violation(kName, "a LastModified written back reads as another instant");
    return 0;
}
