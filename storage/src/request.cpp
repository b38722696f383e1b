// The request engine: one signed S3 request over the libcurl multi interface,
// with the stall time-out, the status and header lines, the S3 error
// document and the clock correction.
#include "internal.h"

#include <curl/curl.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <vector>
#include <sys/socket.h>

int g_stallWaitMs = 10000;
long g_lowSpeedBytes = 1024;
long g_lowSpeedSeconds = 60;

namespace {

// libcurl's receive and send buffers (its defaults are 16 KiB and 64 KiB).
const long kReceiveBufferBytes = 256 * 1024;
const long kSendBufferBytes = 256 * 1024;

// The three texts of an S3 error document, gathered while it streams in.
enum ErrorField { kCode, kMessage, kRequestId, kErrorFields, kNoField = -1 };

struct ErrorParse {
    int target;                       // ErrorField or kNoField
    int depth;                        // elements open
    size_t fed;                       // document bytes read
    GString *texts[kErrorFields];     // null until the element is met
    GMarkupParser parser;
    GMarkupParseContext *context;
    bool failed;
};

} // namespace

struct AS3_Transport {
    CURLM *multi;
    int driving;        // DriveExchanges calls under way
    int live;           // exchanges added and not yet ended
    bool stalled;       // the last drive was given up by the stall rule
    uint64_t moved;     // body bytes moved, for the stall rule
    std::vector<AS3_Exchange *> members;  // exchanges added
};

// Everything one exchange needs, from set-up to the finished response.
struct AS3_Exchange {
    const AS3_Request *request;
    AS3_Transport *transport;
    CURL *easy;
    bool added;
    bool ended;
    bool succeeded;
    int result;                        // libcurl's result once ended
    char errorBuffer[CURL_ERROR_SIZE]; // libcurl's text for a failure
    unsigned failureSerial;            // FailureSerial() at the start
    AS3_SignedRequest signedRequest;
    AS3_Response *response;
    ErrorParse errorParse;
    AS3_BodyFunction body;
    void *bodyContext;
    bool toErrorSink;
    size_t headerBytes;         // header and trailer lines received
    char *contentLength;        // the length the current header block gave
    bool inHeaderBlock;         // a status line came and its block has not ended
};

