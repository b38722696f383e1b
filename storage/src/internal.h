// Internal records and functions of the storage library. Tests include this
// header and link the static core library, so every function here can be
// exercised directly.
#ifndef CIRROLA_INTERNAL_H
#define CIRROLA_INTERNAL_H

#include "cirrola.h"

#include <glib.h>
#include <openssl/evp.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// ---- Why the last call failed -----------------------------------------------

// A short text per thread that tells why the last export failed. Exports
// clear it when they start (CallScope for the operations on a connection);
// each failure found sets it, the latest winning, except that a cause noted
// with NoteFailure (a limit, the local file system) stays the cause of its
// request until the next request starts (StartRequestFailure).
void ClearFailure();
void StartRequestFailure();
void SetFailure(const char *format, ...) G_GNUC_PRINTF(1, 2);
// "WHAT PATH: errno text" (PATH may be null).
void SetLocalFailure(const char *what, const char *path, int error);
bool HasFailure();
// Counts every change of the text, so a caller can tell whether something
// deeper already said why.
unsigned FailureSerial();
const char *FailureText();   // null when nothing is kept
// "host:port" of a URL (a new string).
char *UrlHostPort(const char *url);
// The failure of a libcurl transfer (easy handle, its CURLcode, its error
// buffer or null) with the URL it went to.
void SetTransportFailure(void *easy, int code, const char *errorBuffer, const char *url);
struct AS3_ErrorInfo;
// An error answer of SERVICE (one of the two below): status, S3 code,
// message and request id.
const char *const kStorageService = "the storage";
const char *const kAccountService = "the account service";
void SetAnswerFailure(const char *service, unsigned int status, const AS3_ErrorInfo *error);
// The reason of the latest failure on the calling thread ("" when none is
// known), as SetFailure kept it for AS3_GetLastFailure; a new outermost
// call clears it.
const size_t kMaxFailureText = 512;
void NoteFailure(const char *format, ...) G_GNUC_PRINTF(1, 2);
const char *LastFailureText();
void ClearFailureText();
// A local failure the user can act on (the disk or quota full, too many
// open files) is noted by its system text, such as "No space left on
// device"; other errors are told by the call's result alone.
bool IsExhaustionError(int error);
void NoteLocalFailure(int error);

// ---- Strings, memory, connection record -----------------------------------

// Conversions; each returns a new g_malloc block, a null input counts as the
// empty text, a failed conversion gives null.
AS3_WChar *Utf8ToWide(const char *text);
char *WideToUtf8(const AS3_WChar *text);
AS3_WChar *LocalToWide(const char *text);   // local = the locale's encoding (UTF-8 here)
char *WideToLocal(const AS3_WChar *text);

size_t WideLength(const AS3_WChar *text);
AS3_WChar *WideDup(const AS3_WChar *text);  // null for null

guint FolderKeyHash(gconstpointer key);
gboolean FolderKeyEqual(gconstpointer a, gconstpointer b);

// Size of the content key: 95 key bytes and a terminating zero.
const size_t kContentKeySize = 96;

struct AS3_Connection {
    char *accessKeyId;          // 1
    char *secretAccessKey;      // 2
    char *bucket;               // 3
    char *password;             // 4
    char *contentKey;           // 5: 96 bytes, byte 95 is 0
    int callDepth;              // 6
    std::atomic<int> abortFlag; // 7: set from any thread, read inside every call
    // progress state
    int fileIndex;              // 8
    int64_t bytesDone;          // 9
    int64_t bytesTotal;         // 10
    AS3_ProgressCallback progressCallback;  // 11
    const AS3_WChar *remoteName;  // 12 (borrowed)
    const AS3_WChar *localName;   // 13 (borrowed)
    intptr_t userData;          // 14
    GHashTable *folderTable;    // 15
    struct AS3_Transport *transport;  // 16: its libcurl multi handle
    int parallelRequests;       // 17: requests the folder calls keep in flight
    bool multiDeleteRefused;    // 18: the server refused a multi-object delete
};

struct AS3_Credentials {
    const char *accessKeyId;
    const char *secretAccessKey;
    const char *bucket;
    const char *contentKey;
    // The connection's stop flag, seen between listing pages and inside a
    // request in flight; null when nothing can stop the request.
    const std::atomic<int> *abortFlag;
    // The connection's transport, whose transport connections requests
    // reuse; null: each request gets one of its own.
    struct AS3_Transport *transport;
};

