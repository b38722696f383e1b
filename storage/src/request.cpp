// The request engine: one signed S3 request over the libcurl multi interface,
// with the stall time-out, the status and header lines, the S3 error
// document and the clock correction.
#include "internal.h"

#include <curl/curl.h>

#include <cstdio>
#include <cstring>

int g_stallWaitMs = 10000;

namespace {

struct ErrorParseContext {
    char **target;
    AS3_ErrorInfo *error;
    GMarkupParser parser;
    GMarkupParseContext *context;
    bool failed;
};

struct HeaderContext {
    CURL *easy;
    AS3_Response *response;
    ErrorParseContext *errorParse;
    GSList **headerListSlot;
    AS3_BodyFunction body;
    void *bodyContext;
    bool toErrorSink;
};

void AppendText(char **target, const char *text, size_t length)
{
    if (*target == nullptr) {
        *target = g_strndup(text, length);
    } else {
        char *piece = g_strndup(text, length);
        char *joined = g_strconcat(*target, piece, nullptr);
        g_free(piece);
        g_free(*target);
        *target = joined;
    }
}

void ErrorStart(GMarkupParseContext *, const gchar *name, const gchar **, const gchar **,
                gpointer userData, GError **)
{
    ErrorParseContext *parse = static_cast<ErrorParseContext *>(userData);
    parse->target = nullptr;
    if (parse->error == nullptr)
        return;
    if (strcmp(name, "Code") == 0)
        parse->target = &parse->error->code;
    else if (strcmp(name, "Message") == 0)
        parse->target = &parse->error->message;
    else if (strcmp(name, "RequestId") == 0)
        parse->target = &parse->error->requestId;
}

void ErrorEnd(GMarkupParseContext *, const gchar *, gpointer userData, GError **)
{
    static_cast<ErrorParseContext *>(userData)->target = nullptr;
}

void ErrorText(GMarkupParseContext *, const gchar *text, gsize length, gpointer userData,
               GError **)
{
    ErrorParseContext *parse = static_cast<ErrorParseContext *>(userData);
    if (parse->target != nullptr)
        AppendText(parse->target, text, length);
}

size_t ErrorSink(char *buffer, size_t size, size_t count, ErrorParseContext *parse)
{
    size_t bytes = size * count;
    if (!parse->failed && bytes > 0) {
        GError *error = nullptr;
        if (!g_markup_parse_context_parse(parse->context, buffer, bytes, &error)) {
            parse->failed = true;
            g_clear_error(&error);
        }
    }
    return bytes;
}

// Write function of every request: the body goes to the caller's function
// until an error status arrives, then to the error document parser.
size_t WriteDispatch(char *buffer, size_t size, size_t count, void *userData)
{
    HeaderContext *header = static_cast<HeaderContext *>(userData);
    if (header->toErrorSink)
        return ErrorSink(buffer, size, count, header->errorParse);
    if (header->body == nullptr)
        return size * count;
    return header->body(buffer, size, count, header->bodyContext);
}

size_t NoBodySource(char *, size_t, size_t, void *)
{
    return 0;
}

size_t HeaderFunction(char *buffer, size_t size, size_t count, void *userData)
{
    HeaderContext *header = static_cast<HeaderContext *>(userData);
    size_t bytes = size * count;
    AS3_Response *response = header->response;
    char *line = g_strndup(buffer, bytes);
    response->headerLines = g_slist_prepend(response->headerLines, line);

    unsigned int status = 0;
    if (response->status == 0 && sscanf(line, "HTTP/1.1 %u %*s", &status) == 1 &&
        (status < 100 || status > 199)) {
        response->status = status;
        if (status >= 300 && response->error == nullptr) {
            response->error = g_new0(AS3_ErrorInfo, 1);
            header->errorParse->error = response->error;
            header->toErrorSink = true;
        }
    }
    if (header->headerListSlot != nullptr)
        *header->headerListSlot = response->headerLines;
    return bytes;
}

gint64 NowMs()
{
    return g_get_monotonic_time() / 1000;
}

} // namespace

