// Account sign-in: one blocking HTTP POST of e-mail and password to the
// account service, whose answer carries the account's S3 keys and bucket.
#include "internal.h"

#include <curl/curl.h>

#include <cstring>

// Time-outs of the sign-in exchange, in seconds: the connection must be made
// within the first, and the exchange is given up when fewer than one byte a
// second moved for the second. Tests may shorten them.
int g_authConnectTimeoutSeconds = 30;
int g_authLowSpeedSeconds = 60;

namespace {

const size_t kAnswerRoom = 32768;

struct AnswerBuffer {
    char *bytes;        // kAnswerRoom + 1 bytes
    size_t length;
};

size_t AnswerSink(char *buffer, size_t size, size_t count, void *context)
{
    AnswerBuffer *answer = static_cast<AnswerBuffer *>(context);
    size_t n = size * count;
    size_t room = kAnswerRoom - answer->length;
    size_t take = n < room ? n : room;
    if (take > 0) {
        memcpy(answer->bytes + answer->length, buffer, take);
        answer->length += take;
    }
    return n;   // what does not fit is dropped without failing the transfer
}

bool IsWhite(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// The value of name as a new wide string, or null when missing or empty.
AS3_WChar *AnswerValue(const char *name, char *bytes, size_t count)
{
    char *value = FindAnswerValue(name, bytes, count);
    if (value == nullptr)
        return nullptr;
    AS3_WChar *wide = LocalToWide(value);
    if (wide != nullptr && wide[0] == 0) {
        g_free(wide);
        wide = nullptr;
    }
    return wide;
}

} // namespace

char *FormEncode(const char *text)
{
    static const char digits[] = "0123456789ABCDEF";
    if (text == nullptr)
        text = "";
    GString *out = g_string_sized_new(strlen(text) * 3 + 1);
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text); *p; ++p) {
        unsigned char c = *p;
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
            c == '-' || c == '_' || c == '.' || c == '*') {
            g_string_append_c(out, static_cast<char>(c));
        } else if (c == ' ') {
            g_string_append_c(out, '+');
        } else {
            g_string_append_c(out, '%');
            g_string_append_c(out, digits[c >> 4]);
            g_string_append_c(out, digits[c & 0xF]);
        }
    }
    return g_string_free(out, FALSE);
}

char *FindAnswerValue(const char *name, char *bytes, size_t count)
{
    if (name == nullptr || bytes == nullptr)
        return nullptr;
    size_t n = strlen(name);
    if (count < n + 1)
        return nullptr;
    size_t p = 0;
    bool found = false;
    for (; p + n + 1 <= count; ++p) {
        if (memcmp(bytes + p, name, n) == 0) {
            found = true;
            break;
        }
    }
    if (!found)
        return nullptr;
    size_t i = p + n;
    while (i < count && IsWhite(bytes[i]))
        ++i;
    if (i >= count || bytes[i] != '=')
        return nullptr;
    ++i;
    while (i < count && IsWhite(bytes[i]))
        ++i;
    if (i >= count)
        return nullptr;
    size_t start = i;
    while (i < count && !IsWhite(bytes[i]))
        ++i;
    // The byte after the value: white space, or the spare byte after the
    // answer that the caller keeps for this mark.
    bytes[i] = '\0';
    return bytes + start;
}

extern "C" AS3_API int AS3_AuthenticateHTTP(const AS3_WChar *email, const AS3_WChar *password,
                                            AS3_WChar **accessKeyId, AS3_WChar **secretAccessKey,
                                            AS3_WChar **bucketName)
{
    int result = 0;
    CURL *curl = curl_easy_init();
    if (curl == nullptr)
        return 0;

    AnswerBuffer answer{static_cast<char *>(g_malloc0(kAnswerRoom + 1)), 0};
    char *emailText = nullptr;
    char *passwordText = nullptr;
    char *encodedEmail = nullptr;
    char *encodedPassword = nullptr;
    char *body = nullptr;
    char *url = nullptr;
    AS3_WChar *access = nullptr;
    AS3_WChar *secret = nullptr;
    AS3_WChar *bucket = nullptr;

    emailText = WideToUtf8(email);
    if (emailText == nullptr || emailText[0] == '\0')
        goto done;
    passwordText = WideToUtf8(password);
    if (passwordText == nullptr || passwordText[0] == '\0')
        goto done;

    encodedEmail = FormEncode(emailText);
    encodedPassword = FormEncode(passwordText);
    body = g_strconcat("email=", encodedEmail, "&password=", encodedPassword, nullptr);
    url = AuthServiceUrl();
    if (url == nullptr)
        goto done;

    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, AnswerSink);
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, "POST");
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body);
    curl_easy_setopt(curl, CURLOPT_URL, url);
    // The exchange must not hang for ever on a service that accepts the
    // connection and then goes quiet.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, static_cast<long>(g_authConnectTimeoutSeconds));
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, static_cast<long>(g_authLowSpeedSeconds));

    if (curl_easy_perform(curl) != CURLE_OK)
        goto done;
    if (answer.length < 5 || memcmp(answer.bytes, " true", 5) != 0)
        goto done;
    {
        // The sixth byte (a line break in practice) is not read.
        char *rest = answer.bytes + 6;
        size_t count = answer.length > 6 ? answer.length - 6 : 0;
        if (count == 0)
            goto done;
        access = AnswerValue("access", rest, count);
        if (access == nullptr)
            goto done;
        secret = AnswerValue("secret", rest, count);
        if (secret == nullptr)
            goto done;
        bucket = AnswerValue("bucket_name", rest, count);
        if (bucket == nullptr)
            goto done;
    }
    *accessKeyId = access;
    *secretAccessKey = secret;
    *bucketName = bucket;
    access = secret = bucket = nullptr;
    result = 1;

done:
    curl_easy_cleanup(curl);
    g_free(access);
    if (secret != nullptr) {
        memset(secret, 0, WideLength(secret) * sizeof(AS3_WChar));
        g_free(secret);
    }
    g_free(bucket);
    g_free(url);
    if (body != nullptr) {
        memset(body, 0, strlen(body));
        g_free(body);
    }
    g_free(encodedEmail);
    if (encodedPassword != nullptr) {
        memset(encodedPassword, 0, strlen(encodedPassword));
        g_free(encodedPassword);
    }
    g_free(emailText);
    if (passwordText != nullptr) {
        memset(passwordText, 0, strlen(passwordText));
        g_free(passwordText);
    }
    memset(answer.bytes, 0, kAnswerRoom + 1);
    g_free(answer.bytes);
    return result;
}