// True when the request's connection has been asked to stop.
inline bool StopAsked(const AS3_Credentials *credentials)
{
    return credentials != nullptr && credentials->abortFlag != nullptr &&
           credentials->abortFlag->load() != 0;
}

AS3_Connection *NewConnection();            // zeroed, with its folder table
// Releases a connection; its key pair, password and content key are wiped
// first.
void FreeConnection(AS3_Connection *connection);

// Secrets are overwritten before their memory goes back to the allocator.
void FreeSecret(void *block, size_t length);
void FreeSecretText(char *text);
void FreeSecretWide(AS3_WChar *text);
void GetCredentials(const AS3_Connection *connection, AS3_Credentials *credentials);

// Runs libcurl's global set-up once per process; every transfer calls it
// before it makes a handle.
void EnsureTransport();

// Counts one exported operation on a connection (its call depth) for its
// lifetime. Only the outermost operation clears the stop flag when it starts:
// a stop asked for lasts until it ends, through every call it makes.
class CallScope {
public:
    explicit CallScope(AS3_Connection *connection) : connection_(connection)
    {
        if (connection_->callDepth == 0) {
            connection_->abortFlag.store(0);
            ClearFailure();
        }
        ++connection_->callDepth;
    }
    ~CallScope() { --connection_->callDepth; }
    // A failure that came from a stop is reported as the stop (1).
    int Result(int result) const
    {
        return result == -1 && connection_->abortFlag.load() != 0 ? 1 : result;
    }
    CallScope(const CallScope &) = delete;
    CallScope &operator=(const CallScope &) = delete;

private:
    AS3_Connection *connection_;
};

// Writes all bytes to fd, going on after interruptions. False on an error.
bool WriteAllBytes(int fd, const void *bytes, size_t length);

// Process-wide clock correction in seconds, written by whichever thread
// met a skewed answer and read by every thread that dates a request.
extern std::atomic<int64_t> g_clockCorrection;
// The largest correction taken (30 days): a server clock further away is a
// wrong or forged date, not a drifting computer clock.
const int64_t kMaxClockCorrection = 30LL * 24 * 3600;

// ---- Settings of the build ------------------------------------------------

// "http://host[:port]" without a trailing slash, from CIRROLA_S3_ENDPOINT or
// the compiled-in default. A new string.
char *S3EndpointUrl();
// The account service URL, from CIRROLA_AUTH_URL or the compiled-in default.
char *AuthServiceUrl();

// ---- Signing ---------------------------------------------------------------

char *EscapePath(const char *path);
char *EscapeQueryValue(const char *text);
char *MakeDateString();
void HmacSha1(const unsigned char *message, size_t length, const unsigned char *key,
              size_t keyLength, unsigned char digest[20]);
void Base64Encode(const unsigned char *bytes, size_t length, char *out);
time_t FindDateHeader(GSList *headerLines);
// A date and time that calendar arithmetic can take: years 1601 to 9999 and
// every other field in its range.
bool IsCalendarTime(int year, int month, int day, int hour, int minute, int second);
// Sets the clock correction from the server's clock (0: none). A server
// clock more than kMaxClockCorrection away is not taken: false then, after
// a line on standard error naming the server's date.
bool CorrectClock(time_t serverTime);

struct AS3_Request {
    const char *verb;
    const char *path;
    const char *query;          // already escaped, or null
    const char *extraHeaders;   // lines joined with "\n", or null
    AS3_Credentials credentials;
    GSList **headerListSlot;    // or null
    // The path names a key exactly as a listing gave it: a backslash in it
    // is sent as one, not as the slash of a remote path.
    bool exactKey;
    // A sub-resource of the path ("delete"), sent and signed after a "?".
    const char *subResource;
    // Where the answer's body goes when the request sends a body too (a
    // POST); null: to the body function of the exchange.
    size_t (*answerSink)(char *buffer, size_t size, size_t count, void *context);
    void *answerContext;
    // A request to another service (the account service): sent to this
    // address as it is, unsigned, with form as its body; path and
    // credentials then only name it and carry its stop.
    const char *url;
    const char *form;
};