AS3_Response *PerformRequest(const AS3_Request *request, AS3_BodyFunction body, void *context)
{
    if (request == nullptr || request->credentials.accessKeyId == nullptr ||
        request->credentials.secretAccessKey == nullptr || request->verb == nullptr ||
        request->path == nullptr)
        return nullptr;
    CURLM *multi = curl_multi_init();
    CURL *easy = curl_easy_init();
    if (multi == nullptr || easy == nullptr) {
        if (easy != nullptr)
            curl_easy_cleanup(easy);
        if (multi != nullptr)
            curl_multi_cleanup(multi);
        return nullptr;
    }

    ErrorParseContext errorParse;
    memset(&errorParse, 0, sizeof errorParse);
    errorParse.parser.start_element = ErrorStart;
    errorParse.parser.end_element = ErrorEnd;
    errorParse.parser.text = ErrorText;
    errorParse.context = g_markup_parse_context_new(&errorParse.parser,
                                                    static_cast<GMarkupParseFlags>(0),
                                                    &errorParse, nullptr);
    AS3_Response *response = g_new0(AS3_Response, 1);

    AS3_SignedRequest signedRequest;
    SignRequest(request, &signedRequest);

    HeaderContext header;
    header.easy = easy;
    header.response = response;
    header.errorParse = &errorParse;
    header.headerListSlot = request->headerListSlot;
    header.body = body;
    header.bodyContext = context;
    header.toErrorSink = false;

    bool isPut = strcmp(request->verb, "PUT") == 0;
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, HeaderFunction);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, &header);
    curl_easy_setopt(easy, CURLOPT_READFUNCTION, body != nullptr ? body : NoBodySource);
    curl_easy_setopt(easy, CURLOPT_READDATA, context);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, WriteDispatch);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &header);
    curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, request->verb);
    if (isPut)
        curl_easy_setopt(easy, CURLOPT_UPLOAD, 1L);
    if (strcmp(request->verb, "HEAD") == 0)
        curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
    curl_easy_setopt(easy, CURLOPT_URL, signedRequest.url);
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, signedRequest.headers);
    // Status lines are read as "HTTP/1.1 "; keep every exchange on HTTP/1.1
    // (also over https, where libcurl would otherwise offer HTTP/2).
    curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);

    curl_multi_add_handle(multi, easy);
    int running = 0;
    while (curl_multi_perform(multi, &running) == CURLM_CALL_MULTI_PERFORM) {
    }

    bool abandoned = false;
    curl_off_t noteDown = 0, noteUp = 0;
    gint64 lastActivity = NowMs();
    while (running > 0) {
        gint64 waitMs = g_stallWaitMs - (NowMs() - lastActivity);
        if (waitMs < 0)
            waitMs = 0;
        int ready = 0;
        if (curl_multi_wait(multi, nullptr, 0, static_cast<int>(waitMs), &ready) != CURLM_OK) {
            abandoned = true;
            break;
        }
        if (ready > 0) {
            lastActivity = NowMs();
        } else if (NowMs() - lastActivity >= g_stallWaitMs) {
            // A quiet wait: go on only while bytes still move between waits.
            curl_off_t down = 0, up = 0;
            curl_easy_getinfo(easy, CURLINFO_SIZE_DOWNLOAD_T, &down);
            curl_easy_getinfo(easy, CURLINFO_SIZE_UPLOAD_T, &up);
            lastActivity = NowMs();
            if (down != noteDown) {
                noteDown = down;
            } else if (up != noteUp) {
                noteUp = up;
            } else {
                fprintf(stderr, "XX Timeout on [%s: %s]\n", request->verb, request->path);
                fflush(stderr);
                abandoned = true;
                break;
            }
        }
        // Also runs libcurl's own timers when the wait ended early for them.
        while (curl_multi_perform(multi, &running) == CURLM_CALL_MULTI_PERFORM) {
        }
    }

    bool succeeded = false;
    if (abandoned) {
        curl_multi_remove_handle(multi, easy);
    } else {
        int left = 0;
        CURLMsg *message;
        while ((message = curl_multi_info_read(multi, &left)) != nullptr)
            if (message->msg == CURLMSG_DONE)
                succeeded = message->data.result == CURLE_OK;
        curl_multi_remove_handle(multi, easy);
    }
    curl_multi_cleanup(multi);
    curl_easy_cleanup(easy);
    if (!errorParse.failed) {
        GError *error = nullptr;
        g_markup_parse_context_end_parse(errorParse.context, &error);
        g_clear_error(&error);
    }
    g_markup_parse_context_free(errorParse.context);

    if (response->error != nullptr) {
        if (response->error->code != nullptr &&
            strcmp(response->error->code, "RequestTimeTooSkewed") == 0) {
            time_t serverTime = FindDateHeader(response->headerLines);
            if (serverTime != 0)
                g_clockCorrection = static_cast<int>(serverTime - time(nullptr));
        }
    } else if (!succeeded) {
        response->error = g_new0(AS3_ErrorInfo, 1);
    }
    FreeSignedRequest(&signedRequest);
    return response;
}

void FreeResponse(AS3_Response *response)
{
    if (response == nullptr)
        return;
    if (response->error != nullptr) {
        g_free(response->error->code);
        g_free(response->error->message);
        g_free(response->error->requestId);
        g_free(response->error);
    }
    g_slist_free_full(response->headerLines, g_free);
    g_free(response);
}

AS3_Response *DeleteRemoteObject(const AS3_Credentials *credentials, const char *key)
{
    if (credentials == nullptr || key == nullptr)
        return nullptr;
    char *path = g_strconcat("/", credentials->bucket != nullptr ? credentials->bucket : "",
                             "/", key, nullptr);
    AS3_Request request;
    memset(&request, 0, sizeof request);
    request.verb = "DELETE";
    request.path = path;
    request.credentials = *credentials;
    AS3_Response *response = PerformRequest(&request, DiscardingSink, nullptr);
    g_free(path);
    return response;
}

size_t DiscardingSink(char *, size_t size, size_t count, void *)
{
    return size * count;
}

size_t MemorySource(char *buffer, size_t size, size_t count, void *context)
{
    AS3_MemoryCursor *cursor = static_cast<AS3_MemoryCursor *>(context);
    size_t bytes = size * count;
    if (bytes > cursor->left)
        bytes = cursor->left;
    if (bytes > 0) {
        memcpy(buffer, cursor->next, bytes);
        cursor->next += bytes;
        cursor->left -= bytes;
    }
    return bytes;
}

size_t FixedBufferSink(char *buffer, size_t size, size_t count, void *context)
{
    AS3_MemoryCursor *cursor = static_cast<AS3_MemoryCursor *>(context);
    size_t bytes = size * count;
    size_t take = bytes < cursor->left ? bytes : cursor->left;
    if (take > 0) {
        memcpy(cursor->next, buffer, take);
        cursor->next += take;
        cursor->left -= take;
    }
    return bytes;
}
