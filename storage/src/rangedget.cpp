// The GET of one object in ranges: the first range tells the object's size
// and ETag; later ranges, several at once on the connection's transport,
// carry If-Match with that ETag and must come back as 206 with exactly the
// Content-Range asked for. Each range lands as ciphertext at its offset in
// the file; the RC4 stream decrypts the file in place, in order, as the
// contiguous prefix grows, so progress counts bytes in order.
#include "internal.h"

#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>

namespace {

// Bytes of file read back and decrypted at a time.
const size_t kCatchUpBytes = 256 * 1024;
// Ranges held (in flight or waiting for their decryption) per range in flight.
const size_t kHeldPerParallel = 4;
const int64_t kToTheEnd = INT64_MAX;

struct RangedGet;

struct Range {
    RangedGet *owner;
    int64_t start;
    int64_t end;            // one past the last byte; kToTheEnd while unknown
    int64_t received;
    bool whole;             // asked without Range: a plain 200 answers it
    bool checked;           // its answer's status and headers were checked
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
    int64_t decrypted;      // bytes decrypted in place from the start
    int64_t nextStart;      // where the next range to start begins
    char *etag;
    bool failed;
    bool retried;           // the first range was asked again without Range
    std::deque<std::unique_ptr<Range>> held;  // in file order
    unsigned char buffer[kCatchUpBytes];
};

bool StartRange(RangedGet *get, int64_t start, int64_t end, bool whole);

// A range given up: the first answer is kept for what it tells.
Range::~Range()
{
    if (exchange != nullptr) {
        AS3_Response *response = FinishExchange(exchange, false);
        if (start == 0 && owner->first == nullptr)
            owner->first = response;
        else
            FreeResponse(response);
    }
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

// Checks an answer's status and headers against what its range asked for;
// the first answer settles the object's size and ETag.
bool CheckAnswer(RangedGet *get, Range *range)
{
    range->checked = true;
    const AS3_Response *response = ExchangeResponse(range->exchange);
    if (range->whole) {
        // Asked without Range (or ignored on the first range, before any
        // other range was asked): the answer is the whole object.
        if (response->status != 200 || range->start != 0)
            return false;
        get->total = -1;
        return true;
    }
    if (response->status == 200 && range->start == 0 && get->total < 0) {
        range->whole = true;
        range->end = kToTheEnd;
        return true;
    }
    // (total stays unknown for a whole answer: no other range starts.)
    if (response->status != 206)
        return false;
    g_autofree char *contentRange = FindHeaderValue(response->headerLines, "Content-Range");
    int64_t first = 0, last = 0, total = 0;
    if (!ParseContentRange(contentRange, &first, &last, &total))
        return false;
    if (get->total < 0) {
        get->total = total;
        range->end = total < range->end ? total : range->end;
        get->nextStart = range->end;
        get->etag = FindHeaderValue(response->headerLines, "ETag");
        if (range->end < total && (get->etag == nullptr || *get->etag == '\0'))
            return false;   // later ranges could not be tied to this object
    }
    return first == range->start && last == range->end - 1 && total == get->total;
}

// Reports n bytes decrypted.
void Report(RangedGet *get, size_t n)
{
    get->decrypted += static_cast<int64_t>(n);
    if (get->chunk != nullptr)
        get->chunk(static_cast<int64_t>(n), get->firstHeaders, get->userData);
}

// Decrypts what has arrived right after the decrypted prefix, range by range.
bool CatchUp(RangedGet *get)
{
    for (const std::unique_ptr<Range> &range : get->held) {
        if (get->decrypted >= range->end)
            continue;
        int64_t arrived = range->start + range->received;
        while (get->decrypted < arrived) {
            int64_t left = arrived - get->decrypted;
            size_t n = left < static_cast<int64_t>(kCatchUpBytes) ? static_cast<size_t>(left)
                                                                    : kCatchUpBytes;
            if (pread(get->fd, get->buffer, n, get->decrypted) != static_cast<ssize_t>(n) ||
                !ApplyCipher(get->cipher, get->buffer, n) ||
                pwrite(get->fd, get->buffer, n, get->decrypted) != static_cast<ssize_t>(n))
                return false;
            Report(get, n);
        }
        if (get->decrypted < range->end)
            break;
    }
    return true;
}

// Writes bytes that land right at the decrypted prefix decrypted, others as
// they came.
bool Land(RangedGet *get, Range *range, unsigned char *bytes, size_t n)
{
    int64_t offset = range->start + range->received;
    bool inOrder = offset == get->decrypted;
    if (inOrder && !ApplyCipher(get->cipher, bytes, n))
        return false;
    size_t done = 0;
    while (done < n) {
        ssize_t wrote = pwrite(get->fd, bytes + done, n - done,
                               offset + static_cast<int64_t>(done));
        if (wrote <= 0)
            return false;
        done += static_cast<size_t>(wrote);
    }
    range->received += static_cast<int64_t>(n);
    if (inOrder)
        Report(get, n);
    return CatchUp(get);
}

size_t RangeSink(char *buffer, size_t size, size_t count, void *context)
{
    Range *range = static_cast<Range *>(context);
    RangedGet *get = range->owner;
    size_t n = size * count;
    if (get->failed || (!range->checked && !CheckAnswer(get, range)) ||
        n > static_cast<uint64_t>(range->end - range->start - range->received) ||
        !Land(get, range, reinterpret_cast<unsigned char *>(buffer), n)) {
        get->failed = true;
        return 0;
    }
    return n;
}

// Finishes a range whose exchange ended; false when it failed. An empty
// object has no first range to give: it is asked for again without Range.
bool EndRange(RangedGet *get, Range *range)
{
    bool succeeded = false;
    ExchangeEnded(range->exchange, &succeeded);
    bool checked = range->checked || (succeeded && CheckAnswer(get, range));
    unsigned int status = ExchangeResponse(range->exchange)->status;
    AS3_Response *response = FinishExchange(range->exchange, true);
    range->exchange = nullptr;
    bool isFirst = range->start == 0 && get->first == nullptr;
    if (isFirst && status == 416 && !get->retried) {
        get->firstHeaders = nullptr;
        FreeResponse(response);
        get->retried = true;
        get->held.pop_front();
        return StartRange(get, 0, kToTheEnd, true);
    }
    if (isFirst)
        get->first = response;
    else
        FreeResponse(response);
    bool whole = range->end == kToTheEnd;
    if (whole && checked && succeeded)
        range->end = get->total = get->nextStart = range->received;
    return succeeded && checked && range->received == range->end - range->start;
}

// Starts the next ranges while fewer than g_parallelRanges are in flight.
bool StartMore(RangedGet *get)
{
    if (get->total < 0)
        return true;   // not known yet, or the whole object in one answer
    size_t inFlight = 0;
    for (const std::unique_ptr<Range> &range : get->held)
        inFlight += range->exchange != nullptr ? 1 : 0;
    size_t parallel = g_parallelRanges > 0 ? static_cast<size_t>(g_parallelRanges) : 1;
    while (get->nextStart < get->total && inFlight < parallel &&
           get->held.size() < parallel * kHeldPerParallel) {
        int64_t start = get->nextStart;
        int64_t end = get->total - start > g_rangeBytes ? start + g_rangeBytes : get->total;
        if (!StartRange(get, start, end, false))
            return false;
        get->nextStart = end;
        ++inFlight;
    }
    return true;
}

// After each round: ranges that ended are finished, those decrypted let go,
// more are started. False gives every range up.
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
    return !get->failed && StartMore(get);
}

bool StartRange(RangedGet *get, int64_t start, int64_t end, bool whole)
{
    std::unique_ptr<Range> range(new Range{});
    range->owner = get;
    range->start = start;
    range->end = end;
    range->whole = whole;
    if (!whole) {
        int64_t last = (end == kToTheEnd ? start + g_rangeBytes : end) - 1;
        range->headers = g_strdup_printf("Range: bytes=%" G_GINT64_FORMAT "-%" G_GINT64_FORMAT
                                         "%s%s",
                                         static_cast<gint64>(start), static_cast<gint64>(last),
                                         get->etag != nullptr ? "\nIf-Match: " : "",
                                         get->etag != nullptr ? get->etag : "");
        if (end == kToTheEnd)
            range->end = last + 1;
    }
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
    if (g_rangeBytes <= 0 || !StartRange(get.get(), 0, kToTheEnd, false)) {
        if (chunk != nullptr)
            chunk(-1, nullptr, userData);
        return nullptr;
    }
    // The first range's size is known once its answer came.
    bool ran = DriveExchanges(get->transport, credentials->abortFlag, Turn, get.get());
    bool whole = ran && !get->failed && get->first != nullptr && get->total >= 0 &&
                 get->decrypted == get->total;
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