struct AS3_SignedRequest {
    char *url;
    char *resource;
    char *date;
    struct curl_slist *headers;
};
bool SignRequest(const AS3_Request *request, AS3_SignedRequest *signedRequest);
void FreeSignedRequest(AS3_SignedRequest *signedRequest);

// ---- Request engine ---------------------------------------------------------

struct AS3_ErrorInfo {
    char *code;
    char *message;
    char *requestId;
};

struct AS3_ListPage;

struct AS3_Response {
    unsigned int status;
    GSList *headerLines;        // most recent first, each with its CR LF
    AS3_ErrorInfo *error;       // null: success
    AS3_ListPage *listPage;     // not released by FreeResponse
};

typedef size_t (*AS3_BodyFunction)(char *buffer, size_t size, size_t count, void *context);

AS3_Response *PerformRequest(const AS3_Request *request, AS3_BodyFunction body, void *context);

// One libcurl multi handle, kept for the life of its connection: transport
// connections stay open between requests, and several exchanges can run on
// it at once (still on the caller's thread).
struct AS3_Transport;
AS3_Transport *NewTransport();
void FreeTransport(AS3_Transport *transport);
struct TransportDeleter {
    void operator()(AS3_Transport *transport) const { FreeTransport(transport); }
};
// The transport a request on these credentials runs on: the connection's,
// or a new one kept in *own when there is none or it is driving requests
// already (a request made from inside a callback).
AS3_Transport *TransportFor(const AS3_Credentials *credentials,
                            std::unique_ptr<AS3_Transport, TransportDeleter> *own);

// One request in flight on a transport. StartExchange signs and adds it
// (null when no handle can be made); DriveExchanges runs every exchange of
// the transport until all ended, calling turn (when given) after each round,
// which may start more exchanges or give them all up by returning false. A
// stop and the stall rule give them up too; false then. FinishExchange
// completes the response and releases the exchange; ran says whether the
// drive got to its end.
struct AS3_Exchange;
typedef bool (*AS3_TurnFunction)(void *context);
AS3_Exchange *StartExchange(AS3_Transport *transport, const AS3_Request *request,
                            AS3_BodyFunction body, void *context);
bool DriveExchanges(AS3_Transport *transport, const std::atomic<int> *abortFlag,
                    AS3_TurnFunction turn, void *context);
// True once the exchange ended; *succeeded tells whether its transfer did.
bool ExchangeEnded(const AS3_Exchange *exchange, bool *succeeded);
// Goes on with an exchange whose body function paused it (returned
// CURL_WRITEFUNC_PAUSE); what was paused may be handed over inside the call.
void ResumeExchange(AS3_Exchange *exchange);
// The response as far as it came (status, header lines).
const AS3_Response *ExchangeResponse(const AS3_Exchange *exchange);
AS3_Response *FinishExchange(AS3_Exchange *exchange, bool ran);
// The value of the most recent header line of that name (any case), without
// surrounding blanks, or null.
char *FindHeaderValue(GSList *headerLines, const char *name);
void FreeResponse(AS3_Response *response);
// Drops the error of a response that is a success after all.
void ClearResponseError(AS3_Response *response);
AS3_Response *DeleteRemoteObject(const AS3_Credentials *credentials, const char *key,
                                 bool exactKey = false);

size_t DiscardingSink(char *buffer, size_t size, size_t count, void *context);
struct AS3_MemoryCursor {
    char *next;
    size_t left;
};
size_t MemorySource(char *buffer, size_t size, size_t count, void *context);
size_t FixedBufferSink(char *buffer, size_t size, size_t count, void *context);

// Stall limit of one wait, in milliseconds (10 s; tests may shorten it).
extern int g_stallWaitMs;
// Throughput floor: a transfer that moves fewer than g_lowSpeedBytes bytes a
// second for g_lowSpeedSeconds seconds fails as a stall (1 KiB/s over 60 s).
extern long g_lowSpeedBytes;
extern long g_lowSpeedSeconds;
// The floor in force: CIRROLA_MIN_RATE ("BYTES/SECONDS", bytes 0 turns it
// off) when it reads, else the two values above.
void LowSpeedLimit(long *bytes, long *seconds);
// The header and trailer bytes one response may have: libcurl's own limit
// of a response's headers (300 KiB), which it does not apply to trailers.
const size_t kMaxHeaderBytes = 300 * 1024;
// The longest a request waits before it looks at its stop flag again.
const int kStopCheckMs = 100;