namespace {

typedef AS3_Exchange Exchange;

void ErrorStart(GMarkupParseContext *, const gchar *name, const gchar **, const gchar **,
                gpointer userData, GError **error)
{
    ErrorParse *parse = static_cast<ErrorParse *>(userData);
    parse->target = kNoField;
    if (++parse->depth > kMaxMarkupDepth) {
        g_set_error(error, G_MARKUP_ERROR, G_MARKUP_ERROR_INVALID_CONTENT, "nested too deep");
        return;
    }
    if (strcmp(name, "Code") == 0)
        parse->target = kCode;
    else if (strcmp(name, "Message") == 0)
        parse->target = kMessage;
    else if (strcmp(name, "RequestId") == 0)
        parse->target = kRequestId;
}

void ErrorEnd(GMarkupParseContext *, const gchar *, gpointer userData, GError **)
{
    ErrorParse *parse = static_cast<ErrorParse *>(userData);
    parse->target = kNoField;
    --parse->depth;
}

void ErrorText(GMarkupParseContext *, const gchar *text, gsize length, gpointer userData,
               GError **error)
{
    ErrorParse *parse = static_cast<ErrorParse *>(userData);
    if (parse->target == kNoField)
        return;
    GString *&target = parse->texts[parse->target];
    if (target == nullptr)
        target = g_string_new(nullptr);
    if (target->len + length > kMaxElementText) {
        g_set_error(error, G_MARKUP_ERROR, G_MARKUP_ERROR_INVALID_CONTENT, "text too long");
        return;
    }
    g_string_append_len(target, text, static_cast<gssize>(length));
}

// Past the limits the error document is given up and its transfer ended.
size_t ErrorSink(char *buffer, size_t size, size_t count, ErrorParse *parse)
{
    size_t bytes = size * count;
    parse->fed += bytes;
    if (parse->fed > kMaxDocumentBytes)
        parse->failed = true;
    if (!parse->failed && bytes > 0) {
        g_autoptr(GError) error = nullptr;
        if (!g_markup_parse_context_parse(parse->context, buffer, static_cast<gssize>(bytes),
                                          &error))
            parse->failed = true;
    }
    return parse->failed ? 0 : bytes;
}

// Write function of every request: the body goes to the caller's function
// until a failing status arrives, then to the error document parser.
size_t WriteDispatch(char *buffer, size_t size, size_t count, void *userData)
{
    Exchange *x = static_cast<Exchange *>(userData);
    if (StopAsked(&x->request->credentials))
        return 0;   // a stop ends the transfer at once
    if (x->toErrorSink) {
        x->transport->moved += size * count;
        return ErrorSink(buffer, size, count, &x->errorParse);
    }
    size_t taken = x->request->answerSink != nullptr
                       ? x->request->answerSink(buffer, size, count, x->request->answerContext)
                   : x->body != nullptr ? x->body(buffer, size, count, x->bodyContext)
                                        : size * count;
    // Paused bytes come again once the exchange is resumed.
    if (taken != CURL_WRITEFUNC_PAUSE)
        x->transport->moved += size * count;
    return taken;
}

// Read function of every request: the caller's source, until a stop.
size_t ReadDispatch(char *buffer, size_t size, size_t count, void *userData)
{
    Exchange *x = static_cast<Exchange *>(userData);
    if (StopAsked(&x->request->credentials))
        return CURL_READFUNC_ABORT;
    if (x->body == nullptr)
        return 0;
    size_t bytes = x->body(buffer, size, count, x->bodyContext);
    if (bytes <= size * count)
        x->transport->moved += bytes;
    return bytes;
}

bool IsSuccessStatus(unsigned int status)
{
    return status >= 200 && status <= 299;
}

// A status line: libcurl has read its code, whatever the protocol version.
// The first final status is the response's; anything but 2xx turns the body
// over to the error document parser.
void TakeStatus(Exchange *x)
{
    long code = 0;
    if (curl_easy_getinfo(x->easy, CURLINFO_RESPONSE_CODE, &code) != CURLE_OK)
        return;
    if (x->response->status != 0 || (code >= 100 && code <= 199) || code <= 0)
        return;
    x->response->status = static_cast<unsigned int>(code);
    if (!IsSuccessStatus(x->response->status) && x->response->error == nullptr) {
        x->response->error = g_new0(AS3_ErrorInfo, 1);
        x->toErrorSink = true;
    }
}

// A "Content-Length" line that contradicts an earlier one of the same
// header block: the body's end would be a guess. False for such a line.
bool TakeContentLength(Exchange *x, const char *line)
{
    static const char kName[] = "content-length:";
    if (g_ascii_strncasecmp(line, kName, sizeof kName - 1) != 0)
        return true;
    g_autofree char *value = g_strstrip(g_strdup(line + sizeof kName - 1));
    if (x->contentLength == nullptr) {
        x->contentLength = g_steal_pointer(&value);
        return true;
    }
    return strcmp(x->contentLength, value) == 0;
}

size_t HeaderFunction(char *buffer, size_t size, size_t count, void *userData)
{
    Exchange *x = static_cast<Exchange *>(userData);
    size_t bytes = size * count;
    AS3_Response *response = x->response;
    // Headers and trailers together stay within what libcurl allows headers.
    x->headerBytes += bytes;
    if (x->headerBytes > kMaxHeaderBytes) {
        NoteFailure("the answer to %s %s has more than %zu KiB of headers", x->request->verb,
                    x->request->path, kMaxHeaderBytes / 1024);
        return 0;
    }
    char *line = g_strndup(buffer, bytes);
    response->headerLines = g_slist_prepend(response->headerLines, line);
    // Only the first line of a block is a status line: a header line that
    // happens to begin with "HTTP/" starts no new answer.
    if (!x->inHeaderBlock && strncmp(line, "HTTP/", 5) == 0) {
        g_clear_pointer(&x->contentLength, g_free);
        x->inHeaderBlock = true;
        TakeStatus(x);
    } else if (strcmp(line, "\r\n") == 0 || strcmp(line, "\n") == 0) {
        x->inHeaderBlock = false;
    } else if (!TakeContentLength(x, line)) {
        NoteFailure("the answer to %s %s has two different lengths", x->request->verb,
                    x->request->path);
        return 0;
    }
    if (x->request->headerListSlot != nullptr)
        *x->request->headerListSlot = response->headerLines;
    return bytes;
}

// Opens a transfer's socket as libcurl would; a process out of descriptors
// says so.
curl_socket_t OpenSocket(void *, curlsocktype, struct curl_sockaddr *address)
{
    curl_socket_t socketFd =
        socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
    if (socketFd == CURL_SOCKET_BAD)
        NoteLocalFailure(errno);
    return socketFd;
}

gint64 NowMs()
{
    return g_get_monotonic_time() / 1000;
}

void RunTransfers(CURLM *multi, int *running)
{
    while (curl_multi_perform(multi, running) == CURLM_CALL_MULTI_PERFORM) {
    }
}

// Points the handle at the request's address: an S3 request signed, a
// request to another service as it is, with its form as the body.
void SetTarget(Exchange *x)
{
    CURL *easy = x->easy;
    const AS3_Request *request = x->request;
    curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, request->verb);
    if (request->url != nullptr) {
        curl_easy_setopt(easy, CURLOPT_URL, request->url);
        if (request->form != nullptr)
            curl_easy_setopt(easy, CURLOPT_POSTFIELDS, request->form);
        return;
    }
    SignRequest(request, &x->signedRequest);
    // A PUT and a POST send the body the read function gives, as long as
    // their Content-Length line says.
    if (strcmp(request->verb, "PUT") == 0 || strcmp(request->verb, "POST") == 0)
        curl_easy_setopt(easy, CURLOPT_UPLOAD, 1L);
    if (strcmp(request->verb, "HEAD") == 0)
        curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
    curl_easy_setopt(easy, CURLOPT_URL, x->signedRequest.url);
    // The path goes out exactly as it was signed: "." and ".." segments of a
    // key must not be folded into another object's path.
    curl_easy_setopt(easy, CURLOPT_PATH_AS_IS, 1L);
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, x->signedRequest.headers);
}

