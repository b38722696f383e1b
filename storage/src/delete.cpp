// Deletion of remote objects and folders with deletion markers, and the
// folder markers made by AS3_CreateFolder. Markers are empty objects
// uploaded from an empty temporary file.
#include "internal.h"

#include <unistd.h>

namespace {

// Uploads an empty object under markerName. 0, -1 or the upload's result.
int StoreEmptyObject(AS3_Connection *connection, const AS3_WChar *markerName,
                     const char *prefix)
{
    char *tempFile = nullptr;
    if (!MakeTempMarkerFile(prefix, &tempFile))
        return -1;
    AS3_WChar *tempWide = LocalToWide(tempFile);
    int result = -1;
    if (tempWide && *tempWide)
        result = AS3_UploadFile(connection, markerName, tempWide, nullptr, 0);
    unlink(tempFile);
    g_free(tempWide);
    g_free(tempFile);
    return result;
}

int DeleteObject(AS3_Connection *connection, const AS3_WChar *remotePath, int writeMarker,
                 AS3_ProgressCallback callback, intptr_t userData)
{
    char *key = WideToUtf8(remotePath);
    if (!key || !*key) {
        g_free(key);
        return -1;
    }
    if (callback &&
        callback(connection, remotePath, nullptr, 0, 0, connection->fileIndex, userData) == 0) {
        g_free(key);
        return 1;
    }
    AS3_Credentials credentials;
    GetCredentials(connection, &credentials);
    AS3_Response *response = DeleteRemoteObject(&credentials, key);
    ++connection->fileIndex;
    g_free(key);
    bool failed = !response || response->error;
    FreeResponse(response);
    if (failed)
        return -1;
    return writeMarker ? WriteDeletionMarker(connection, remotePath, AS3_ITEM_FILE) : 0;
}

int DeleteFolder(AS3_Connection *connection, const AS3_WChar *remotePath, int writeMarker,
                 AS3_ProgressCallback callback, intptr_t userData)
{
    char *folder = WideToUtf8(remotePath);
    if (!folder || !*folder) {
        g_free(folder);
        return -1;
    }
    AS3_Credentials credentials;
    GetCredentials(connection, &credentials);
    GSList *pages = ListFolder(&credentials, folder, '\0');
    g_free(folder);
    if (!pages)
        return -1;
    int result = 0;
    for (GSList *page = pages; page && result == 0; page = page->next) {
        AS3_ListPage *listPage = static_cast<AS3_ListPage *>(page->data);
        for (GSList *item = listPage ? listPage->entries : nullptr; item; item = item->next) {
            if (connection->abortFlag) {
                result = 1;
                break;
            }
            AS3_ListEntry *entry = static_cast<AS3_ListEntry *>(item->data);
            AS3_WChar *name = Utf8ToWide(entry ? entry->key : nullptr);
            if (!name || !*name) {
                g_free(name);
                result = -1;
                break;
            }
            result = AS3_DeleteFile(connection, name, AS3_ITEM_FILE, 0, callback, userData);
            g_free(name);
            if (result != 0)
                break;
        }
    }
    FreePageList(pages);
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
    AS3_WChar *marker = JoinPath(u"del:", remotePath, u'/', itemType == AS3_ITEM_FOLDER);
    int result = (marker && *marker) ? StoreEmptyObject(connection, marker, "AS3DelFile") : -1;
    g_free(marker);
    return result;
}

int DeleteItem(AS3_Connection *connection, const AS3_WChar *remotePath, int itemType,
               int writeMarker, AS3_ProgressCallback callback, intptr_t userData)
{
    if (itemType == AS3_ITEM_FILE)
        return DeleteObject(connection, remotePath, writeMarker, callback, userData);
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
    connection->abortFlag = 0;
    ++connection->callDepth;
    int result = -1;
    if (itemType == AS3_ITEM_FILE || itemType == AS3_ITEM_FOLDER) {
        if (connection->callDepth == 1)
            connection->fileIndex = 0;
        result = DeleteItem(connection, remotePath, itemType, writeMarker, callback, userData);
    }
    --connection->callDepth;
    return result;
}

extern "C" AS3_API int AS3_CreateFolder(AS3_Connection *connection, const AS3_WChar *remotePath)
{
    if (!connection || !remotePath)
        return -1;
    ++connection->callDepth;
    connection->abortFlag = 0;
    AS3_WChar *marker = JoinPath(remotePath, u"/", u'/', 0);
    int result = (marker && *marker) ? StoreEmptyObject(connection, marker, "AS3CrFold") : -1;
    g_free(marker);
    --connection->callDepth;
    return result;
}
