// Deletion of remote objects and folders with deletion markers, and the
// folder markers made by AS3_CreateFolder. Markers are empty objects
// uploaded from an empty temporary file.
#include "internal.h"

#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Keys reported before the request that deletes them.
const size_t kKeysPerDeletion = 1000;

// Uploads an empty object under markerName. 0, -1 or the upload's result.
int StoreEmptyObject(AS3_Connection *connection, const AS3_WChar *markerName,
                     const char *prefix)
{
    g_autofree char *tempFile = nullptr;
    if (!MakeTempMarkerFile(prefix, &tempFile))
        return -1;
    g_autofree AS3_WChar *tempWide = LocalToWide(tempFile);
    int result = -1;
    if (tempWide && *tempWide)
        result = UploadItem(connection, markerName, tempWide, nullptr, 0);
    unlink(tempFile);
    return result;
}

// Deletes one object. exactKey: remotePath is a key as a listing gave it,
// deleted as it stands even when it holds a backslash.
int DeleteObject(AS3_Connection *connection, const AS3_WChar *remotePath, int writeMarker,
                 bool exactKey, AS3_ProgressCallback callback, intptr_t userData)
{
    g_autofree char *key = WideToUtf8(remotePath);
    if (!key || !*key)
        return -1;
    if (callback &&
        callback(connection, remotePath, nullptr, 0, 0, connection->fileIndex, userData) == 0)
        return 1;
    AS3_Credentials credentials;
    GetCredentials(connection, &credentials);
    std::unique_ptr<AS3_Response, ResponseDeleter> response(
        DeleteRemoteObject(&credentials, key, exactKey));
    ++connection->fileIndex;
    if (!response || response->error)
        return -1;
    return writeMarker ? WriteDeletionMarker(connection, remotePath, AS3_ITEM_FILE) : 0;
}

// Deletes every object of the pages, each by the key the listing gave: one
// another tool stored with a backslash goes too, and nothing else goes in
// its place. Each object is reported, in the order of the list, before the
// request that deletes it; the requests delete up to 1000 keys each. Only
// keys under the folder's prefix are ever sent.
int DeleteListedObjects(AS3_Connection *connection, GSList *pages, const char *prefix,
                        AS3_ProgressCallback callback, intptr_t userData)
{
    std::vector<std::string> keys;
    size_t prefixLength = strlen(prefix);
    for (GSList *page = pages; page; page = page->next) {
        AS3_ListPage *listPage = static_cast<AS3_ListPage *>(page->data);
        for (GSList *item = listPage ? listPage->entries : nullptr; item; item = item->next) {
            if (connection->abortFlag)
                return 1;
            AS3_ListEntry *entry = static_cast<AS3_ListEntry *>(item->data);
            if (entry && IsKeyObjectKey(entry->key)) {
                NoteFailure("a folder deletion was offered the key object; nothing more deleted");
                return -1;
            }
            if (!entry || !entry->key || strncmp(entry->key, prefix, prefixLength) != 0)
                continue;
            g_autofree AS3_WChar *name = Utf8ToWide(entry->key);
            if (!name || !*name)
                return -1;
            if (callback && callback(connection, name, nullptr, 0, 0, connection->fileIndex,
                                     userData) == 0)
                return 1;
            ++connection->fileIndex;
            keys.push_back(entry->key);
            if (keys.size() == kKeysPerDeletion) {
                int result = DeleteKeys(connection, keys);
                if (result != 0)
                    return result;
                keys.clear();
            }
        }
    }
    return keys.empty() ? 0 : DeleteKeys(connection, keys);
}

int DeleteFolder(AS3_Connection *connection, const AS3_WChar *remotePath, int writeMarker,
                 AS3_ProgressCallback callback, intptr_t userData)
{
    g_autofree char *folder = WideToUtf8(remotePath);
    if (!folder || !*folder)
        return -1;
    AS3_Credentials credentials;
    GetCredentials(connection, &credentials);
    std::unique_ptr<GSList, PageListDeleter> pages(ListFolder(&credentials, folder, '\0'));
    if (!pages)
        return -1;
    g_autofree char *prefix = FolderPrefix(folder);
    int result = DeleteListedObjects(connection, pages.get(), prefix, callback, userData);
    if (result != 0)
        return result;
    return writeMarker ? WriteDeletionMarker(connection, remotePath, AS3_ITEM_FOLDER) : 0;
}

}  // namespace

int MakeTempMarkerFile(const char *prefix, char **path)
{
    if (!prefix || !path)
        return 0;
    *path = MakeExclusiveTempFile(g_get_tmp_dir(), prefix);
    return *path != nullptr;
}

int WriteDeletionMarker(AS3_Connection *connection, const AS3_WChar *remotePath, int itemType)
{
    if (!remotePath || (remotePath[0] != u'/' && remotePath[0] != u'\\'))
        return 0;   // raw keys get no marker
    g_autofree AS3_WChar *marker =
        JoinPath(u"del:", remotePath, u'/', itemType == AS3_ITEM_FOLDER);
    return (marker && *marker) ? StoreEmptyObject(connection, marker, "AS3DelFile") : -1;
}

int DeleteItem(AS3_Connection *connection, const AS3_WChar *remotePath, int itemType,
               int writeMarker, AS3_ProgressCallback callback, intptr_t userData)
{
    if (itemType == AS3_ITEM_FILE)
        return DeleteObject(connection, remotePath, writeMarker, false, callback, userData);
    if (itemType == AS3_ITEM_FOLDER)
        return DeleteFolder(connection, remotePath, writeMarker, callback, userData);
    return -1;
}

extern "C" AS3_API int AS3_DeleteFile(AS3_Connection *connection, const AS3_WChar *remotePath,
                                      int itemType, int writeMarker,
                                      AS3_ProgressCallback callback, intptr_t userData)
{
    if (!connection || !remotePath)
        return -1;
    CallScope scope(connection);
    if (itemType != AS3_ITEM_FILE && itemType != AS3_ITEM_FOLDER)
        return -1;
    connection->fileIndex = 0;
    g_autofree AS3_WChar *path = SlashedPath(remotePath);
    return scope.Result(DeleteItem(connection, path, itemType, writeMarker, callback, userData));
}

int CreateFolderMarker(AS3_Connection *connection, const AS3_WChar *remotePath)
{
    g_autofree AS3_WChar *marker = JoinPath(remotePath, u"/", u'/', 0);
    return (marker && *marker) ? StoreEmptyObject(connection, marker, "AS3CrFold") : -1;
}

extern "C" AS3_API int AS3_CreateFolder(AS3_Connection *connection, const AS3_WChar *remotePath)
{
    if (!connection || !remotePath)
        return -1;
    CallScope scope(connection);
    g_autofree AS3_WChar *path = SlashedPath(remotePath);
    return scope.Result(CreateFolderMarker(connection, path));
}
