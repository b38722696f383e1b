// The connection record: creation, release, the credentials view, and the
// stop and upload-transaction calls.
#include "internal.h"

#include <memory>

// Never returns null: GLib ends the process when memory runs out. Zeroed memory means no keys, no
// bucket and a clear stop flag until a caller fills them in.
AS3_Connection *NewConnection()
{
    AS3_Connection *connection = g_new0(AS3_Connection, 1);
    // The table owns its keys and frees them through AS3_Free on removal; values get no
    // destructor.
    connection->folderTable =
        g_hash_table_new_full(FolderKeyHash, FolderKeyEqual, AS3_Free, nullptr);
    // Without a transport of its own each request makes one.
    connection->transport = NewTransport();
    connection->parallelRequests = kDefaultParallelRequests;
    return connection;
}

void FreeConnection(AS3_Connection *connection)
{
    if (connection == nullptr)
        return;
    FreeSecretText(connection->accessKeyId);
    FreeSecretText(connection->secretAccessKey);
    g_free(connection->bucket);
    FreeSecretText(connection->password);
    // Released by its fixed size, so the whole buffer is covered wherever a NUL falls in it.
    FreeSecret(connection->contentKey, kContentKeySize);
    if (connection->folderTable != nullptr)
        g_hash_table_destroy(connection->folderTable);
    FreeTransport(connection->transport);
    g_free(connection);
}

// Lends pointers and copies no text: the view holds only while the connection lives and its fields
// are not replaced. The stop flag goes by address, so a stop set after this call is still seen
// through the view.
void GetCredentials(const AS3_Connection *connection, AS3_Credentials *credentials)
{
    credentials->accessKeyId = connection->accessKeyId;
    credentials->secretAccessKey = connection->secretAccessKey;
    credentials->bucket = connection->bucket;
    credentials->contentKey = connection->contentKey;
    credentials->abortFlag = &connection->abortFlag;
    credentials->transport = connection->transport;
}

extern "C" AS3_API int AS3_Disconnect(AS3_Connection *connection)
{
    if (connection == nullptr)
        return 0;
    FreeConnection(connection);
    return 1;
}

// Only raises the flag and returns at once; running work ends when it next looks, as
// DeleteListedObjects does before each entry.
extern "C" AS3_API AS3_Connection *AS3_Abort(AS3_Connection *connection)
{
    if (connection != nullptr)
        connection->abortFlag.store(1);
    return connection;
}

// Empties the table but keeps it, so later uploads can fill it again.
extern "C" AS3_API void AS3_BeginUploadTransaction(AS3_Connection *connection)
{
    if (connection != nullptr && connection->folderTable != nullptr)
        g_hash_table_remove_all(connection->folderTable);
}

extern "C" AS3_API int AS3_SetParallelRequests(AS3_Connection *connection, int requests)
{
    // A count out of range is refused, not clamped, and the earlier setting stays.
    if (connection == nullptr || requests < 1 || requests > kMaxParallelRequests)
        return 0;
    connection->parallelRequests = requests;
    return 1;
}

// contentKey must have kContentKeySize readable bytes, as that many are copied whatever they hold.
// Null arguments fail without a failure text; unusable values set one. The server is not asked
// whether the keys work.
extern "C" AS3_API AS3_Connection *AS3_ConnectWithKey(const AS3_WChar *accessKeyId,
                                                      const AS3_WChar *secretAccessKey,
                                                      const AS3_WChar *bucket,
                                                      const char *contentKey)
{
    ClearFailure();
    if (accessKeyId == nullptr || secretAccessKey == nullptr || bucket == nullptr ||
        contentKey == nullptr)
        return nullptr;
    // Held by a smart pointer so that the early return below releases the half-filled record.
    std::unique_ptr<AS3_Connection, ConnectionDeleter> connection(NewConnection());
    connection->accessKeyId = WideToUtf8(accessKeyId);
    connection->secretAccessKey = WideToUtf8(secretAccessKey);
    connection->bucket = WideToUtf8(bucket);
    if (connection->accessKeyId == nullptr || connection->secretAccessKey == nullptr ||
        connection->bucket == nullptr || connection->accessKeyId[0] == '\0' ||
        connection->secretAccessKey[0] == '\0' || !IsValidBucketName(connection->bucket)) {
        SetFailure("the key pair or bucket name is not valid");
        return nullptr;
    }
    char *key = static_cast<char *>(g_memdup2(contentKey, kContentKeySize));
    // Used as a NUL-terminated text of 95 characters.
    key[kContentKeySize - 1] = 0;
    connection->contentKey = key;
    return connection.release();
}

// The caller owns the copy, which stays valid after the connection is freed.
extern "C" AS3_API char *AS3_CopyContentKey(const AS3_Connection *connection)
{
    if (connection == nullptr || connection->contentKey == nullptr)
        return nullptr;
    return static_cast<char *>(g_memdup2(connection->contentKey, kContentKeySize));
}
