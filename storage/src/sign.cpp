// Request signing: escaping, the request date, HMAC-SHA1 and Base64, the
// canonical "x-amz-" headers and the header list of one request.
#include "internal.h"

#include <curl/curl.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cstdio>
#include <cstring>

// Seconds to add to the local clock: CorrectClock stores them and MakeDateString reads them for
// each date it makes. Being atomic, the value can be stored on one thread while another signs.
std::atomic<int64_t> g_clockCorrection{0};

namespace {

// Fixed English names, indexed by tm_wday and tm_mon, keep the date independent of the process
// locale. FindDateHeader looks months up in the same table.
const char *const kDays[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char *const kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

bool IsPathSafe(unsigned char c)
{
    if (g_ascii_isalnum(c))
        return true;
    return c != '\0' && strchr("!$&'()*+,-./:=@_~", c) != nullptr;
}

// Unlike the path set, this one leaves out '&', '+' and '=', which have a meaning of their own
// inside a query; they become %26, %2B and %3D.
bool IsQueryValueSafe(unsigned char c)
{
    if (g_ascii_isalnum(c))
        return true;
    return c != '\0' && strchr("!$'()*,-./:@_~", c) != nullptr;
}

// Works byte by byte, so a two-byte UTF-8 character such as C3 A9 becomes %C3%A9. Null text gives
// an empty string, and the caller frees the result with g_free.
char *Escape(const char *text, bool (*safe)(unsigned char), bool backslashToSlash)
{
    static const char hex[] = "0123456789ABCDEF";
    if (text == nullptr)
        text = "";
    GString *out = g_string_sized_new(strlen(text) + 16);
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text); *p; ++p) {
        unsigned char c = *p;
        // The swap comes before the safe test: as '/' the byte passes the path set, while an
        // unswapped backslash is written as %5C.
        if (backslashToSlash && c == '\\')
            c = '/';
        if (safe(c)) {
            g_string_append_c(out, static_cast<char>(c));
        } else {
            g_string_append_c(out, '%');
            g_string_append_c(out, hex[c >> 4]);
            g_string_append_c(out, hex[c & 15]);
        }
    }
    return g_string_free(out, FALSE);
}

} // namespace

char *EscapePath(const char *path)
{
    return Escape(path, IsPathSafe, true);
}

char *EscapeQueryValue(const char *text)
{
    return Escape(text, IsQueryValueSafe, false);
}

namespace {

// The HTTP date of a moment: "Tue, 22 May 2007 23:34:51 GMT".
char *FormatHttpDate(time_t t)
{
    struct tm parts;
    if (gmtime_r(&t, &parts) == nullptr)
        memset(&parts, 0, sizeof parts);
    // When gmtime_r cannot convert the time, the zeroed parts print as "Sun, 00 Jan 1900 00:00:00
    // GMT".
    return g_strdup_printf("%s, %02d %s %d %02d:%02d:%02d GMT", kDays[parts.tm_wday % 7],
                           parts.tm_mday, kMonths[parts.tm_mon % 12], parts.tm_year + 1900,
                           parts.tm_hour, parts.tm_min, parts.tm_sec);
}

} // namespace

char *MakeDateString()
{
    return FormatHttpDate(time(nullptr) + static_cast<time_t>(g_clockCorrection.load()));
}

// A null message or key is replaced by a pointer to one static byte, so its length must then be 0.
// If HMAC fails, digest holds 20 zero bytes.
void HmacSha1(const unsigned char *message, size_t length, const unsigned char *key,
              size_t keyLength, unsigned char digest[20])
{
    static const unsigned char none[1] = {0};
    unsigned int digestLength = 20;
    if (HMAC(EVP_sha1(), key != nullptr ? key : none, static_cast<int>(keyLength),
             message != nullptr ? message : none, length, digest, &digestLength) == nullptr)
        memset(digest, 0, 20);
}

// out needs 4 characters for each started group of 3 bytes, plus the NUL: 20 bytes make 7 groups,
// so 29.
void Base64Encode(const unsigned char *bytes, size_t length, char *out)
{
    // EVP_EncodeBlock writes the standard alphabet with padding, no line
    // breaks, and a terminating NUL.
    EVP_EncodeBlock(reinterpret_cast<unsigned char *>(out), bytes, static_cast<int>(length));
}

