/*
 * cirrola.h - the C interface of the Cirrola storage library.
 *
 * Conventions shared by every export:
 *  - Text crosses this interface as NUL-terminated UTF-16 (AS3_WChar).
 *    Every string the library returns is a new block that the caller
 *    releases with AS3_Free.
 *  - Pointer arguments an export needs are tested for null first; a null
 *    gives the export's failure value and nothing else happens (the
 *    exceptions are noted at each function).
 *  - There are no error codes: each export returns its success value or its
 *    failure value. The transfers return 0 (done), -1 (failed) or 1 (stopped).
 *    AS3_GetLastFailure tells, after a failure, why it failed.
 *  - The library creates no threads and takes no locks. A connection serves
 *    one operation at a time; AS3_Abort is the one call another thread may
 *    make while an operation runs.
 *  - Limits against a broken or hostile server: a request that moves fewer
 *    than 1 KiB a second for 60 seconds, or nothing for 10 seconds, fails;
 *    a listing of more than 100000 pages fails.
 *  - Item types (AS3_ItemKind): AS3_ITEM_FILE is one object, AS3_ITEM_FOLDER
 *    a key prefix; the transfers refuse any other value.
 *
 * Endpoints are settings of the build; the environment variables
 * CIRROLA_S3_ENDPOINT (host[:port] or a URL with http/https) and
 * CIRROLA_AUTH_URL override them at run time.
 */
#ifndef CIRROLA_H
#define CIRROLA_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#else
#include <uchar.h>
#endif

/* One UTF-16 code unit. */
typedef char16_t AS3_WChar;

#if defined(_WIN32)
#define AS3_API __declspec(dllexport)
#else
#define AS3_API __attribute__((visibility("default")))
#endif

/* The kind of a remote item, as the transfers and AS3_GetFileCount take it
 * (an int argument). */
typedef enum AS3_ItemKind {
    AS3_ITEM_FILE = 1,      /* one object */
    AS3_ITEM_FOLDER = 2     /* every object under a key prefix */
} AS3_ItemKind;

/* An open connection to one account's bucket (opaque). */
typedef struct AS3_Connection AS3_Connection;

/* An enumeration in progress (opaque); released by AS3_FindClose. */
typedef struct AS3_FindHandle AS3_FindHandle;

/*
 * One enumerated item, filled by AS3_FindNext. The record belongs to the
 * caller; the strings in it are released with AS3_FreeFileInfo.
 * The 64-bit values are stored as two 32-bit halves, low half first.
 */
typedef struct AS3_FileInfo {
    AS3_WChar *name;          /* name relative to the enumerated folder, no "/" */
    int32_t attributes;       /* 1: a folder, transferred as AS3_ITEM_FOLDER;
                                 0: a file, transferred as AS3_ITEM_FILE */
    uint32_t modifiedLow;     /* last modified: 100-ns intervals since 1601-01-01 UTC; 0 for folders */
    uint32_t modifiedHigh;
    uint32_t sizeLow;         /* size in bytes; 0 for folders */
    uint32_t sizeHigh;
    AS3_WChar *etag;          /* ETag with its double quotes; null for folders */
    AS3_WChar *ownerId;       /* owner ID; null for folders */
    AS3_WChar *ownerDisplayName; /* owner display name; null for folders */
} AS3_FileInfo;

/*
 * Progress callback of the transfers. Called on the caller's thread during
 * the export. Arguments: the connection, the remote name of the current item,
 * its local name (null in the reports of a deletion), bytes of the current
 * object done and its total (-1 while unknown; both 0 in item reports), the
 * connection's file index, and the caller's user data. Byte counts are 32 bits
 * wide: files of 2 GiB and more are reported with wrapped counts.
 * Return non-zero to go on, 0 to stop the operation: the object in flight
 * ends too (a download leaves nothing of it, an upload leaves the stored
 * object as it was) and the transfer returns 1.
 */
typedef int (*AS3_ProgressCallback)(AS3_Connection *connection,
                                    const AS3_WChar *remoteName,
                                    const AS3_WChar *localName,
                                    int32_t bytesDone, int32_t bytesTotal,
                                    int32_t fileIndex, intptr_t userData);

/* ---- Library start and stop, memory ---------------------------------- */

/* Counts one more user of the library. Returns 1. */
AS3_API int AS3_InitModule(void);

/* Counts one user less. Returns 1, or 0 when the count is already 0. */
AS3_API int AS3_CloseModule(void);

/* A new block of size bytes from the library's allocator; null for size 0.
 * Running out of memory ends the process. */
AS3_API void *AS3_Alloc(size_t size);

