// The encrypted transfer of one object: the body is RC4 under the MD5 digest
// of the content key and the request path, en- and decrypted chunk by chunk
// in the transport's own buffer as it streams between the file and the wire.
#include "internal.h"

#include <curl/curl.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

namespace {

// The context of one upload; lives on the caller's stack during the call.
struct AS3_ObjectStream {
    FILE *file;         // upload: the local file read
    EVP_CIPHER_CTX *cipher;
    AS3_ChunkFunction chunk;
    void *userData;
    GSList **listSlot;
    // Upload only: the bytes the body must have, and those sent so far.
    int64_t size;
    int64_t sent;
    bool failed;
    struct stat opened;  // the file as it was when the upload began
    EVP_MD_CTX *digest;  // of the ciphertext sent
};

// True when the file has bytes beyond what was read so far.
bool GrewBeyond(FILE *file)
{
    clearerr(file);
    return fgetc(file) != EOF;
}

// True when the file was written to (or its length set) since it was opened:
// a rewrite in place of the same length leaves the size as it was, but not
// the change times.
bool ChangedSince(FILE *file, const struct stat &opened)
{
    struct stat now;
    return fstat(fileno(file), &now) != 0 || now.st_size != opened.st_size ||
           now.st_mtim.tv_sec != opened.st_mtim.tv_sec ||
           now.st_mtim.tv_nsec != opened.st_mtim.tv_nsec ||
           now.st_ctim.tv_sec != opened.st_ctim.tv_sec ||
           now.st_ctim.tv_nsec != opened.st_ctim.tv_nsec;
}

size_t EncryptingSource(char *buffer, size_t size, size_t count, void *context)
{
    AS3_ObjectStream *stream = static_cast<AS3_ObjectStream *>(context);
    size_t room = size * count;
    // Never send more than the declared length, even when the file grew.
    int64_t left = stream->size - stream->sent;
    if (static_cast<int64_t>(room) > left)
        room = static_cast<size_t>(left);
    size_t n = room > 0 ? fread(buffer, 1, room, stream->file) : 0;
    if (n < room) {
        // A read error, or a file that shrank after its size was read: the
        // body cannot be the declared length, so fail the transfer instead of
        // storing a short object.
        if (ferror(stream->file))
            SetLocalFailure("reading the local file failed", nullptr, errno);
        else
            SetFailure("the local file shrank while it was sent");
        stream->failed = true;
        return CURL_READFUNC_ABORT;
    }
    if (stream->sent + static_cast<int64_t>(n) == stream->size &&
        (GrewBeyond(stream->file) || ChangedSince(stream->file, stream->opened))) {
        // Content written while it was sent: what was read may mix the old
        // and the new, or no longer be the file's whole length; the last
        // bytes are held back so nothing is stored.
        SetFailure("the local file changed while it was sent");
        stream->failed = true;
        return CURL_READFUNC_ABORT;
    }
    if (n > 0 && !ApplyCipher(stream->cipher, reinterpret_cast<unsigned char *>(buffer), n)) {
        stream->failed = true;
        return CURL_READFUNC_ABORT;
    }
    UpdateBodyDigest(stream->digest, buffer, n);
    stream->sent += static_cast<int64_t>(n);
    if (stream->chunk != nullptr)
        stream->chunk(static_cast<int64_t>(n), *stream->listSlot, stream->userData);
    return n;
}

// Marks a response as a failed exchange (error information without texts),
// for failures found after the engine returned.
void MarkFailed(AS3_Response *response)
{
    if (response != nullptr && response->error == nullptr)
        response->error = g_new0(AS3_ErrorInfo, 1);
}

bool IsWholeObject(const AS3_Response *response)
{
    return response != nullptr && response->status == 200 && response->error == nullptr;
}

} // namespace

char *ObjectPath(const AS3_Credentials *credentials, const char *key)
{
    char *path = g_strconcat("/", credentials->bucket, "/", key, nullptr);
    g_strdelimit(path, "\\", '/');
    return path;
}

AS3_Response *GetObjectDecryptedInto(const AS3_Credentials *credentials, const char *key,
                                     int fd, AS3_ChunkFunction chunk, void *userData)
{
    if (credentials == nullptr || key == nullptr || fd < 0)
        return nullptr;

    g_autofree char *path = ObjectPath(credentials, key);
    AS3_Response *response = nullptr;
    EVP_CIPHER_CTX *cipher = credentials->contentKey != nullptr
                                 ? InitObjectCipher(credentials->contentKey, path, false)
                                 : nullptr;
    if (cipher != nullptr) {
        // Reports the end of the object itself.
        response = GetObjectRanged(credentials, path, fd, cipher, chunk, userData);
        FreeObjectCipher(cipher);
    } else if (chunk != nullptr) {
        chunk(-1, nullptr, userData);
    }
    // Plain text of a part of the object is overwritten, like every
    // downloaded file that is removed.
    if (!IsWholeObject(response))
        WipeOpenFile(fd);
    return response;
}

AS3_Response *GetObjectDecrypted(const AS3_Credentials *credentials, const char *key,
                                 const char *localPath, AS3_ChunkFunction chunk,
                                 void *userData)
{
    if (credentials == nullptr || key == nullptr || localPath == nullptr)
        return nullptr;
    // The file is new: whatever has this name already is never written over.
    int fd = open(localPath, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) {
        SetLocalFailure("cannot make the file", localPath, errno);
        if (chunk != nullptr)
            chunk(-1, nullptr, userData);
        return nullptr;
    }
    AS3_Response *response = GetObjectDecryptedInto(credentials, key, fd, chunk, userData);
    bool whole = IsWholeObject(response);
    if (close(fd) != 0 && whole) {
        // The content did not reach the disk for certain.
        NoteLocalFailure(errno);
        MarkFailed(response);
        SecureDeleteLocal(localPath);
    } else if (!whole) {
        unlink(localPath);
    }
    return response;
}