// ---- Listings ---------------------------------------------------------------

// A listed object. In a page, key and ETag share the entry's own block, and
// the owner's texts are interned (GRefString), since every object of an
// account has the same owner: a listing of a million objects stays small.
struct AS3_ListEntry {
    char *key;
    time_t lastModified;
    char *etag;
    guint64 size;
    char *ownerId;
    char *ownerDisplayName;
};

struct AS3_ListPage {
    char *prefix;
    char *marker;
    char *nextMarker;
    unsigned int maxKeys;
    int truncated;
    GSList *entries;            // AS3_ListEntry*, last of the document first
    GSList *commonPrefixes;     // char*, last first
    GSList *bucketNames;        // char*, last first
};

// Limits of the XML documents a server sends (listing pages, error
// documents): their size, the text of one element and how deep elements nest.
const size_t kMaxDocumentBytes = 16 * 1024 * 1024;
const size_t kMaxElementText = 64 * 1024;
const int kMaxMarkupDepth = 32;
// Pages one listing may have (100000): a whole account of files in 1000-key
// pages fits, an endless run of pages does not. Tests may lower it.
extern size_t g_maxListingPages;
// What one listing may hold over all its pages: 2000000 items (objects,
// common prefixes, bucket names) and 192 MiB of memory for them, as the
// allocator counts it. A folder of a million objects fits; endless pages
// end with the listing's failure well below 256 MiB. Tests may lower both.
extern size_t g_maxListingEntries;
extern size_t g_maxListingBytes;
// What a listing holds so far, counted while its pages stream in.
struct AS3_ListingBudget {
    size_t entries;
    size_t bytes;
    bool exceeded;
};
// The page of one listing request; its items are counted against budget
// (null: the limits apply to this page alone).
AS3_Response *ListRequest(const AS3_Credentials *credentials, const char *prefix,
                          const char *marker, char delimiter,
                          AS3_ListingBudget *budget = nullptr);
// Every page of a listing, the last fetched first; null when any page fails
// (a refused request, or a document that breaks off or does not parse), when
// it runs past g_maxListingPages or the limits above, when a stop is asked
// for, or when a page holds an item outside what was asked: a key that does
// not begin with the prefix or, with a delimiter, one that lies deeper than
// one level below it (a server or proxy that ignored the prefix must not
// hand a folder's callers the rest of the bucket). Such failures are noted
// (NoteFailure) with the count of items outside.
GSList *ListAllPages(const AS3_Credentials *credentials, const char *prefix, char delimiter);
// The number of items of a page that lie outside the listing of prefix with
// delimiter (0 for a null prefix: the whole bucket is asked for); they are
// removed from the page.
size_t DropForeignItems(AS3_ListPage *page, const char *prefix, char delimiter);
GSList *ListFolder(const AS3_Credentials *credentials, const char *folder, char delimiter);
char *FolderPrefix(const char *folder);   // "docs" -> "/docs/", "" -> "/"
void FreeListPage(AS3_ListPage *page);
void FreePageList(GSList *pages);
time_t ParseListTime(const char *text);
// Parses a whole listing document (for tests and the parser sink).
AS3_ListPage *ParseListDocument(const char *text, size_t length);

struct AS3_FindHandle {
    GSList *pageList;
    GSList *currentPage;
    GSList *prefixCursor;
    GSList *entryCursor;
    char *folder;
    size_t nameOffset;
};

// ---- Key object and cipher --------------------------------------------------

// RC4 keyed with MD5(secret || path). Returns a new cipher context or null.
EVP_CIPHER_CTX *InitObjectCipher(const char *secret, const char *path, bool encrypt);
void FreeObjectCipher(EVP_CIPHER_CTX *cipher);
// Applies the key stream in place.
bool ApplyCipher(EVP_CIPHER_CTX *cipher, unsigned char *bytes, size_t length);
void CheckValue(const unsigned char contentKey[96], char out[21]);
// The library's MD5, from its own library context; null when unavailable.
const EVP_MD *Md5Method();

