// Chunk functions of the object transfers: they keep the connection's
// progress state and pass each chunk on to the caller's progress callback.
#include "internal.h"

#include <cstring>

namespace {

// The callback's byte counts are 32 bits wide; larger counts wrap.
int32_t Wrap32(int64_t value)
{
    // Going through unsigned keeps the low 32 bits: 3221225472 (3 GiB) reaches the callback as
    // -1073741824, while -1 stays -1.
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(value)));
}

// Size named by the most recent "Content-Length: " line, or 0 when none reads.
int64_t FindContentLength(GSList *headerLines)
{
    static const char name[] = "Content-Length: ";
    const size_t nameLength = sizeof name - 1;
    // HeaderFunction prepends each line, so the first match from the head is the newest.
    for (GSList *line = headerLines; line; line = line->next) {
        const char *text = static_cast<const char *>(line->data);
        // The match is case-sensitive and needs the single space; "content-length: 5" is passed
        // over.
        if (!text || std::strncmp(text, name, nameLength) != 0)
            continue;
        const char *digits = text + nameLength;
        // g_ascii_strtoull would also take leading blanks or a sign, so the value must open with a
        // digit.
        if (*digits < '0' || *digits > '9')
            continue;
        char *end = nullptr;
        guint64 value = g_ascii_strtoull(digits, &end, 10);
        // An overflowing number comes back as G_MAXUINT64 and fails this bound.
        if (end == digits || value > static_cast<guint64>(G_MAXINT64))
            continue;
        if (*end != '\r' && *end != '\n' && *end != '\0')
            continue;
        return static_cast<int64_t>(value);
    }
    return 0;
}

void Report(AS3_Connection *connection, int64_t bytes)
{
    // GetObjectRanged sends -1 as its closing call: the callback runs once more with the count
    // unchanged.
    if (bytes != -1)
        connection->bytesDone += bytes;
    int go = connection->progressCallback(connection, connection->remoteName,
                                          connection->localName,
                                          Wrap32(connection->bytesDone),
                                          Wrap32(connection->bytesTotal),
                                          connection->fileIndex, connection->userData);
    // A stop ends the object in flight too.
    if (go == 0)
        connection->abortFlag.store(1);
}

}  // namespace

void StartObjectProgress(AS3_Connection *connection, AS3_ProgressCallback callback,
                         const AS3_WChar *remoteName, const AS3_WChar *localName,
                         intptr_t userData)
{
    connection->progressCallback = callback;
    connection->remoteName = remoteName;
    connection->localName = localName;
    connection->userData = userData;
    connection->bytesDone = 0;
    // A negative total means not yet looked up; the chunk functions fill it only while it is
    // negative and no bytes are counted.
    connection->bytesTotal = -1;
}

void ReportDownloadChunk(int64_t bytes, GSList *headerLines, void *context)
{
    AS3_Connection *connection = static_cast<AS3_Connection *>(context);
    if (!connection || !connection->progressCallback)
        return;
    // Looked up before Report adds the first bytes. A result of 0 also ends the search, since it
    // is no longer negative.
    if (connection->bytesDone == 0 && connection->bytesTotal < 0)
        connection->bytesTotal = FindContentLength(headerLines);
    Report(connection, bytes);
}

void ReportUploadChunk(int64_t bytes, GSList *sizeList, void *context)
{
    AS3_Connection *connection = static_cast<AS3_Connection *>(context);
    if (!connection || !connection->progressCallback)
        return;
    // Without a size entry the total stays -1, and the callback is given that.
    if (connection->bytesDone == 0 && connection->bytesTotal < 0 && sizeList &&
        sizeList->data)
        connection->bytesTotal = *static_cast<const int64_t *>(sizeList->data);
    Report(connection, bytes);
}
