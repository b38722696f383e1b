// Reading a stored file at any offset. A read is one or more ranged GETs of
// the object, run at once on the connection's transport, that land as
// ciphertext in the caller's buffer; the buffer is then decrypted with the
// RC4 key stream moved to the read's offset.
//
// RC4 cannot seek: its key stream is made byte after byte from the start.
// The reader keeps its key stream where the last read ended, so reads in
// order never skip, and a copy of the key stream at every checkpoint it went
// past; a read further back starts again from the last checkpoint before
// its offset, a read further on skips from where the key stream is.
#include "internal.h"

#include <inttypes.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

namespace {

// The key stream is kept at every multiple of this.
const uint64_t kCheckpointBytes = 8 * 1024 * 1024;
// Bytes of one ranged GET of a read; a larger read runs several at once.
const size_t kPartBytes = 4 * 1024 * 1024;
// Bytes of key stream thrown away at a time while skipping.
const size_t kSkipBytes = 64 * 1024;
const unsigned int kPartialContent = 206;
const unsigned int kRangeNotSatisfiable = 416;

struct CipherDeleter {
    void operator()(EVP_CIPHER_CTX *cipher) const { FreeObjectCipher(cipher); }
};
using Cipher = std::unique_ptr<EVP_CIPHER_CTX, CipherDeleter>;

// One ranged GET of a read.
struct Part {
    uint64_t start;
    unsigned char *buffer;   // where its bytes land
    size_t length;           // bytes asked for
    size_t received;
    bool checked;            // status and Content-Range looked at
    bool refused;            // the answer was not the range asked for
    uint64_t total;          // the object's size, as the answer tells it
    char *headers;
    AS3_Request request;
    AS3_Exchange *exchange;
};

} // namespace

struct AS3_FileReader {
    AS3_Connection *connection;
    char *path;          // the request path, which also keys the cipher
    char *etag;          // the version every read must find, or null
    Cipher cipher;       // the key stream at position
    uint64_t position;
    std::map<uint64_t, Cipher> checkpoints;
};

namespace {

// Parses "bytes FIRST-LAST/TOTAL".
bool ParseRange(const char *text, uint64_t *first, uint64_t *last, uint64_t *total)
{
    int consumed = 0;
    if (text == nullptr ||
        sscanf(text, "bytes %" SCNu64 "-%" SCNu64 "/%" SCNu64 "%n", first, last, total,
               &consumed) != 3 ||
        text[consumed] != '\0')
        return false;
    return *first <= *last && *last < *total;
}

// A 206 whose Content-Range starts where the part does and ends where it
// does, or earlier at the object's end.
bool IsAskedRange(Part *part, const AS3_Response *response)
{
    if (response->status != kPartialContent)
        return false;
    g_autofree char *text = FindHeaderValue(response->headerLines, "Content-Range");
    uint64_t first = 0, last = 0, total = 0;
    if (!ParseRange(text, &first, &last, &total) || first != part->start)
        return false;
    uint64_t end = part->start + part->length;
    if (last + 1 != end && !(last + 1 < end && last + 1 == total))
        return false;
    part->total = total;
    return true;
}

size_t PartSink(char *bytes, size_t size, size_t count, void *context)
{
    Part *part = static_cast<Part *>(context);
    size_t n = size * count;
    if (!part->checked) {
        part->checked = true;
        part->refused = !IsAskedRange(part, ExchangeResponse(part->exchange));
    }
    if (part->refused || n > part->length - part->received)
        return 0;
    memcpy(part->buffer + part->received, bytes, n);
    part->received += n;
    return n;
}

// Moves the key stream to offset: back to the last checkpoint at or before
// it when it lies behind, then on through the bytes between, keeping each
// checkpoint passed.
bool MoveKeyStream(AS3_FileReader *reader, uint64_t offset)
{
    if (offset < reader->position) {
        auto at = std::prev(reader->checkpoints.upper_bound(offset));
        Cipher copy(EVP_CIPHER_CTX_new());
        if (!copy || EVP_CIPHER_CTX_copy(copy.get(), at->second.get()) != 1)
            return false;
        reader->cipher = std::move(copy);
        reader->position = at->first;
    }
    std::vector<unsigned char> scratch;
    while (reader->position < offset) {
        uint64_t next = (reader->position / kCheckpointBytes + 1) * kCheckpointBytes;
        uint64_t stop = next < offset ? next : offset;
        uint64_t n = stop - reader->position;
        size_t step = n < kSkipBytes ? static_cast<size_t>(n) : kSkipBytes;
        scratch.resize(step);
        if (!ApplyCipher(reader->cipher.get(), scratch.data(), step))
            return false;
        reader->position += step;
        if (reader->position % kCheckpointBytes == 0 &&
            reader->checkpoints.count(reader->position) == 0) {
            Cipher copy(EVP_CIPHER_CTX_new());
            if (!copy || EVP_CIPHER_CTX_copy(copy.get(), reader->cipher.get()) != 1)
                return false;
            reader->checkpoints.emplace(reader->position, std::move(copy));
        }
    }
    return true;
}

// Decrypts n bytes that lie at the key stream's position, keeping the
// checkpoints they pass.
bool Decrypt(AS3_FileReader *reader, unsigned char *bytes, size_t n)
{
    size_t done = 0;
    while (done < n) {
        uint64_t next = (reader->position / kCheckpointBytes + 1) * kCheckpointBytes;
        uint64_t room = next - reader->position;
        size_t step = n - done < room ? n - done : static_cast<size_t>(room);
        if (!ApplyCipher(reader->cipher.get(), bytes + done, step))
            return false;
        done += step;
        reader->position += step;
        if (reader->position == next && reader->checkpoints.count(next) == 0) {
            Cipher copy(EVP_CIPHER_CTX_new());
            if (!copy || EVP_CIPHER_CTX_copy(copy.get(), reader->cipher.get()) != 1)
                return false;
            reader->checkpoints.emplace(next, std::move(copy));
        }
    }
    return true;
}

// Starts the GETs of a read, one per part. False when one cannot start.
bool StartParts(AS3_FileReader *reader, AS3_Transport *transport, std::vector<Part> &parts,
                const AS3_Credentials &credentials)
{
    for (Part &part : parts) {
        part.headers = g_strdup_printf("Range: bytes=%" PRIu64 "-%" PRIu64 "%s%s",
                                       part.start, part.start + part.length - 1,
                                       reader->etag != nullptr ? "\nIf-Match: " : "",
                                       reader->etag != nullptr ? reader->etag : "");
        part.request.verb = "GET";
        part.request.path = reader->path;
        part.request.extraHeaders = part.headers;
        part.request.credentials = credentials;
        part.exchange = StartExchange(transport, &part.request, PartSink, &part);
        if (part.exchange == nullptr)
            return false;
    }
    return true;
}

// The bytes the parts brought in one run from the first, or -1 when one
// failed. A range that begins past the object's end is answered 416, which
// ends the run there.
int64_t FinishParts(std::vector<Part> &parts, bool ran)
{
    int64_t got = 0;
    bool ended = false, failed = !ran;
    for (Part &part : parts) {
        if (part.exchange == nullptr)
            continue;
        std::unique_ptr<AS3_Response, ResponseDeleter> response(
            FinishExchange(part.exchange, ran));
        part.exchange = nullptr;
        if (response->status == kRangeNotSatisfiable && !part.checked) {
            ended = true;
            continue;
        }
        if (response->error != nullptr || part.refused || !part.checked)
            failed = true;
        if (failed || ended)
            continue;
        got += static_cast<int64_t>(part.received);
        if (part.received < part.length)
            ended = true;   // the object ends in this part
    }
    for (Part &part : parts)
        g_free(part.headers);
    return failed ? -1 : got;
}

// Fetches length bytes at offset into buffer as ciphertext.
int64_t FetchRange(AS3_FileReader *reader, uint64_t offset, unsigned char *buffer,
                   size_t length)
{
    AS3_Credentials credentials;
    GetCredentials(reader->connection, &credentials);
    std::vector<Part> parts;
    for (size_t done = 0; done < length; done += kPartBytes) {
        Part part{};
        part.start = offset + done;
        part.buffer = buffer + done;
        part.length = length - done < kPartBytes ? length - done : kPartBytes;
        parts.push_back(part);
    }
    std::unique_ptr<AS3_Transport, TransportDeleter> own;
    AS3_Transport *transport = TransportFor(&credentials, &own);
    bool started = StartParts(reader, transport, parts, credentials);
    bool ran = started && DriveExchanges(transport, credentials.abortFlag, nullptr, nullptr);
    return FinishParts(parts, ran);
}

} // namespace