// The MD5 of an object's body as it goes over the wire (the ciphertext, in
// order), compared with the ETag the server names the object by.
struct BodyDigestDeleter {
    void operator()(EVP_MD_CTX *digest) const { EVP_MD_CTX_free(digest); }
};
using BodyDigest = std::unique_ptr<EVP_MD_CTX, BodyDigestDeleter>;
BodyDigest NewBodyDigest();   // null when MD5 is unavailable
void UpdateBodyDigest(EVP_MD_CTX *digest, const void *bytes, size_t length);
// The ETag (with or without its quotes) when it is a plain MD5: 32
// hexadecimal digits, no part count. Else null. A new string, lower case.
char *PlainMd5Etag(const char *etag);
// False when the header lines name the body by a plain MD5 that the digest
// (all of the body fed) does not match; true otherwise, also without an
// ETag or, unless md5Only, with one of another form (a multipart object's
// "md5-parts"). The digest is finished.
bool BodyMatchesEtag(EVP_MD_CTX *digest, GSList *headerLines, bool md5Only);

extern const char g_emptyText[];
// The key of the key object, which holds the account's content key: no
// deletion of a folder ever touches it, whatever a listing says.
const char kKeyObjectKey[] = "auth:key";
inline bool IsKeyObjectKey(const char *key)
{
    return key != nullptr && strcmp(key, kKeyObjectKey) == 0;
}
// What the fetch of the key object found: no key object (404), a key object
// (read whether or not the password opens it), or a failed request.
enum class KeyObjectState { Missing, Present, Failed };
// ReadKeyObject that also tells what the fetch found.
char *OpenKeyObject(const AS3_Credentials *credentials, const char *password,
                    char **encryptedOut, char **hashOut, KeyObjectState *state);
char *ReadKeyObject(const AS3_Credentials *credentials, const char *password,
                    char **encryptedOut, char **hashOut);
char *CreateKeyObject(const AS3_Credentials *credentials, const char *password);
char *RewrapKeyObject(const AS3_Credentials *credentials, const char *newPassword);

// The request path of an object, which also keys its cipher. A backslash in
// a key is a slash, as in the request that stores or fetches it, so that an
// object is always encrypted under the key it is stored at. A new string.
char *ObjectPath(const AS3_Credentials *credentials, const char *key);

typedef void (*AS3_ChunkFunction)(int64_t bytes, GSList *list, void *userData);

// Downloads one object into a new file at localPath (created exclusively:
// an existing name fails); the file is left only after a whole object.
AS3_Response *GetObjectDecrypted(const AS3_Credentials *credentials, const char *key,
                                 const char *localPath, AS3_ChunkFunction chunk,
                                 void *userData);
// Downloads one object through fd, which stays open; after anything but a
// whole object what was written is overwritten and the file emptied.
AS3_Response *GetObjectDecryptedInto(const AS3_Credentials *credentials, const char *key,
                                     int fd, AS3_ChunkFunction chunk, void *userData);
// The GET behind GetObjectDecryptedInto, into fd (open for writing): one
// stream, decrypted in the transport's buffer and written in order. Where
// the wire, not the decryption, sets the pace (the stream kept the caller's
// thread busy less than g_rangeBusyShare of the time over its first
// g_rangeProbeBytes), the rest comes in ranges of g_rangeBytes, up to
// g_parallelRanges at once; a range ahead of the one being written waits,
// paused, in the transport's buffers, so bytes are still taken in order.
// A share of 1 takes ranges for every object that allows them, one below 0
// never. Tests may change all four.
extern int64_t g_rangeBytes;
extern int g_parallelRanges;
extern int64_t g_rangeProbeBytes;
extern double g_rangeBusyShare;
AS3_Response *GetObjectRanged(const AS3_Credentials *credentials, const char *path, int fd,
                              EVP_CIPHER_CTX *cipher, AS3_ChunkFunction chunk,
                              void *userData);
AS3_Response *PutObjectEncrypted(const AS3_Credentials *credentials, const char *key,
                                 const char *localPath, AS3_ChunkFunction chunk,
                                 void *userData);