/* Releases a block that the library returned or that AS3_Alloc made.
 * Null is allowed. */
AS3_API void AS3_Free(void *block);

/*
 * Why the last call on this thread failed, as one line of text: the
 * transport's failure ("could not connect to 127.0.0.1:7480: Connection
 * refused", "no answer from HOST:PORT within 10 s"), the storage's error
 * answer ("the storage answered HTTP 403 InvalidAccessKeyId: ... (request id
 * ...)"), the account service's ("refused the e-mail address or password"),
 * a local failure with its path and the system's text ("cannot make the
 * file PATH: No space left on device"), or a limit that was hit. Each export
 * that can fail forgets the text of the call before; a call that succeeds
 * may leave the text of a failure it got past. Returns a new string
 * (release with AS3_Free), or null when no cause is known. Texts are in
 * English and may carry what the server sent.
 */
AS3_API AS3_WChar *AS3_GetLastFailure(void);

/* ---- Account sign-in -------------------------------------------------- */

/*
 * Sends e-mail and password to the account service and receives the account's
 * S3 access key ID, secret access key and bucket name. Returns 1 and fills
 * the three slots with new strings (release with AS3_Free), or 0 with the
 * slots untouched. An empty e-mail or password fails without sending.
 * The slots are used without a null test.
 */
AS3_API int AS3_AuthenticateHTTP(const AS3_WChar *email, const AS3_WChar *password,
                                 AS3_WChar **accessKeyId, AS3_WChar **secretAccessKey,
                                 AS3_WChar **bucketName);

/*
 * AS3_AuthenticateHTTP run on a connection made by AS3_NewConnection, so
 * that AS3_Abort on it from another thread stops the sign-in (within about
 * 100 ms). Same results; 0 for a null connection or a stop.
 */
AS3_API int AS3_AuthenticateOn(AS3_Connection *connection, const AS3_WChar *email,
                               const AS3_WChar *password, AS3_WChar **accessKeyId,
                               AS3_WChar **secretAccessKey, AS3_WChar **bucketName);

/* ---- Connection -------------------------------------------------------- */

/*
 * Opens a connection: unlocks the bucket's key object "auth:key" with the
 * password. Returns the new connection (release with AS3_Disconnect) or null
 * for any failure (wrong password, no key object, network failure).
 */
AS3_API AS3_Connection *AS3_Connect(const AS3_WChar *accessKeyId,
                                    const AS3_WChar *secretAccessKey,
                                    const AS3_WChar *bucket,
                                    const AS3_WChar *password);

/*
 * Opens a connection with a content key kept from an earlier connection
 * (AS3_CopyContentKey) instead of the password: no request is sent, so a
 * key pair the storage no longer takes shows at the first operation.
 * contentKey is a 96-byte block that stays the caller's (copied). Returns the
 * new connection, or null for a null argument or a key pair or bucket name
 * that is no such thing. The connection knows no password; AS3_ChangePassword
 * works on it as on any other.
 */
AS3_API AS3_Connection *AS3_ConnectWithKey(const AS3_WChar *accessKeyId,
                                           const AS3_WChar *secretAccessKey,
                                           const AS3_WChar *bucket, const char *contentKey);

/*
 * A copy of the connection's content key: a new 96-byte block (95 key bytes
 * and a zero) that opens every object of the account; overwrite it before
 * its release with AS3_Free, and never store it in the clear. Null for null.
 */
AS3_API char *AS3_CopyContentKey(const AS3_Connection *connection);

/*
 * A new connection that holds no account yet: AS3_AuthenticateOn and
 * AS3_ConnectOn run on it, and AS3_Abort reaches them. Release with
 * AS3_Disconnect; null when it cannot be made.
 */
AS3_API AS3_Connection *AS3_NewConnection(void);

/*
 * AS3_Connect into a connection made by AS3_NewConnection that holds no
 * account yet; AS3_Abort on it stops the read of the key object. Returns 1
 * with the connection open, or 0 with it still empty (release it with
 * AS3_Disconnect either way).
 */
AS3_API int AS3_ConnectOn(AS3_Connection *connection, const AS3_WChar *accessKeyId,
                          const AS3_WChar *secretAccessKey, const AS3_WChar *bucket,
                          const AS3_WChar *password);

/* Releases a connection; sends nothing. Returns 1, or 0 for null. */
AS3_API int AS3_Disconnect(AS3_Connection *connection);

/* Stops the operation running on the connection: between items, between
 * listing pages and inside a request in flight (within about 100 ms); the
 * stop lasts until that operation ends, and one asked for while nothing
 * runs is forgotten when the next operation starts. Returns the connection
 * at once, without waiting. */
