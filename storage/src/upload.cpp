// Upload of a local file or folder tree, with the folder markers of the
// parents (once per upload transaction) and removal of deletion markers.
#include "internal.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cstring>

namespace {

bool IsSeparator(AS3_WChar unit)
{
    return unit == u'/' || unit == u'\\';
}

// Makes the folder markers of every parent of remotePath that this upload
// transaction has not made yet, deepest first. 0, or the failing result.
int MakeParentMarkers(AS3_Connection *connection, const AS3_WChar *remotePath)
{
    size_t length = WideLength(remotePath);
    if (length == 0 || IsSeparator(remotePath[length - 1]))
        return 0;   // the path names a folder marker itself
    AS3_WChar *copy = WideDup(remotePath);
    int result = 0;
    for (size_t i = length - 1; i >= 1; --i) {
        if (!IsSeparator(copy[i]))
            continue;
        copy[i] = 0;
        if (g_hash_table_contains(connection->folderTable, copy))
            continue;
        result = AS3_CreateFolder(connection, copy);
        if (result != 0)
            break;
        AS3_WChar *entry = WideDup(copy);
        g_hash_table_replace(connection->folderTable, entry, entry);
    }
    g_free(copy);
    return result;
}

int UploadFileSteps(AS3_Connection *connection, const AS3_WChar *remotePath,
                    const AS3_WChar *localPath, AS3_ProgressCallback callback,
                    intptr_t userData)
{
    if (IsSeparator(remotePath[0])) {
        int result = MakeParentMarkers(connection, remotePath);
        if (result != 0)
            return result;
        AS3_WChar *marker = JoinPath(u"del:", remotePath, u'/', 0);
        if (marker)
            AS3_DeleteFile(connection, marker, AS3_ITEM_FILE, 0, nullptr, 0);
        g_free(marker);
    }

    char *key = WideToUtf8(remotePath);
    char *localFile = WideToLocal(localPath);
    if (!key || !*key || !localFile || !*localFile) {
        g_free(key);
        g_free(localFile);
        return -1;
    }
    StartObjectProgress(connection, callback, remotePath, localPath, userData);

    AS3_Credentials credentials;
    GetCredentials(connection, &credentials);
    AS3_Response *response =
        PutObjectEncrypted(&credentials, key, localFile, ReportUploadChunk, connection);
    ++connection->fileIndex;
    g_free(key);
    g_free(localFile);
    int result = (response && !response->error) ? 0 : -1;
    FreeResponse(response);
    return result;
}

// The local folders an upload is inside of, innermost first. Symbolic links
// are followed, so a link back to one of them would never end the walk.
struct FolderChain {
    dev_t device;
    ino_t inode;
    const FolderChain *outer;
};

bool InsideChain(const FolderChain *chain, const struct stat &info)
{
    for (; chain != nullptr; chain = chain->outer)
        if (chain->device == info.st_dev && chain->inode == info.st_ino)
            return true;
    return false;
}

int UploadWithin(AS3_Connection *connection, const AS3_WChar *remotePath,
                 const AS3_WChar *localPath, AS3_ProgressCallback callback,
                 intptr_t userData, const FolderChain *outer);

int UploadFolderSteps(AS3_Connection *connection, const AS3_WChar *remotePath,
                      const AS3_WChar *localPath, AS3_ProgressCallback callback,
                      intptr_t userData, const FolderChain *chain)
{
    if (callback && callback(connection, remotePath, localPath, 0, 0, connection->fileIndex,
                             userData) == 0)
        return 1;
    int result = AS3_CreateFolder(connection, remotePath);
    if (result != 0)
        return result;
    ++connection->fileIndex;

    char *folder = WideToLocal(localPath);
    if (!folder || !*folder) {
        g_free(folder);
        return -1;
    }
    DIR *dir = opendir(folder);
    g_free(folder);
    if (!dir)
        return 0;   // the marker is made; nothing goes under it
    result = 0;
    for (;;) {
        struct dirent *entry = readdir(dir);
        if (!entry)
            break;
        AS3_WChar *name = LocalToWide(entry->d_name);
        if (connection->abortFlag) {
            g_free(name);
            result = 1;
            break;
        }
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) {
            g_free(name);
            continue;
        }
        AS3_WChar *remoteName = (name && *name) ? AS3_LocalToRemote(name) : nullptr;
        AS3_WChar *childRemote = nullptr;
        AS3_WChar *childLocal = nullptr;
        if (remoteName && *remoteName) {
            childRemote = JoinPath(remotePath, remoteName, u'/', 0);
            childLocal = JoinPath(localPath, name, u'/', 0);
        }
        if (!childRemote || !*childRemote || !childLocal || !*childLocal)
            result = -1;
        else
            result = UploadWithin(connection, childRemote, childLocal, callback, userData,
                                  chain);
        g_free(name);
        g_free(remoteName);
        g_free(childRemote);
        g_free(childLocal);
        if (result != 0)
            break;
    }
    closedir(dir);
    return result;
}

int UploadWithin(AS3_Connection *connection, const AS3_WChar *remotePath,
                 const AS3_WChar *localPath, AS3_ProgressCallback callback,
                 intptr_t userData, const FolderChain *outer)
{
    char *localName = WideToLocal(localPath);
    if (!localName || !*localName) {
        g_free(localName);
        return -1;
    }
    struct stat info;
    int found = stat(localName, &info);
    g_free(localName);
    if (found != 0)
        return -1;
    if (S_ISDIR(info.st_mode)) {
        // A folder reached again through a link is already being stored
        // further up: it is passed over.
        if (InsideChain(outer, info))
            return 0;
        FolderChain chain = {info.st_dev, info.st_ino, outer};
        return UploadFolderSteps(connection, remotePath, localPath, callback, userData,
                                 &chain);
    }
    return UploadFileSteps(connection, remotePath, localPath, callback, userData);
}

}  // namespace

int UploadItem(AS3_Connection *connection, const AS3_WChar *remotePath,
               const AS3_WChar *localPath, AS3_ProgressCallback callback, intptr_t userData)
{
    return UploadWithin(connection, remotePath, localPath, callback, userData, nullptr);
}

extern "C" AS3_API int AS3_UploadFile(AS3_Connection *connection, const AS3_WChar *remotePath,
                                      const AS3_WChar *localPath,
                                      AS3_ProgressCallback callback, intptr_t userData)
{
    if (!connection || !remotePath || !localPath)
        return -1;
    connection->abortFlag = 0;
    // The depth stays raised while the upload runs, so that the deletions and
    // folder markers it makes count on in the caller's file index.
    ++connection->callDepth;
    int result = UploadItem(connection, remotePath, localPath, callback, userData);
    --connection->callDepth;
    return result;
}