// PutObjectEncrypted in two halves, for uploads that run beside others on
// one transport: BeginPutObject opens the file and starts the exchange
// (*exchange null when nothing could be sent); EndPutObject takes the
// finished exchange's response (or null), checks the body went whole,
// releases the upload and returns the response.
struct AS3_ObjectPut;
AS3_ObjectPut *BeginPutObject(const AS3_Credentials *credentials, const char *key,
                              const char *localPath, AS3_ChunkFunction chunk, void *userData,
                              AS3_Transport *transport, AS3_Exchange **exchange);
AS3_Response *EndPutObject(AS3_ObjectPut *put, AS3_Response *response);

// ---- Transfers and names ----------------------------------------------------

// A name that stays an entry of the folder it is joined to: not empty, not
// "." or "..", without "/" or "\" (the request path takes a backslash for a
// slash, so a name holding one would be stored as a path of folders).
bool IsEntryName(const AS3_WChar *name);
AS3_WChar *JoinPath(const AS3_WChar *first, const AS3_WChar *second, AS3_WChar separator,
                    int trailing);
// A copy of a remote path given to a call, with every backslash the slash
// the request makes of it, so that its folders, markers and parents are
// those of the key the request reaches.
AS3_WChar *SlashedPath(const AS3_WChar *path);
int DownloadItem(AS3_Connection *connection, const AS3_WChar *remoteName,
                 const AS3_WChar *localPath, int itemType, AS3_ProgressCallback callback,
                 intptr_t userData);
int UploadItem(AS3_Connection *connection, const AS3_WChar *remotePath,
               const AS3_WChar *localPath, AS3_ProgressCallback callback, intptr_t userData);
int DeleteItem(AS3_Connection *connection, const AS3_WChar *remotePath, int itemType,
               int writeMarker, AS3_ProgressCallback callback, intptr_t userData);
int WriteDeletionMarker(AS3_Connection *connection, const AS3_WChar *remotePath, int itemType);
// The workers behind the exports of the same name. Exports are thin
// wrappers: they check their arguments and count the call (CallScope);
// operations call these workers, never the exports, so that only the
// outermost call clears a stop or starts the file index.
int CreateFolderMarker(AS3_Connection *connection, const AS3_WChar *remotePath);
AS3_FindHandle *OpenFind(AS3_Connection *connection, const AS3_WChar *folder);
// Sets the connection's progress state for one object transfer: the caller's
// callback and user data, the names it reports, no bytes done, size unknown.
void StartObjectProgress(AS3_Connection *connection, AS3_ProgressCallback callback,
                         const AS3_WChar *remoteName, const AS3_WChar *localName,
                         intptr_t userData);
void ReportDownloadChunk(int64_t bytes, GSList *headerLines, void *connection);
void ReportUploadChunk(int64_t bytes, GSList *sizeList, void *connection);
// Removes a file (overwritten three times first) or a folder tree; never
// follows a symbolic link. Non-zero on success.
int SecureDeleteLocal(const char *path);
// Overwrites the content of the regular file open at fd (three passes) and
// empties it; the caller removes its name.
void WipeOpenFile(int fd);
// "AS3-" followed by four unsigned numbers joined by hyphens.
bool IsDownloadFolderName(const char *name);
// Removes the folder holding path when it is a download folder: directly in
// the temporary folder, named as downloads name theirs, a folder (not a
// link) of this user. Non-zero when it was removed; 0 touches nothing.
int DeleteDownloadFolder(const char *path);
// A new folder "AS3-..." with mode 0700 under the temporary folder, or null.
char *MakeTempDownloadFolder();
// Creates folder/stem.XXXXXX exclusively (mode 0600, empty); its path or null.
char *MakeExclusiveTempFile(const char *folder, const char *stem);
// As MakeExclusiveTempFile, keeping the file open: its descriptor (read and
// write) with *path set, or -1.
int CreateExclusiveTempFile(const char *folder, const char *stem, char **path);
// Creates an empty marker file prefix.XXXXXX in the temporary folder
// exclusively; non-zero with *path set (release with g_free).
int MakeTempMarkerFile(const char *prefix, char **path);

// ---- Request window of the folder calls ---------------------------------------

// Requests a folder call keeps in flight at once, unless the caller sets
// another number (AS3_SetParallelRequests): the gateway's throughput of
// small GETs is reached at 8.
const int kDefaultParallelRequests = 8;
const int kMaxParallelRequests = 64;