AS3_API AS3_Connection *AS3_Abort(AS3_Connection *connection);

/* Sets how many requests the folder calls (download, upload and deletion
 * of a folder) keep in flight at once on the connection, from 1 (one after
 * the other) to 64; a new connection keeps 8. Whatever the number, a
 * folder's marker is stored before what it holds, progress is reported in
 * the order of the items, and a stop ends every request in flight. Returns
 * 1, or 0 for a null connection or a number out of range (nothing changes). */
AS3_API int AS3_SetParallelRequests(AS3_Connection *connection, int requests);

/* Starts a new upload transaction: forgets which folder markers the uploads
 * on this connection have made, so each is made again at most once. */
AS3_API void AS3_BeginUploadTransaction(AS3_Connection *connection);

/*
 * Re-protects the content key under a new password (the key object is
 * written again). Returns 1 on success, else 0. The connection keeps the
 * new password whatever the outcome.
 */
AS3_API int AS3_ChangePassword(AS3_Connection *connection, const AS3_WChar *newPassword);

/*
 * As AS3_ChangePassword without a connection. contentKey is a 96-byte block
 * from AS3_Alloc (as AS3_CreateKey returns it); once the three names convert,
 * the library owns and releases it. Returns 1 or 0.
 */
AS3_API int AS3_ChangePassword2(const AS3_WChar *accessKeyId,
                                const AS3_WChar *secretAccessKey,
                                const AS3_WChar *bucket, char *contentKey,
                                const AS3_WChar *newPassword);

/*
 * Makes a new content key and stores the key object under the password,
 * unless a key object is already there. A key object that the empty password
 * opens keeps its content key, which is stored again under the password (so
 * what was stored under it stays readable). Returns 1 with *contentKey set
 * to the 96-byte key (release with AS3_Free); else 0, with *exists set to 1
 * only when a key object is there (a refused or failed request leaves it 0).
 * Both slots are used without a null test.
 */
AS3_API int AS3_CreateKey(const AS3_WChar *accessKeyId, const AS3_WChar *secretAccessKey,
                          const AS3_WChar *bucket, const AS3_WChar *password,
                          char **contentKey, int *exists);

/* ---- Listing ----------------------------------------------------------- */

/* Lists the buckets of a key pair: names joined by "\n". Never null: an
 * empty string when there is none or the request failed. Null arguments
 * count as empty text. */
AS3_API AS3_WChar *AS3_GetBucketList(const AS3_WChar *accessKeyId,
                                     const AS3_WChar *secretAccessKey);

/*
 * Starts the enumeration of a remote folder (/docs), or of every key of the
 * bucket when folder is null. The whole listing is fetched here. Returns a
 * handle, or null when the listing request failed. A folder that holds
 * nothing gives a handle whose first AS3_FindNext returns 0.
 */
AS3_API AS3_FindHandle *AS3_FindFirst(AS3_Connection *connection, const AS3_WChar *folder);

/* Fills info with the next item (sub-folders first on each page). Returns 1,
 * or 0 at the end or for a null argument. Release the strings of each filled
 * record with AS3_FreeFileInfo. */
AS3_API int AS3_FindNext(AS3_FindHandle *handle, AS3_FileInfo *info);

/* Releases an enumeration. Returns 1 (also for null). */
AS3_API int AS3_FindClose(AS3_FindHandle *handle);

/* Releases the strings of a filled record (not the record). Null allowed. */
AS3_API void AS3_FreeFileInfo(AS3_FileInfo *info);

/*
 * Counts the objects a transfer of path will handle. AS3_ITEM_FILE gives 1
 * without a request; AS3_ITEM_FOLDER counts every key under the folder at any depth,
 * files only when countMarkers is 0, folder markers too otherwise.
 * Returns the count, or -1.
 */
AS3_API int AS3_GetFileCount(AS3_Connection *connection, const AS3_WChar *path,
                             int itemType, int countMarkers);

/* ---- Transfers (0 done, -1 failed, 1 stopped) ----------------------------- */

/*
 * Downloads a remote file or folder tree into a new private temporary folder
 * and stores the local path in *localPath (release with AS3_Free; remove the
 * copy with AS3_DeleteDownloadedFile). On failure or stop nothing is left.
 */
AS3_API int AS3_DownloadFile(AS3_Connection *connection, const AS3_WChar *remoteName,
                             int itemType, AS3_WChar **localPath,
                             AS3_ProgressCallback callback, intptr_t userData);