// Second 60 passes because a leap second is written that way; timegm carries it into the next
// minute.
bool IsCalendarTime(int year, int month, int day, int hour, int minute, int second)
{
    return year >= 1601 && year <= 9999 && month >= 1 && month <= 12 && day >= 1 &&
           day <= 31 && hour >= 0 && hour <= 23 && minute >= 0 && minute <= 59 &&
           second >= 0 && second <= 60;
}

// The difference is taken from the uncorrected local clock, so a new correction replaces the old
// one instead of adding to it: server 1000 and local 940 store 60. On false the earlier correction
// stays in force.
bool CorrectClock(time_t serverTime)
{
    // FindDateHeader returns 0 when it has no usable date.
    if (serverTime == 0)
        return false;
    int64_t difference = static_cast<int64_t>(serverTime) - static_cast<int64_t>(time(nullptr));
    if (difference < -kMaxClockCorrection || difference > kMaxClockCorrection) {
        g_autofree char *date = FormatHttpDate(serverTime);
        fprintf(stderr,
                "XX Clock not corrected: the server's date %s is more than %lld days from "
                "this computer's\n",
                date, static_cast<long long>(kMaxClockCorrection / (24 * 3600)));
        fflush(stderr);
        return false;
    }
    g_clockCorrection.store(difference);
    return true;
}

// Only the first line that starts with exactly "Date: " counts; if it does not parse or is out of
// range, the result is 0 and later lines are not tried.
time_t FindDateHeader(GSList *headerLines)
{
    for (GSList *item = headerLines; item != nullptr; item = item->next) {
        const char *line = static_cast<const char *>(item->data);
        if (line == nullptr || strncmp(line, "Date: ", 6) != 0)
            continue;
        char dayName[4] = {0};
        char monthName[4] = {0};
        int day = 0, year = 0, hour = 0, minute = 0, second = 0;
        // The width 3 stops the day name before its comma and leaves room for the NUL in the
        // four-byte buffers. All seven fields must convert.
        if (sscanf(line + 6, "%3s, %02d %3s %d %02d:%02d:%02d GMT\r\n", dayName, &day,
                   monthName, &year, &hour, &minute, &second) < 7)
            return 0;
        int month = 0;   // a month name not known reads as January
        for (int i = 0; i < 12; ++i)
            if (strcmp(monthName, kMonths[i]) == 0) {
                month = i;
                break;
            }
        if (!IsCalendarTime(year, month + 1, day, hour, minute, second))
            return 0;
        struct tm parts;
        memset(&parts, 0, sizeof parts);
        // struct tm counts years from 1900 and months from 0, so May 2007 is 107 and 4. timegm
        // reads the parts as UTC, where mktime would apply the local zone.
        parts.tm_year = year - 1900;
        parts.tm_mon = month;
        parts.tm_mday = day;
        parts.tm_hour = hour;
        parts.tm_min = minute;
        parts.tm_sec = second;
        return timegm(&parts);
    }
    return 0;
}