namespace {

// Opens a local file for reading without blocking on a FIFO or a device:
// the regular-file test comes after the open, which must not wait.
FILE *OpenForReading(const char *localPath)
{
    int fd = open(localPath, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        SetLocalFailure("cannot read", localPath, errno);
        return nullptr;
    }
    int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        close(fd);
        return nullptr;
    }
    FILE *file = fdopen(fd, "rb");
    if (file == nullptr)
        close(fd);
    return file;
}

} // namespace

// One encrypted upload: the local file, its stream through the cipher and
// the request, from its start on a transport to its finished response.
struct AS3_ObjectPut {
    FILE *file = nullptr;
    AS3_ObjectStream stream{};
    GSList *sizeList = nullptr;
    char *path = nullptr;
    char *headers = nullptr;
    AS3_Request request{};
    AS3_ChunkFunction chunk = nullptr;
    void *userData = nullptr;
    BodyDigest digest;
    ~AS3_ObjectPut()
    {
        if (stream.cipher != nullptr)
            FreeObjectCipher(stream.cipher);
        g_free(headers);
        g_free(path);
        g_slist_free(sizeList);
        if (file != nullptr)
            fclose(file);
    }
};

namespace {

// Below this size a PUT is sent without waiting for the server's
// "100 Continue": the wait would cost a round trip for every small file.
const int64_t kExpectContinueBytes = 1024 * 1024;

// Opens the local file and prepares its request; false when the file cannot
// be read as a regular file or no cipher can be made.
bool PreparePut(AS3_ObjectPut *put, const AS3_Credentials *credentials, const char *key,
                const char *localPath)
{
    put->file = OpenForReading(localPath);
    if (put->file == nullptr)
        return false;
    struct stat info;
    if (fstat(fileno(put->file), &info) != 0 || !S_ISREG(info.st_mode) ||
        credentials->contentKey == nullptr)
        return false;
    AS3_ObjectStream &stream = put->stream;
    stream.file = put->file;
    stream.size = static_cast<int64_t>(info.st_size);
    stream.opened = info;
    put->sizeList = g_slist_prepend(nullptr, &stream.size);
    stream.listSlot = &put->sizeList;
    stream.chunk = put->chunk;
    stream.userData = put->userData;
    put->path = ObjectPath(credentials, key);
    put->headers = g_strdup_printf("Content-Length: %" G_GINT64_FORMAT
                                   "\nx-amz-meta-algo: RC4\nx-amz-meta-version: 1%s",
                                   static_cast<gint64>(stream.size),
                                   stream.size < kExpectContinueBytes ? "\nExpect:" : "");
    put->request.verb = "PUT";
    put->request.path = put->path;
    put->request.extraHeaders = put->headers;
    put->request.credentials = *credentials;
    stream.cipher = InitObjectCipher(credentials->contentKey, put->path, true);
    put->digest = NewBodyDigest();
    stream.digest = put->digest.get();
    return stream.cipher != nullptr && put->digest;
}

} // namespace

AS3_ObjectPut *BeginPutObject(const AS3_Credentials *credentials, const char *key,
                              const char *localPath, AS3_ChunkFunction chunk, void *userData,
                              AS3_Transport *transport, AS3_Exchange **exchange)
{
    *exchange = nullptr;
    if (credentials == nullptr || key == nullptr || localPath == nullptr)
        return nullptr;
    std::unique_ptr<AS3_ObjectPut> put(new AS3_ObjectPut);
    if (credentials->accessKeyId == nullptr || credentials->secretAccessKey == nullptr)
        return put.release();
    put->chunk = chunk;
    put->userData = userData;
    if (PreparePut(put.get(), credentials, key, localPath))
        *exchange = StartExchange(transport, &put->request, EncryptingSource, &put->stream);
    return put.release();
}

AS3_Response *EndPutObject(AS3_ObjectPut *put, AS3_Response *response)
{
    if (put == nullptr)
        return response;
    // A stored object the server names by another MD5 than that of the
    // bytes sent is not what was sent.
    if (response != nullptr &&
        (put->stream.failed || put->stream.sent != put->stream.size || !put->digest ||
         !BodyMatchesEtag(put->digest.get(), response->headerLines, true)))
        MarkFailed(response);
    AS3_ChunkFunction chunk = put->chunk;
    void *userData = put->userData;
    delete put;
    if (chunk != nullptr)
        chunk(-1, nullptr, userData);
    return response;
}

AS3_Response *PutObjectEncrypted(const AS3_Credentials *credentials, const char *key,
                                 const char *localPath, AS3_ChunkFunction chunk,
                                 void *userData)
{
    if (credentials == nullptr || key == nullptr || localPath == nullptr)
        return nullptr;
    std::unique_ptr<AS3_Transport, TransportDeleter> own;
    AS3_Transport *transport = TransportFor(credentials, &own);
    AS3_Exchange *exchange = nullptr;
    AS3_ObjectPut *put =
        BeginPutObject(credentials, key, localPath, chunk, userData, transport, &exchange);
    AS3_Response *response = nullptr;
    if (exchange != nullptr) {
        bool ran = DriveExchanges(transport, credentials->abortFlag, nullptr, nullptr);
        response = FinishExchange(exchange, ran);
    }
    return EndPutObject(put, response);
}
