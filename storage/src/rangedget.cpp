// The GET of one object: one stream, and ranges only where they pay. The
// first request is a plain GET; every byte is decrypted in place in the
// transport's buffer and written at the end of the file, in order, so the
// file is written once and never read back. While the first answer streams
// its first g_rangeProbeBytes, the time the caller's thread spends
// decrypting and writing is set against the time that passed: a stream
// that kept the thread busy is as fast as the thread can take it, and goes
// on to its end. A slower one is cut short there when the server takes
// ranges and names the object by an ETag, and the rest is asked in ranges,
// several at once on the connection's transport, each with If-Match and
// checked to come back as 206 with exactly the Content-Range asked for. A
// range ahead of the one being written is paused at its first bytes: the
// server goes on filling the connection's buffers, and the bytes are taken
// from there, in order, when its turn comes.
#include "internal.h"

#include <curl/curl.h>

#include <cerrno>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>

int64_t g_rangeBytes = 8 * 1024 * 1024;
int g_parallelRanges = 4;
int64_t g_rangeProbeBytes = 32 * 1024 * 1024;
double g_rangeBusyShare = 0.5;

namespace {

const int64_t kToTheEnd = INT64_MAX;

struct RangedGet;

struct Range {
    RangedGet *owner;
    int64_t start;
    int64_t end;            // one past the last byte; kToTheEnd while unknown
    int64_t received;
    bool whole;             // asked without Range: a plain 200 answers it
    bool cut;               // a whole answer to be cut short at end
    bool checked;           // its answer's status and headers were checked
    bool paused;            // waits for the ranges before it
    char *headers;
    AS3_Request request;
    AS3_Exchange *exchange; // null once finished
    ~Range();
};

struct RangedGet {
    const AS3_Credentials *credentials;
    AS3_Transport *transport;
    const char *path;
    int fd;
    EVP_CIPHER_CTX *cipher;
    AS3_ChunkFunction chunk;
    void *userData;
    GSList *firstHeaders;   // header lines of the first answer
    AS3_Response *first;    // the first answer, once finished
    int64_t total;          // the object's size; -1 while unknown
    int64_t decrypted;      // bytes decrypted and written from the start
    int64_t nextStart;      // where the next range to start begins
    char *etag;
    BodyDigest digest;      // of the ciphertext taken so far, in order
    bool failed;
    bool rangesAllowed;     // the first answer allows ranges for the rest
    bool decided;           // one stream or ranges
    bool ranged;            // the rest comes in ranges
    gint64 streamStart;     // monotonic time of the first answer's first bytes
    gint64 busy;            // time spent decrypting and writing
    std::deque<std::unique_ptr<Range>> held;  // in flight, in file order
};

// Keeps the first answer for what it tells; frees any other.
void KeepOrFree(Range *range, AS3_Response *response)
{
    if (range->start == 0 && range->owner->first == nullptr)
        range->owner->first = response;
    else
        FreeResponse(response);
}

// A range given up.
Range::~Range()
{
    if (exchange != nullptr)
        KeepOrFree(this, FinishExchange(exchange, false));
    g_free(headers);
}

// Parses "bytes FIRST-LAST/TOTAL".
bool ParseContentRange(const char *text, int64_t *first, int64_t *last, int64_t *total)
{
    if (text == nullptr)
        return false;
    int consumed = 0;
    if (sscanf(text, "bytes %" SCNd64 "-%" SCNd64 "/%" SCNd64 "%n", first, last, total,
               &consumed) != 3 ||
        text[consumed] != '\0')
        return false;
    return *first >= 0 && *first <= *last && *last < *total;
}

// The size a whole answer announces, or -1.
int64_t AnnouncedLength(GSList *headerLines)
{
    g_autofree char *text = FindHeaderValue(headerLines, "Content-Length");
    guint64 length = 0;
    if (text == nullptr || !g_ascii_string_to_unsigned(text, 10, 0, G_MAXINT64, &length, nullptr))
        return -1;
    return static_cast<int64_t>(length);
}

// After the whole answer's head: ranges are possible for the rest when the
// object is larger than the probe, the server takes ranges and names the
// object by an ETag. Otherwise it streams to its end and the size stays
// unknown until then.
void NoteRangesAllowed(RangedGet *get, GSList *headerLines)
{
    if (g_parallelRanges <= 1 || g_rangeBytes <= 0)
        return;
    int64_t total = AnnouncedLength(headerLines);
    g_autofree char *acceptRanges = FindHeaderValue(headerLines, "Accept-Ranges");
    g_autofree char *etag = FindHeaderValue(headerLines, "ETag");
    if (total <= g_rangeProbeBytes || acceptRanges == nullptr ||
        g_ascii_strcasecmp(acceptRanges, "bytes") != 0 || etag == nullptr || *etag == '\0')
        return;
    get->total = total;
    get->etag = static_cast<char *>(g_steal_pointer(&etag));
    get->rangesAllowed = true;
}

// At the chunk of the first answer that reaches the probe's end: a stream
// that kept the thread busy goes on; a slower one is cut there and the rest
// asked in ranges.
void Decide(RangedGet *get, Range *range, size_t n)
{
    if (!get->rangesAllowed) {
        get->decided = true;
        return;
    }
    if (range->received + static_cast<int64_t>(n) < g_rangeProbeBytes)
        return;
    get->decided = true;
    gint64 elapsed = g_get_monotonic_time() - get->streamStart;
    if (static_cast<double>(get->busy) > g_rangeBusyShare * static_cast<double>(elapsed))
        return;
    get->ranged = true;
    range->end = get->nextStart = g_rangeProbeBytes;
    range->cut = true;
}

// Checks an answer's status and headers against what its request asked for.
bool CheckAnswer(RangedGet *get, Range *range)
{
    range->checked = true;
    const AS3_Response *response = ExchangeResponse(range->exchange);
    if (range->whole) {
        if (response->status != 200)
            return false;
        NoteRangesAllowed(get, response->headerLines);
        get->streamStart = g_get_monotonic_time();
        return true;
    }
    if (response->status != 206)
        return false;
    g_autofree char *contentRange = FindHeaderValue(response->headerLines, "Content-Range");
    int64_t first = 0, last = 0, total = 0;
    if (!ParseContentRange(contentRange, &first, &last, &total))
        return false;
    return first == range->start && last == range->end - 1 && total == get->total;
}

// Decrypts n bytes in place and writes them at the end of the file; the
// one place every byte of the object passes, in order.
bool TakeInOrder(RangedGet *get, unsigned char *bytes, size_t n)
{
    gint64 started = g_get_monotonic_time();
    UpdateBodyDigest(get->digest.get(), bytes, n);
    if (!ApplyCipher(get->cipher, bytes, n))
        return false;
    size_t done = 0;
    while (done < n) {
        ssize_t wrote = pwrite(get->fd, bytes + done, n - done,
                               get->decrypted + static_cast<int64_t>(done));
        if (wrote <= 0) {
            SetLocalFailure("writing the downloaded file failed", nullptr,
                            wrote < 0 ? errno : ENOSPC);
            return false;
        }
        done += static_cast<size_t>(wrote);
    }
    get->busy += g_get_monotonic_time() - started;
    get->decrypted += static_cast<int64_t>(n);
    if (get->chunk != nullptr)
        get->chunk(static_cast<int64_t>(n), get->firstHeaders, get->userData);
    return true;
}

// Takes what came of an answer. A range whose turn has not come is paused.
// Taking less than came ends the transfer: a cut answer ends so once its
// range is complete.
size_t RangeSink(char *buffer, size_t size, size_t count, void *context)
{
    Range *range = static_cast<Range *>(context);
    RangedGet *get = range->owner;
    size_t n = size * count;
    if (get->failed || (!range->checked && !CheckAnswer(get, range))) {
        get->failed = true;
        return 0;
    }
    if (range->start + range->received != get->decrypted) {
        range->paused = true;
        return CURL_WRITEFUNC_PAUSE;
    }
    if (range->whole && !get->decided)
        Decide(get, range, n);
    uint64_t room = static_cast<uint64_t>(range->end - range->start - range->received);
    size_t take = n <= room ? n : static_cast<size_t>(room);
    if ((take < n && !range->cut) ||
        !TakeInOrder(get, reinterpret_cast<unsigned char *>(buffer), take)) {
        get->failed = true;
        return 0;
    }
    range->received += static_cast<int64_t>(take);
    return take;
}

// Finishes a range whose exchange ended; false when it failed.
bool EndRange(RangedGet *get, Range *range)
{
    bool succeeded = false;
    ExchangeEnded(range->exchange, &succeeded);
    bool complete = range->received == range->end - range->start;
    if (range->cut && range->checked && complete)
        succeeded = true;   // ended where it was cut
    bool checked = range->checked || (succeeded && CheckAnswer(get, range));
    AS3_Response *response = FinishExchange(range->exchange, true);
    range->exchange = nullptr;
    if (range->cut && succeeded)
        ClearResponseError(response);
    KeepOrFree(range, response);
    bool whole = range->end == kToTheEnd;
    if (whole && checked && succeeded)
        range->end = get->total = get->nextStart = range->received;
    return succeeded && checked && range->received == range->end - range->start;
}

bool StartRange(RangedGet *get, int64_t start, int64_t end, bool whole);

// Starts the next ranges while fewer than g_parallelRanges are in flight.
bool StartMore(RangedGet *get)
{
    if (!get->ranged)
        return true;
    size_t parallel = g_parallelRanges > 0 ? static_cast<size_t>(g_parallelRanges) : 1;
    while (get->nextStart < get->total && get->held.size() < parallel) {
        int64_t start = get->nextStart;
        int64_t end = get->total - start > g_rangeBytes ? start + g_rangeBytes : get->total;
        if (!StartRange(get, start, end, false))
            return false;
        get->nextStart = end;
    }
    return true;
}

// After each round: ranges that ended are finished and let go, the range
// whose turn came goes on, more are started. False gives every range up.
bool Turn(void *context)
{
    RangedGet *get = static_cast<RangedGet *>(context);
    for (size_t i = 0; i < get->held.size() && !get->failed; ++i) {
        Range *range = get->held[i].get();
        if (range->exchange != nullptr && ExchangeEnded(range->exchange, nullptr) &&
            !EndRange(get, range))
            get->failed = true;
    }
    while (!get->held.empty() && get->held.front()->exchange == nullptr &&
           get->decrypted >= get->held.front()->end)
        get->held.pop_front();
    if (!get->failed && !get->held.empty()) {
        Range *front = get->held.front().get();
        if (front->paused && front->exchange != nullptr && front->start == get->decrypted) {
            front->paused = false;
            ResumeExchange(front->exchange);
        }
    }
    return !get->failed && StartMore(get);
}

bool StartRange(RangedGet *get, int64_t start, int64_t end, bool whole)
{
    std::unique_ptr<Range> range(new Range{});
    range->owner = get;
    range->start = start;
    range->end = end;
    range->whole = whole;
    if (!whole)
        range->headers = g_strdup_printf("Range: bytes=%" G_GINT64_FORMAT "-%" G_GINT64_FORMAT
                                         "\nIf-Match: %s",
                                         static_cast<gint64>(start),
                                         static_cast<gint64>(end - 1), get->etag);
    range->request.verb = "GET";
    range->request.path = get->path;
    range->request.extraHeaders = range->headers;
    range->request.credentials = *get->credentials;
    if (start == 0)
        range->request.headerListSlot = &get->firstHeaders;
    range->exchange = StartExchange(get->transport, &range->request, RangeSink, range.get());
    if (range->exchange == nullptr)
        return false;
    get->held.push_back(std::move(range));
    return true;
}

} // namespace