// On true the caller owns the strings and the header list and releases them with
// FreeSignedRequest. On false the structure is all zero and owns nothing.
bool SignRequest(const AS3_Request *request, AS3_SignedRequest *signedRequest)
{
    memset(signedRequest, 0, sizeof *signedRequest);
    const AS3_Credentials &credentials = request->credentials;
    if (request->verb == nullptr || request->path == nullptr ||
        credentials.accessKeyId == nullptr || credentials.secretAccessKey == nullptr)
        return false;

    // With exactKey a backslash belongs to the key and is sent as %5C; otherwise it becomes a
    // slash.
    char *escapedPath = Escape(request->path, IsPathSafe, !request->exactKey);
    // The subresource becomes part of the signed resource, while the query goes into the URL only.
    // Path /b/k with subresource acl and query x=1 signs /b/k?acl and requests /b/k?acl&x=1.
    if (request->subResource != nullptr) {
        char *withSub = g_strconcat(escapedPath, "?", request->subResource, nullptr);
        g_free(escapedPath);
        escapedPath = withSub;
    }
    char *endpoint = S3EndpointUrl();
    if (request->query != nullptr)
        signedRequest->url = g_strconcat(endpoint, escapedPath,
                                         request->subResource != nullptr ? "&" : "?",
                                         request->query, nullptr);
    else
        signedRequest->url = g_strconcat(endpoint, escapedPath, nullptr);
    g_free(endpoint);
    signedRequest->resource = escapedPath;
    // Made once for both the signed text and the Date header: a second call could fall in another
    // second, and the signature would no longer match.
    signedRequest->date = MakeDateString();

    // Extra header lines go out as written; the "x-amz-" ones are signed,
    // and so are the values of Content-MD5 and Content-Type.
    GString *amzHeaders = g_string_new(nullptr);
    g_autofree char *contentMd5 = nullptr;
    g_autofree char *contentType = nullptr;
    struct curl_slist *headers = nullptr;
    if (request->extraHeaders != nullptr) {
        char **lines = g_strsplit(request->extraHeaders, "\n", -1);
        for (char **line = lines; *line != nullptr; ++line) {
            if (**line == '\0')
                continue;
            headers = curl_slist_append(headers, *line);
            const char *separator = strstr(*line, ": ");
            if (separator == nullptr)
                continue;
            // If the header is repeated, the last value is the one signed.
            if (g_ascii_strncasecmp(*line, "Content-MD5: ", 13) == 0) {
                g_free(contentMd5);
                contentMd5 = g_strdup(separator + 2);
            }
            if (g_ascii_strncasecmp(*line, "Content-Type: ", 14) == 0) {
                g_free(contentType);
                contentType = g_strdup(separator + 2);
            }
            if (g_ascii_strncasecmp(*line, "x-amz-", 6) != 0)
                continue;
            // The signed form has a lower-case name and no space after the colon: "X-Amz-Meta-A:
            // 1" is signed as "x-amz-meta-a:1".
            char *name = g_utf8_strdown(*line, separator - *line);
            g_string_append(amzHeaders, name);
            g_string_append_c(amzHeaders, ':');
            g_string_append(amzHeaders, separator + 2);
            g_string_append_c(amzHeaders, '\n');
            g_free(name);
        }
        g_strfreev(lines);
    }

    // A missing MD5 or type still keeps its empty line, since the position tells the fields apart.
    // Each line in amzHeaders brings its own newline, so the resource follows directly.
    char *toSign = g_strconcat(request->verb, "\n", contentMd5 ? contentMd5 : "", "\n",
                               contentType ? contentType : "", "\n", signedRequest->date, "\n",
                               amzHeaders->str, signedRequest->resource, nullptr);
    g_string_free(amzHeaders, TRUE);

    unsigned char digest[20];
    HmacSha1(reinterpret_cast<const unsigned char *>(toSign), strlen(toSign),
             reinterpret_cast<const unsigned char *>(credentials.secretAccessKey),
             strlen(credentials.secretAccessKey), digest);
    g_free(toSign);
    char signature[29];
    Base64Encode(digest, sizeof digest, signature);

    char *line = g_strconcat("Authorization: AWS ", credentials.accessKeyId, ":", signature,
                             nullptr);
    headers = curl_slist_append(headers, line);
    g_free(line);
    line = g_strconcat("Date: ", signedRequest->date, nullptr);
    headers = curl_slist_append(headers, line);
    g_free(line);
    // A name with nothing after the colon makes libcurl leave out its own header of that name.
    headers = curl_slist_append(headers, "Transfer-Encoding:");
    headers = curl_slist_append(headers, "Accept:");
    headers = curl_slist_append(headers, "Pragma:");
    signedRequest->headers = headers;
    return true;
}

// Releases what the structure holds, not the structure itself. After the final memset a second
// call finds null pointers, which the free functions used here accept.
void FreeSignedRequest(AS3_SignedRequest *signedRequest)
{
    if (signedRequest == nullptr)
        return;
    g_free(signedRequest->url);
    g_free(signedRequest->resource);
    g_free(signedRequest->date);
    curl_slist_free_all(signedRequest->headers);
    memset(signedRequest, 0, sizeof *signedRequest);
}