extern "C" AS3_API AS3_FileReader *AS3_OpenFileReader(AS3_Connection *connection,
                                                       const AS3_WChar *remotePath,
                                                       const AS3_WChar *etag)
{
    if (connection == nullptr || remotePath == nullptr || connection->contentKey == nullptr)
        return nullptr;
    g_autofree AS3_WChar *slashed = SlashedPath(remotePath);
    g_autofree char *key = WideToUtf8(slashed);
    g_autofree char *version = etag != nullptr ? WideToUtf8(etag) : nullptr;
    if (key == nullptr || *key == '\0' || (etag != nullptr && version == nullptr) ||
        (version != nullptr && strpbrk(version, "\r\n") != nullptr))
        return nullptr;
    AS3_Credentials credentials;
    GetCredentials(connection, &credentials);
    g_autofree char *path = ObjectPath(&credentials, key);
    Cipher cipher(InitObjectCipher(connection->contentKey, path, false));
    Cipher start(EVP_CIPHER_CTX_new());
    if (!cipher || !start || EVP_CIPHER_CTX_copy(start.get(), cipher.get()) != 1)
        return nullptr;
    AS3_FileReader *reader = new AS3_FileReader{};
    reader->connection = connection;
    reader->path = static_cast<char *>(g_steal_pointer(&path));
    reader->etag = version != nullptr && *version != '\0'
                       ? static_cast<char *>(g_steal_pointer(&version))
                       : nullptr;
    reader->cipher = std::move(cipher);
    reader->checkpoints.emplace(0, std::move(start));
    return reader;
}

extern "C" AS3_API int64_t AS3_ReadFile(AS3_FileReader *reader, uint64_t offset, void *buffer,
                                        size_t length)
{
    if (reader == nullptr || buffer == nullptr || length > static_cast<size_t>(INT64_MAX))
        return -1;
    if (length == 0)
        return 0;
    CallScope scope(reader->connection);
    unsigned char *bytes = static_cast<unsigned char *>(buffer);
    int64_t got = FetchRange(reader, offset, bytes, length);
    if (got > 0 && !(MoveKeyStream(reader, offset) &&
                     Decrypt(reader, bytes, static_cast<size_t>(got))))
        got = -1;
    if (got < 0)
        memset(buffer, 0, length);   // no ciphertext handed out
    return got;
}

extern "C" AS3_API void AS3_CloseFileReader(AS3_FileReader *reader)
{
    if (reader == nullptr)
        return;
    g_free(reader->path);
    g_free(reader->etag);
    delete reader;
}