// Prepares the request's handle. False when no transfer handle can be made
// (nothing is sent then).
bool SetUpExchange(Exchange *x)
{
    x->easy = curl_easy_init();
    if (x->easy == nullptr)
        return false;
    x->errorParse.target = kNoField;
    x->errorParse.parser.start_element = ErrorStart;
    x->errorParse.parser.end_element = ErrorEnd;
    x->errorParse.parser.text = ErrorText;
    x->errorParse.context = g_markup_parse_context_new(
        &x->errorParse.parser, static_cast<GMarkupParseFlags>(0), &x->errorParse, nullptr);
    x->response = g_new0(AS3_Response, 1);

    CURL *easy = x->easy;
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, HeaderFunction);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, x);
    curl_easy_setopt(easy, CURLOPT_OPENSOCKETFUNCTION, OpenSocket);
    curl_easy_setopt(easy, CURLOPT_READFUNCTION, ReadDispatch);
    curl_easy_setopt(easy, CURLOPT_READDATA, x);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, WriteDispatch);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, x);
    SetTarget(x);
    // Header lines are matched by name as HTTP/1.1 servers write them; keep
    // every exchange on HTTP/1.1 (over https libcurl would offer HTTP/2).
    curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    // A body dripped slower than the floor is a stall too.
    long lowSpeedBytes = 0, lowSpeedSeconds = 0;
    LowSpeedLimit(&lowSpeedBytes, &lowSpeedSeconds);
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, lowSpeedBytes);
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, lowSpeedSeconds);
    curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, kReceiveBufferBytes);
    curl_easy_setopt(easy, CURLOPT_UPLOAD_BUFFERSIZE, kSendBufferBytes);
    curl_easy_setopt(easy, CURLOPT_PRIVATE, x);
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, x->errorBuffer);
    StartRequestFailure();
    x->failureSerial = FailureSerial();
    return true;
}

