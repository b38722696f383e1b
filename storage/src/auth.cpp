// Account sign-in: an HTTP POST of e-mail and password to the account
// service, whose answer carries the account's S3 keys and bucket. It runs
// on a connection's transport like every S3 request: the same quiet-wait
// rule, throughput floor and stop.
#include "internal.h"

#include <curl/curl.h>

#include <cstring>
#include <memory>

namespace {

// The longest answer read; a longer one fails the sign-in.
const size_t kAnswerLimit = 64 * 1024;

struct AnswerBuffer {
    char *bytes;        // kAnswerLimit + 1 bytes
    size_t length;
};

size_t AnswerSink(char *buffer, size_t size, size_t count, void *context)
{
    AnswerBuffer *answer = static_cast<AnswerBuffer *>(context);
    size_t n = size * count;
    if (n > kAnswerLimit - answer->length)
        return 0;   // too long: the transfer fails
    memcpy(answer->bytes + answer->length, buffer, n);
    answer->length += n;
    return n;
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
    g_autofree AS3_WChar *wide = LocalToWide(value);
    if (wide == nullptr || wide[0] == 0)
        return nullptr;
    return static_cast<AS3_WChar *>(g_steal_pointer(&wide));
}

using WideSecret = std::unique_ptr<AS3_WChar, decltype(&FreeSecretWide)>;
using TextSecret = std::unique_ptr<char, SecretTextDeleter>;

// Reads the three values of an accepted answer into the slots. False, with
// the slots untouched, when one is missing or the bucket name is not one.
bool ReadAnswer(AnswerBuffer *answer, AS3_WChar **accessKeyId, AS3_WChar **secretAccessKey,
                AS3_WChar **bucketName)
{
    if (answer->length < 5 || memcmp(answer->bytes, " true", 5) != 0)
        return false;
    // The sixth byte (a line break in practice) is not read.
    char *rest = answer->bytes + 6;
    size_t count = answer->length > 6 ? answer->length - 6 : 0;
    if (count == 0)
        return false;
    WideSecret access(AnswerValue("access", rest, count), FreeSecretWide);
    WideSecret secret(AnswerValue("secret", rest, count), FreeSecretWide);
    g_autofree AS3_WChar *bucket = AnswerValue("bucket_name", rest, count);
    if (!access || !secret || bucket == nullptr)
        return false;
    g_autofree char *bucketText = WideToUtf8(bucket);
    if (!IsValidBucketName(bucketText))
        return false;
    *accessKeyId = access.release();
    *secretAccessKey = secret.release();
    *bucketName = static_cast<AS3_WChar *>(g_steal_pointer(&bucket));
    return true;
}

// The HTTP status of an answer that counts: a refusal or a server fault
// may well carry a body that reads like an answer.
const unsigned int kAcceptedStatus = 200;

// Posts the form to the account service on the connection's transport;
// true when an answer came back whole (within the limit) with status 200.
bool PostSignIn(AS3_Connection *connection, const char *body, AnswerBuffer *answer)
{
    g_autofree char *url = AuthServiceUrl();
    if (url == nullptr)
        return false;
    AS3_Request request{};
    request.verb = "POST";
    request.path = url;
    request.url = url;
    request.form = body;
    GetCredentials(connection, &request.credentials);
    std::unique_ptr<AS3_Response, ResponseDeleter> response(
        PerformRequest(&request, AnswerSink, answer));
    return response && response->error == nullptr && response->status == kAcceptedStatus;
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

bool IsValidBucketName(const char *name)
{
    if (name == nullptr)
        return false;
    size_t length = strlen(name);
    if (length < 3 || length > 63)
        return false;
    if (!g_ascii_islower(name[0]) && !g_ascii_isdigit(name[0]))
        return false;
    if (!g_ascii_islower(name[length - 1]) && !g_ascii_isdigit(name[length - 1]))
        return false;
    bool onlyDigitsAndDots = true;
    int dots = 0;
    for (size_t i = 0; i < length; ++i) {
        char c = name[i];
        if (!g_ascii_islower(c) && !g_ascii_isdigit(c) && c != '.' && c != '-')
            return false;
        if (c == '.' && (name[i + 1] == '.' || name[i + 1] == '-' || (i > 0 && name[i - 1] == '-')))
            return false;
        if (c == '.')
            ++dots;
        else if (!g_ascii_isdigit(c))
            onlyDigitsAndDots = false;
    }
    // Not in the form of an IPv4 address.
    return !(onlyDigitsAndDots && dots == 3);
}

int Authenticate(AS3_Connection *connection, const AS3_WChar *email, const AS3_WChar *password,
                 AS3_WChar **accessKeyId, AS3_WChar **secretAccessKey, AS3_WChar **bucketName)
{
    g_autofree char *emailText = WideToUtf8(email);
    TextSecret passwordText(WideToUtf8(password));
    if (emailText == nullptr || emailText[0] == '\0' || !passwordText ||
        passwordText.get()[0] == '\0')
        return 0;
    g_autofree char *encodedEmail = FormEncode(emailText);
    TextSecret encodedPassword(FormEncode(passwordText.get()));
    TextSecret body(g_strconcat("email=", encodedEmail, "&password=", encodedPassword.get(),
                                nullptr));
    AnswerBuffer answer{static_cast<char *>(g_malloc0(kAnswerLimit + 1)), 0};
    int result = 0;
    ClearFailure();
    if (PostSignIn(connection, body.get(), &answer)) {
        if (ReadAnswer(&answer, accessKeyId, secretAccessKey, bucketName))
            result = 1;
        else if (answer.length >= 6 && memcmp(answer.bytes, " false", 6) == 0)
            SetFailure("the account service refused the e-mail address or password");
        else
            SetFailure("the account service's answer could not be read");
    }
    FreeSecret(answer.bytes, kAnswerLimit + 1);
    return result;
}

extern "C" AS3_API int AS3_AuthenticateHTTP(const AS3_WChar *email, const AS3_WChar *password,
                                            AS3_WChar **accessKeyId, AS3_WChar **secretAccessKey,
                                            AS3_WChar **bucketName)
{
    std::unique_ptr<AS3_Connection, ConnectionDeleter> connection(NewConnection());
    return Authenticate(connection.get(), email, password, accessKeyId, secretAccessKey,
                        bucketName);
}

extern "C" AS3_API int AS3_AuthenticateOn(AS3_Connection *connection, const AS3_WChar *email,
                                          const AS3_WChar *password, AS3_WChar **accessKeyId,
                                          AS3_WChar **secretAccessKey, AS3_WChar **bucketName)
{
    if (connection == nullptr)
        return 0;
    CallScope scope(connection);
    return Authenticate(connection, email, password, accessKeyId, secretAccessKey, bucketName);
}