AS3_Response *GetObjectRanged(const AS3_Credentials *credentials, const char *path, int fd,
                              EVP_CIPHER_CTX *cipher, AS3_ChunkFunction chunk, void *userData)
{
    std::unique_ptr<AS3_Transport, TransportDeleter> own;
    std::unique_ptr<RangedGet> get(new RangedGet{});
    get->credentials = credentials;
    get->transport = TransportFor(credentials, &own);
    get->path = path;
    get->fd = fd;
    get->cipher = cipher;
    get->chunk = chunk;
    get->userData = userData;
    get->total = -1;
    get->digest = NewBodyDigest();
    if (!get->digest || !StartRange(get.get(), 0, kToTheEnd, true)) {
        if (chunk != nullptr)
            chunk(-1, nullptr, userData);
        return nullptr;
    }
    // The object's size is known once the first answer came.
    bool ran = DriveExchanges(get->transport, credentials->abortFlag, Turn, get.get());
    // The whole object, and, when the server names it by the MD5 of its
    // bytes, the very bytes it stored.
    bool whole = ran && !get->failed && get->first != nullptr && get->total >= 0 &&
                 get->decrypted == get->total &&
                 BodyMatchesEtag(get->digest.get(), get->first->headerLines, false);
    get->held.clear();  // what is still in flight is given up
    AS3_Response *response = get->first;
    if (response != nullptr && whole)
        response->status = 200;   // the whole object, in one answer or in ranges
    else if (response != nullptr && response->error == nullptr)
        response->error = g_new0(AS3_ErrorInfo, 1);
    if (chunk != nullptr)
        chunk(-1, get->firstHeaders, userData);
    g_free(get->etag);
    return response;
}