// Marks the exchanges whose transfers ended.
void CollectEnded(AS3_Transport *transport)
{
    int left = 0;
    CURLMsg *message;
    while ((message = curl_multi_info_read(transport->multi, &left)) != nullptr) {
        if (message->msg != CURLMSG_DONE)
            continue;
        Exchange *x = nullptr;
        curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &x);
        if (x == nullptr || x->ended)
            continue;
        x->ended = true;
        x->succeeded = message->data.result == CURLE_OK;
        x->result = message->data.result;
        --transport->live;
    }
}

// Waits for activity for at most kStopCheckMs; false when the stall rule
// gives the exchanges up: a wait without activity for the stall limit in
// which no body byte moved since the previous such wait.
bool WaitForActivity(AS3_Transport *transport, gint64 *lastActivity, uint64_t *noteMoved)
{
    gint64 waitMs = g_stallWaitMs - (NowMs() - *lastActivity);
    if (waitMs < 0)
        waitMs = 0;
    if (waitMs > kStopCheckMs)
        waitMs = kStopCheckMs;
    int ready = 0;
    if (curl_multi_wait(transport->multi, nullptr, 0, static_cast<int>(waitMs), &ready) !=
        CURLM_OK)
        return false;
    if (ready > 0) {
        *lastActivity = NowMs();
    } else if (NowMs() - *lastActivity >= g_stallWaitMs) {
        *lastActivity = NowMs();
        if (transport->moved == *noteMoved)
            return false;
        *noteMoved = transport->moved;
    }
    return true;
}

// Counts a drive on the transport for its lifetime.
class DriveScope {
public:
    explicit DriveScope(AS3_Transport *transport) : transport_(transport)
    {
        ++transport_->driving;
    }
    ~DriveScope() { --transport_->driving; }
    DriveScope(const DriveScope &) = delete;
    DriveScope &operator=(const DriveScope &) = delete;

private:
    AS3_Transport *transport_;
};

char *TakeText(GString *text)
{
    return text != nullptr ? g_string_free(text, FALSE) : nullptr;
}

// Ends the error document parse, fills the error information, corrects the
// clock after "RequestTimeTooSkewed" and marks every other failure.
void FinishResponse(Exchange *x, bool succeeded)
{
    ErrorParse &parse = x->errorParse;
    if (!parse.failed) {
        g_autoptr(GError) error = nullptr;
        g_markup_parse_context_end_parse(parse.context, &error);
    }
    AS3_Response *response = x->response;
    if (response->error != nullptr) {
        response->error->code = TakeText(parse.texts[kCode]);
        response->error->message = TakeText(parse.texts[kMessage]);
        response->error->requestId = TakeText(parse.texts[kRequestId]);
        for (GString *&text : parse.texts)
            text = nullptr;
        if (response->error->code != nullptr &&
            strcmp(response->error->code, "RequestTimeTooSkewed") == 0) {
            CorrectClock(FindDateHeader(response->headerLines));
        }
    } else if (!succeeded || !IsSuccessStatus(response->status)) {
        response->error = g_new0(AS3_ErrorInfo, 1);
    }
}

// Says why the exchange failed: the storage's error answer, the stall rule,
// a stop, or the transport's own failure. A failure the body function found
// (a local file that could not be written) is kept.
// The address the exchange went to: the request's own (a sign-in) or the
// signed one.
const char *ExchangeUrl(const Exchange *x)
{
    return x->request->url != nullptr ? x->request->url : x->signedRequest.url;
}