/*
 * Downloads a remote file or folder tree to localPath (its parent folder must
 * exist; a folder must not). A file replaces what was at localPath. Inside a
 * folder every file and folder is new: two remote names with one local form
 * fail the download. On failure or stop nothing of this call remains and a
 * file that was at localPath before is left as it was.
 */
AS3_API int AS3_DownloadFileTo(AS3_Connection *connection, const AS3_WChar *remoteName,
                               const AS3_WChar *localPath, int itemType,
                               AS3_ProgressCallback callback, intptr_t userData);

/* Removes the temporary folder that holds a path returned by AS3_DownloadFile,
 * overwriting each file first. Returns non-zero when it was removed. Any
 * other path (its folder not directly in the temporary folder, not named as
 * download folders are, a link, or another user's) gives 0 and nothing is
 * touched. */
AS3_API int AS3_DeleteDownloadedFile(AS3_Connection *connection, const AS3_WChar *localPath);

/*
 * Stores a local file or folder tree at a remote path (/docs/a.txt), making
 * the folder markers of its parents once per upload transaction and removing
 * the deletion marker of each stored path. Inside a folder, entries that are
 * neither files nor folders (pipes, sockets, devices) are passed over; the
 * upload fails before a folder's entries are sent when two of them have one
 * remote name or one has a remote name that no download could give back
 * ("", ".", "..", or holding "/"), and when the folder cannot be read. A
 * file that changes size while it is sent fails. A top-level path that is
 * neither a file nor a folder fails before anything is sent.
 */
AS3_API int AS3_UploadFile(AS3_Connection *connection, const AS3_WChar *remotePath,
                           const AS3_WChar *localPath,
                           AS3_ProgressCallback callback, intptr_t userData);

/*
 * Deletes one object (type 1) or every object under a folder (type 2). With
 * writeMarker non-zero a deletion marker "del:" + path is stored afterwards
 * (for paths that begin with "/"). As in every remote path, a backslash
 * stands for "/"; the objects of a folder are deleted by the keys its
 * listing gives, a key another tool stored with a backslash included.
 */
AS3_API int AS3_DeleteFile(AS3_Connection *connection, const AS3_WChar *remotePath,
                           int itemType, int writeMarker,
                           AS3_ProgressCallback callback, intptr_t userData);

/* Stores the folder marker of a remote folder (/docs gives /docs/). 0 or -1. */
AS3_API int AS3_CreateFolder(AS3_Connection *connection, const AS3_WChar *remotePath);

/* ---- Reading at an offset ----------------------------------------------- */

/* A reader of one remote file at any offset (opaque). */
typedef struct AS3_FileReader AS3_FileReader;

/*
 * Opens a reader of the remote file remotePath (/docs/a.txt); no request is
 * made. With etag (the ETag a listing gave, quotes included) every read
 * fails once the stored object is no longer that version; null reads
 * whatever is stored. The reader borrows the connection: close it before
 * AS3_Disconnect. Null for a null connection or path or a bad text.
 */
AS3_API AS3_FileReader *AS3_OpenFileReader(AS3_Connection *connection,
                                           const AS3_WChar *remotePath,
                                           const AS3_WChar *etag);

/*
 * Reads up to length plain bytes of the file at offset into buffer, with
 * ranged GETs (several at once for a large length) on the connection's
 * transport. Returns the bytes read, fewer than length only at the file's
 * end and 0 at or past it; -1 when a request failed, the object changed
 * (etag given) or the connection was stopped, with buffer zeroed. An
 * operation on the reader's connection, like every other: one at a time.
 * RC4 cannot seek: the reader keeps its key stream where the last read
 * ended, so reads in order never skip; a read further on makes the key
 * stream up to its offset (about 1 ms a MiB), one further back starts from
 * the last 8 MiB checkpoint before it.
 */
AS3_API int64_t AS3_ReadFile(AS3_FileReader *reader, uint64_t offset, void *buffer,
                             size_t length);

/* Releases a reader. Null allowed. */
AS3_API void AS3_CloseFileReader(AS3_FileReader *reader);

/* ---- Names -------------------------------------------------------------- */

/* Local form of one remote name component: ":" "\" "/" become %3A %5C %2F.
 * Null for null. */
AS3_API AS3_WChar *AS3_RemoteToLocal(const AS3_WChar *remoteName);

/* Remote form of one local name component: every %XX escape of a character
 * from 0x20 to 0x7F is decoded. Null for null. */
AS3_API AS3_WChar *AS3_LocalToRemote(const AS3_WChar *localName);

#ifdef __cplusplus
}
#endif

#endif /* CIRROLA_H */
