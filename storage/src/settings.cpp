// Settings of the build: the S3 endpoint, the account service address and
// the throughput floor, each overridable through the environment.
#include "internal.h"

#include <cstdlib>
#include <cstring>

#ifndef CIRROLA_DEFAULT_S3_ENDPOINT
#define CIRROLA_DEFAULT_S3_ENDPOINT "127.0.0.1:7480"
#endif
#ifndef CIRROLA_DEFAULT_AUTH_URL
#define CIRROLA_DEFAULT_AUTH_URL "http://127.0.0.1:7481/tools/authentify.htm"
#endif

char *S3EndpointUrl()
{
    const char *setting = getenv("CIRROLA_S3_ENDPOINT");
    if (setting == nullptr || *setting == '\0')
        setting = CIRROLA_DEFAULT_S3_ENDPOINT;
    char *url;
    if (g_ascii_strncasecmp(setting, "http://", 7) == 0 ||
        g_ascii_strncasecmp(setting, "https://", 8) == 0)
        url = g_strdup(setting);
    else
        url = g_strconcat("http://", setting, nullptr);
    size_t length = strlen(url);
    // SignRequest joins the escaped path straight onto this string, so a slash kept here would
    // double the path's leading one.
    while (length > 0 && url[length - 1] == '/')
        url[--length] = '\0';
    return url;
}

char *AuthServiceUrl()
{
    const char *setting = getenv("CIRROLA_AUTH_URL");
    if (setting == nullptr || *setting == '\0')
        setting = CIRROLA_DEFAULT_AUTH_URL;
    return g_strdup(setting);
}

void LowSpeedLimit(long *bytes, long *seconds)
{
    *bytes = g_lowSpeedBytes;
    *seconds = g_lowSpeedSeconds;
    // CIRROLA_MIN_RATE=BYTES/SECONDS; anything else keeps the built-in floor.
    const char *setting = getenv("CIRROLA_MIN_RATE");
    if (setting == nullptr || *setting == '\0')
        return;
    char *end = nullptr;
    const gint64 rate = g_ascii_strtoll(setting, &end, 10);
    // A number too large for gint64 comes back clamped and fails the range test. A rate of 0
    // passes.
    if (end == setting || *end != '/' || rate < 0 || rate > G_MAXINT32)
        return;
    const char *secondsText = end + 1;
    const gint64 window = g_ascii_strtoll(secondsText, &end, 10);
    // Both outputs are stored only after this test: "1000/30" gives 1000 and 30, while "1000/0" or
    // "1000/30s" leaves the pair from the globals.
    if (end == secondsText || *end != '\0' || window < 1 || window > 86400)
        return;
    *bytes = static_cast<long>(rate);
    *seconds = static_cast<long>(window);
}