void DescribeFailure(const Exchange *x, bool ran)
{
    const AS3_Response *response = x->response;
    if (response->error == nullptr)
        return;
    if (response->status >= 300 || response->error->code != nullptr) {
        // What was found on the way (a clock left as it was) follows the answer.
        g_autofree char *found =
            FailureSerial() != x->failureSerial ? g_strdup(FailureText()) : nullptr;
        SetAnswerFailure(x->request->url != nullptr ? kAccountService : kStorageService,
                         response->status, response->error);
        if (found != nullptr)
            SetFailure("%s; %s", FailureText(), found);
    } else if (FailureSerial() != x->failureSerial) {
        // a body function said why
    } else if (!ran && x->transport->stalled) {
        g_autofree char *where = UrlHostPort(ExchangeUrl(x));
        if (g_stallWaitMs % 1000 == 0)
            SetFailure("no answer from %s within %d s", where, g_stallWaitMs / 1000);
        else
            SetFailure("no answer from %s within %d ms", where, g_stallWaitMs);
    } else if (!ran && StopAsked(&x->request->credentials)) {
        SetFailure("stopped");
    } else if (!ran) {
        SetFailure("the transfer was given up");
    } else if (x->ended && x->result != CURLE_OK) {
        SetTransportFailure(x->easy, x->result, x->errorBuffer, ExchangeUrl(x));
    } else {
        g_autofree char *where = UrlHostPort(ExchangeUrl(x));
        SetFailure("the answer of %s could not be read (HTTP status %u)", where,
                   response->status);
    }
}

void ReleaseExchange(Exchange *x)
{
    if (x->added) {
        AS3_Transport *transport = x->transport;
        curl_multi_remove_handle(transport->multi, x->easy);
        if (!x->ended)
            --transport->live;
        transport->members.erase(
            std::find(transport->members.begin(), transport->members.end(), x));
    }
    if (x->easy != nullptr)
        curl_easy_cleanup(x->easy);
    if (x->errorParse.context != nullptr)
        g_markup_parse_context_free(x->errorParse.context);
    for (GString *text : x->errorParse.texts)
        if (text != nullptr)
            g_string_free(text, TRUE);
    FreeSignedRequest(&x->signedRequest);
    FreeResponse(x->response);
    g_free(x->contentLength);
    delete x;
}

} // namespace

AS3_Transport *NewTransport()
{
    EnsureTransport();
    CURLM *multi = curl_multi_init();
    if (multi == nullptr)
        return nullptr;
    AS3_Transport *transport = new AS3_Transport{};
    transport->multi = multi;
    return transport;
}

void FreeTransport(AS3_Transport *transport)
{
    if (transport == nullptr)
        return;
    curl_multi_cleanup(transport->multi);
    delete transport;
}

AS3_Transport *TransportFor(const AS3_Credentials *credentials,
                            std::unique_ptr<AS3_Transport, TransportDeleter> *own)
{
    AS3_Transport *transport = credentials->transport;
    if (transport != nullptr && transport->driving == 0)
        return transport;
    own->reset(NewTransport());
    return own->get();
}

AS3_Exchange *StartExchange(AS3_Transport *transport, const AS3_Request *request,
                            AS3_BodyFunction body, void *context)
{
    if (transport == nullptr)
        return nullptr;
    Exchange *x = new Exchange{};
    x->request = request;
    x->transport = transport;
    x->body = body;
    x->bodyContext = context;
    if (!SetUpExchange(x) || curl_multi_add_handle(transport->multi, x->easy) != CURLM_OK) {
        ReleaseExchange(x);
        return nullptr;
    }
    x->added = true;
    ++transport->live;
    transport->members.push_back(x);
    return x;
}