// One object request of a folder call. Start makes its exchange (null when
// none can be made); Finish takes the response (owned, may be null) once the
// exchange ended (ran) or was given up (not ran: the job cleans up and
// reports nothing) and returns 0, -1 or 1.
class WindowJob {
public:
    virtual ~WindowJob() = default;
    virtual AS3_Exchange *Start(AS3_Transport *transport) = 0;
    virtual int Finish(AS3_Response *response, bool ran) = 0;
};

// Up to the connection's parallelRequests jobs in flight on its transport,
// finished in the order they were added, so that progress is reported in
// that order. The first job that fails or stops ends the window: the jobs
// in flight are given up and nothing further starts. A stop (the abort
// flag) gives up every job in flight. Nothing else may use the transport
// while jobs are held: Drain before any other request.
class RequestWindow {
public:
    explicit RequestWindow(AS3_Connection *connection);
    ~RequestWindow();
    RequestWindow(const RequestWindow &) = delete;
    RequestWindow &operator=(const RequestWindow &) = delete;
    // Starts a job once there is room. 0, or the window's result once it ended.
    int Add(std::unique_ptr<WindowJob> job);
    // Finishes every job held. 0, or the result that ended the window.
    int Drain();
    int Result() const { return result_; }

private:
    struct Slot {
        std::unique_ptr<WindowJob> job;
        AS3_Exchange *exchange;
    };
    static bool Turn(void *context);
    void Drive(size_t wanted);
    void FinishEnded();
    void GiveUp();

    AS3_Connection *connection_;
    AS3_Transport *transport_;
    std::deque<Slot> jobs_;
    size_t finished_ = 0;
    size_t wanted_ = 0;
    int result_ = 0;
};

// The jobs of the folder calls. Each is given the next file index when it
// is made and reports once, when finished in its turn, the bytes of the
// whole object. A download writes a new file (an existing name fails it)
// and calls made with its name once it is whole; what fails leaves nothing.
std::unique_ptr<WindowJob> MakeGetJob(AS3_Connection *connection, const AS3_WChar *remoteName,
                                      const AS3_WChar *localPath, const char *localFile,
                                      AS3_ProgressCallback callback, intptr_t userData,
                                      std::function<void(const char *)> made);
std::unique_ptr<WindowJob> MakePutJob(AS3_Connection *connection, const AS3_WChar *remotePath,
                                      const AS3_WChar *localPath, const char *localFile,
                                      AS3_ProgressCallback callback, intptr_t userData);
// One DELETE of a key exactly as given; reports nothing.
std::unique_ptr<WindowJob> MakeKeyDeleteJob(AS3_Connection *connection, const std::string &key);

// Deletes keys (each exactly as given) with multi-object deletes of up to
// 1000 keys, or one request per key through the window when the server
// refuses those. Every key's answer is checked. The key object is never
// sent. 0, -1 or 1.
int DeleteKeys(AS3_Connection *connection, const std::vector<std::string> &keys);

// ---- Sign-in ------------------------------------------------------------------

char *FindAnswerValue(const char *name, char *bytes, size_t count);
// An S3 bucket name: 3 to 63 lower-case letters, digits, dots and hyphens,
// a letter or digit at both ends, no empty label, not an IPv4 address.
bool IsValidBucketName(const char *name);
char *FormEncode(const char *text);
// Signs in on the connection's transport, under its stop: the workers of
// AS3_AuthenticateHTTP and AS3_AuthenticateOn.
int Authenticate(AS3_Connection *connection, const AS3_WChar *email, const AS3_WChar *password,
                 AS3_WChar **accessKeyId, AS3_WChar **secretAccessKey, AS3_WChar **bucketName);

// ---- Release by scope ------------------------------------------------------------

struct ResponseDeleter {
    void operator()(AS3_Response *response) const { FreeResponse(response); }
};
struct ConnectionDeleter {
    void operator()(AS3_Connection *connection) const { FreeConnection(connection); }
};
struct SecretTextDeleter {
    void operator()(char *text) const { FreeSecretText(text); }
};
struct PageListDeleter {
    void operator()(GSList *pages) const { FreePageList(pages); }
};

#endif
