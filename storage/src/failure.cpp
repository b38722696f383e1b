// Why the last call failed: a short text kept per thread, set where a
// failure is found (the transport, the server's answer, the local file
// system, a limit) and handed out by AS3_GetLastFailure.
#include "internal.h"

#include <curl/curl.h>

#include <cerrno>
#include <cstdarg>
#include <cstring>

namespace {

struct FailureState {
    GString *text = nullptr;
    unsigned serial = 0;
    // A cause noted where it was found (a limit, the local file system)
    // stays the cause of its request: the generic texts of the layers
    // above that see it fail afterwards do not replace it. The next
    // request starts afresh.
    bool noted = false;
    ~FailureState()
    {
        if (text != nullptr)
            g_string_free(text, TRUE);
    }
};

thread_local FailureState t_failure;

// The longest cause kept; a server's message beyond it is cut.
const size_t kMaxFailureBytes = 1024;

void Store(const char *text)
{
    if (t_failure.noted)
        return;
    if (t_failure.text == nullptr)
        t_failure.text = g_string_new(nullptr);
    g_string_assign(t_failure.text, text);
    if (t_failure.text->len > kMaxFailureBytes) {
        // Cut on a character boundary so the text stays UTF-8.
        const char *end = t_failure.text->str + kMaxFailureBytes;
        const char *start = g_utf8_find_prev_char(t_failure.text->str, end + 1);
        g_string_truncate(t_failure.text, start != nullptr ? start - t_failure.text->str : 0);
    }
    ++t_failure.serial;
}

} // namespace

void ClearFailure()
{
    if (t_failure.text != nullptr)
        g_string_truncate(t_failure.text, 0);
    t_failure.noted = false;
    ++t_failure.serial;
}

void StartRequestFailure()
{
    t_failure.noted = false;
}

void SetFailure(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    g_autofree char *text = g_strdup_vprintf(format, args);
    va_end(args);
    // Texts from the server or the file system may not be valid UTF-8.
    g_autofree char *valid = g_utf8_make_valid(text, -1);
    Store(valid);
}

void SetLocalFailure(const char *what, const char *path, int error)
{
    if (path != nullptr)
        SetFailure("%s %s: %s", what, path, g_strerror(error));
    else
        SetFailure("%s: %s", what, g_strerror(error));
}

bool HasFailure()
{
    return t_failure.text != nullptr && t_failure.text->len > 0;
}

unsigned FailureSerial()
{
    return t_failure.serial;
}

const char *FailureText()
{
    return HasFailure() ? t_failure.text->str : nullptr;
}

extern "C" AS3_API AS3_WChar *AS3_GetLastFailure(void)
{
    if (!HasFailure())
        return nullptr;
    return Utf8ToWide(t_failure.text->str);
}

char *UrlHostPort(const char *url)
{
    CURLU *parsed = curl_url();
    if (parsed == nullptr)
        return g_strdup(url != nullptr ? url : "");
    char *host = nullptr;
    char *port = nullptr;
    char *result = nullptr;
    if (url != nullptr && curl_url_set(parsed, CURLUPART_URL, url, 0) == CURLUE_OK &&
        curl_url_get(parsed, CURLUPART_HOST, &host, 0) == CURLUE_OK &&
        curl_url_get(parsed, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK)
        result = g_strconcat(host, ":", port, nullptr);
    curl_free(host);
    curl_free(port);
    curl_url_cleanup(parsed);
    return result != nullptr ? result : g_strdup(url != nullptr ? url : "");
}

void SetTransportFailure(void *easy, int code, const char *errorBuffer, const char *url)
{
    CURLcode result = static_cast<CURLcode>(code);
    g_autofree char *where = UrlHostPort(url);
    long osError = 0;
    curl_easy_getinfo(easy, CURLINFO_OS_ERRNO, &osError);
    const char *detail = errorBuffer != nullptr && errorBuffer[0] != '\0'
                             ? errorBuffer
                             : curl_easy_strerror(result);
    switch (result) {
    case CURLE_COULDNT_CONNECT:
        if (osError != 0)
            SetFailure("could not connect to %s: %s", where, g_strerror(static_cast<int>(osError)));
        else
            SetFailure("could not connect to %s: %s", where, detail);
        break;
    case CURLE_COULDNT_RESOLVE_HOST:
        SetFailure("could not find the host of %s: %s", where, detail);
        break;
    case CURLE_OPERATION_TIMEDOUT:
        SetFailure("the transfer with %s was too slow: %s", where, detail);
        break;
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
        SetFailure("the connection to %s broke off: %s", where, detail);
        break;
    default:
        SetFailure("the exchange with %s failed: %s", where, detail);
        break;
    }
}

void SetAnswerFailure(const char *service, unsigned int status, const AS3_ErrorInfo *error)
{
    GString *text = g_string_new(nullptr);
    g_string_append_printf(text, "%s answered HTTP %u", service, status);
    if (error != nullptr && error->code != nullptr && error->code[0] != '\0')
        g_string_append_printf(text, " %s", error->code);
    if (error != nullptr && error->message != nullptr && error->message[0] != '\0')
        g_string_append_printf(text, ": %s", error->message);
    if (error != nullptr && error->requestId != nullptr && error->requestId[0] != '\0')
        g_string_append_printf(text, " (request id %s)", error->requestId);
    g_autofree char *done = g_string_free(text, FALSE);
    SetFailure("%s", done);
}

void NoteFailure(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    g_autofree char *text = g_strdup_vprintf(format, args);
    va_end(args);
    SetFailure("%s", text);
    t_failure.noted = true;
}

const char *LastFailureText()
{
    return HasFailure() ? t_failure.text->str : "";
}

void ClearFailureText()
{
    ClearFailure();
}

bool IsExhaustionError(int error)
{
    return error == ENOSPC || error == EDQUOT || error == EMFILE || error == ENFILE;
}

void NoteLocalFailure(int error)
{
    if (IsExhaustionError(error))
        NoteFailure("%s", g_strerror(error));
}