bool DriveExchanges(AS3_Transport *transport, const std::atomic<int> *abortFlag,
                    AS3_TurnFunction turn, void *context)
{
    DriveScope scope(transport);
    transport->stalled = false;
    gint64 lastActivity = NowMs();
    uint64_t noteMoved = transport->moved;
    for (;;) {
        int running = 0;
        // Also runs libcurl's own timers when a wait ended early for them.
        RunTransfers(transport->multi, &running);
        CollectEnded(transport);
        if (turn != nullptr && !turn(context))
            return false;
        if (transport->live == 0)
            return true;
        if (abortFlag != nullptr && abortFlag->load() != 0)
            return false;
        if (!WaitForActivity(transport, &lastActivity, &noteMoved)) {
            transport->stalled = true;
            for (const AS3_Exchange *x : transport->members)
                if (!x->ended)
                    fprintf(stderr, "XX Timeout on [%s: %s]\n", x->request->verb,
                            x->request->path);
            fflush(stderr);
            return false;
        }
    }
}

bool ExchangeEnded(const AS3_Exchange *exchange, bool *succeeded)
{
    if (succeeded != nullptr)
        *succeeded = exchange->ended && exchange->succeeded;
    return exchange->ended;
}

void ResumeExchange(AS3_Exchange *exchange)
{
    curl_easy_pause(exchange->easy, CURLPAUSE_CONT);
}

const AS3_Response *ExchangeResponse(const AS3_Exchange *exchange)
{
    return exchange->response;
}

AS3_Response *FinishExchange(AS3_Exchange *exchange, bool ran)
{
    FinishResponse(exchange, ran && exchange->ended && exchange->succeeded);
    DescribeFailure(exchange, ran);
    AS3_Response *response = exchange->response;
    exchange->response = nullptr;
    ReleaseExchange(exchange);
    return response;
}

AS3_Response *PerformRequest(const AS3_Request *request, AS3_BodyFunction body, void *context)
{
    if (request == nullptr || request->verb == nullptr || request->path == nullptr)
        return nullptr;
    // Only a request to S3 is signed, with the key pair.
    if (request->url == nullptr && (request->credentials.accessKeyId == nullptr ||
                                    request->credentials.secretAccessKey == nullptr))
        return nullptr;
    std::unique_ptr<AS3_Transport, TransportDeleter> own;
    AS3_Transport *transport = TransportFor(&request->credentials, &own);
    AS3_Exchange *exchange = StartExchange(transport, request, body, context);
    if (exchange == nullptr)
        return nullptr;
    bool ran = DriveExchanges(transport, request->credentials.abortFlag, nullptr, nullptr);
    return FinishExchange(exchange, ran);
}

char *FindHeaderValue(GSList *headerLines, const char *name)
{
    size_t nameLength = strlen(name);
    for (GSList *line = headerLines; line != nullptr; line = line->next) {
        const char *text = static_cast<const char *>(line->data);
        if (text == nullptr || g_ascii_strncasecmp(text, name, nameLength) != 0 ||
            text[nameLength] != ':')
            continue;
        return g_strstrip(g_strdup(text + nameLength + 1));
    }
    return nullptr;
}

void ClearResponseError(AS3_Response *response)
{
    if (response == nullptr || response->error == nullptr)
        return;
    g_free(response->error->code);
    g_free(response->error->message);
    g_free(response->error->requestId);
    g_clear_pointer(&response->error, g_free);
}

void FreeResponse(AS3_Response *response)
{
    if (response == nullptr)
        return;
    ClearResponseError(response);
    g_slist_free_full(response->headerLines, g_free);
    g_free(response);
}

AS3_Response *DeleteRemoteObject(const AS3_Credentials *credentials, const char *key,
                                 bool exactKey)
{
    if (credentials == nullptr || key == nullptr)
        return nullptr;
    g_autofree char *path = g_strconcat(
        "/", credentials->bucket != nullptr ? credentials->bucket : "", "/", key, nullptr);
    AS3_Request request{};
    request.verb = "DELETE";
    request.path = path;
    request.credentials = *credentials;
    request.exactKey = exactKey;
    return PerformRequest(&request, DiscardingSink, nullptr);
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
