// Downloads: one object into a local file, a folder tree into a new local
// folder, into a private temporary folder or to a path the caller names.
#include "internal.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace {

// Raises the call depth for the life of one exported operation.
struct CallScope {
    explicit CallScope(AS3_Connection *c) : connection(c)
    {
        connection->abortFlag = 0;
        ++connection->callDepth;
    }
    ~CallScope() { --connection->callDepth; }
    AS3_Connection *connection;
};

// Runs one download export: its arguments checked, inside a call scope, with
// an item type of 1 (file) or 2 (folder). -1 when a check fails.
template <typename Body>
int RunDownload(AS3_Connection *connection, const AS3_WChar *remoteName, const void *localPath,
                int itemType, Body body)
{
    if (!connection || !remoteName || !localPath)
        return -1;
    CallScope scope(connection);
    if (itemType != 1 && itemType != 2)
        return -1;
    return body();
}

bool IsWide(const AS3_WChar *text, const char16_t *literal)
{
    size_t i = 0;
    for (; text[i] && literal[i]; ++i)
        if (text[i] != literal[i])
            return false;
    return text[i] == literal[i];
}

// A local name component that stays inside the folder it is joined to.
bool IsSafeLocalName(const AS3_WChar *name)
{
    if (!name || !*name || IsWide(name, u".") || IsWide(name, u".."))
        return false;
    for (const AS3_WChar *unit = name; *unit; ++unit)
        if (*unit == u'/')
            return false;
    return true;
}

// The local form of one remote name component, or null when it is empty,
// does not map or would name something other than an entry of its folder.
AS3_WChar *SafeLocalName(const AS3_WChar *remoteName)
{
    if (!remoteName || !*remoteName || IsWide(remoteName, u".") || IsWide(remoteName, u".."))
        return nullptr;
    AS3_WChar *mapped = AS3_RemoteToLocal(remoteName);
    if (!IsSafeLocalName(mapped)) {
        g_free(mapped);
        return nullptr;
    }
    return mapped;
}

// Fetches one object into localFile; reports name the caller's local path.
int DownloadObject(AS3_Connection *connection, const AS3_WChar *remoteName,
                   const AS3_WChar *reportedLocalName, const char *localFile,
                   AS3_ProgressCallback callback, intptr_t userData)
{
    char *key = WideToUtf8(remoteName);
    if (!key || !*key || !localFile || !*localFile) {
        g_free(key);
        return -1;
    }
    StartObjectProgress(connection, callback, remoteName, reportedLocalName, userData);

    AS3_Credentials credentials;
    GetCredentials(connection, &credentials);
    AS3_Response *response =
        GetObjectDecrypted(&credentials, key, localFile, ReportDownloadChunk, connection);
    ++connection->fileIndex;
    g_free(key);
    // The local file exists only after a 200 without error information.
    int result = (response && !response->error && response->status == 200) ? 0 : -1;
    FreeResponse(response);
    return result;
}

// Makes the local folder and fills it; *created tells whether this call
// made the folder (and so may remove it again).
int DownloadFolder(AS3_Connection *connection, const AS3_WChar *remoteName,
                   const AS3_WChar *localPath, AS3_ProgressCallback callback,
                   intptr_t userData, bool *created)
{
    char *folder = WideToLocal(localPath);
    if (!folder || !*folder) {
        g_free(folder);
        return -1;
    }
    int made = mkdir(folder, 0777);
    g_free(folder);
    if (made != 0)
        return -1;
    if (created)
        *created = true;

    AS3_FindHandle *handle = AS3_FindFirst(connection, remoteName);
    if (!handle)
        return -1;
    int result = 0;
    AS3_FileInfo info;
    while (AS3_FindNext(handle, &info)) {
        if (connection->abortFlag) {
            AS3_FreeFileInfo(&info);
            result = 1;
            break;
        }
        AS3_WChar *childRemote = nullptr;
        AS3_WChar *childLocal = nullptr;
        AS3_WChar *mapped = SafeLocalName(info.name);
        if (mapped) {
            childRemote = JoinPath(remoteName, info.name, u'/', 0);
            childLocal = JoinPath(localPath, mapped, u'/', 0);
        }
        int itemType = info.attributes == 1 ? 2 : 1;
        AS3_FreeFileInfo(&info);
        if (!childRemote || !*childRemote || !childLocal || !*childLocal)
            result = -1;
        else
            result = DownloadItem(connection, childRemote, childLocal, itemType, callback,
                                  userData);
        g_free(mapped);
        g_free(childRemote);
        g_free(childLocal);
        if (result != 0)
            break;
    }
    AS3_FindClose(handle);
    return result;
}

// The process's file creation mask, read without changing it.
mode_t CurrentUmask()
{
    mode_t mask = 022;
    FILE *status = std::fopen("/proc/self/status", "r");
    if (!status)
        return mask;
    char line[256];
    while (std::fgets(line, sizeof line, status)) {
        unsigned int value;
        if (std::sscanf(line, "Umask: %o", &value) == 1) {
            mask = static_cast<mode_t>(value & 0777);
            break;
        }
    }
    std::fclose(status);
    return mask;
}

// Downloads one object beside its target and moves it into place, so that a
// failure never touches what was at the target before.
int DownloadFileReplacing(AS3_Connection *connection, const AS3_WChar *remoteName,
                          const AS3_WChar *localPath, AS3_ProgressCallback callback,
                          intptr_t userData)
{
    char *target = WideToLocal(localPath);
    if (!target || !*target) {
        g_free(target);
        return -1;
    }
    char *folder = g_path_get_dirname(target);
    char *temp = MakeExclusiveTempFile(folder, ".AS3Download");
    g_free(folder);
    if (!temp) {
        g_free(target);
        return -1;
    }
    int result = DownloadObject(connection, remoteName, localPath, temp, callback, userData);
    if (result == 0) {
        struct stat old;
        mode_t mode = (lstat(target, &old) == 0 && S_ISREG(old.st_mode))
                          ? (old.st_mode & 07777)
                          : (0666 & ~CurrentUmask());
        chmod(temp, mode);
        if (rename(temp, target) != 0)
            result = -1;
    }
    if (result != 0) {
        struct stat left;
        if (lstat(temp, &left) == 0)
            SecureDeleteLocal(temp);
    }
    g_free(temp);
    g_free(target);
    return result;
}

// AS3_DownloadFile after its checks: the item goes into a new private
// temporary folder; *localPath receives its local path on success.
int DownloadToTempFolder(AS3_Connection *connection, const AS3_WChar *remoteName, int itemType,
                         AS3_WChar **localPath, AS3_ProgressCallback callback,
                         intptr_t userData)
{
    // The local name is settled before anything is made on the disk.
    const AS3_WChar *last = remoteName;
    for (const AS3_WChar *unit = remoteName; *unit; ++unit)
        if (*unit == u'/')
            last = unit + 1;
    AS3_WChar *mapped = SafeLocalName(last);
    if (!mapped)
        return -1;

    char *folder = MakeTempDownloadFolder();
    if (!folder) {
        g_free(mapped);
        return -1;
    }
    AS3_WChar *folderWide = LocalToWide(folder);
    AS3_WChar *local = (folderWide && *folderWide) ? JoinPath(folderWide, mapped, u'/', 0)
                                                   : nullptr;
    g_free(folderWide);
    g_free(mapped);
    int result = -1;
    if (local && *local) {
        connection->fileIndex = 0;
        result = DownloadItem(connection, remoteName, local, itemType, callback, userData);
    }
    if (result != 0) {
        SecureDeleteLocal(folder);
        g_free(local);
    } else {
        *localPath = local;
    }
    g_free(folder);
    return result;
}

// AS3_DownloadFileTo after its checks: a file replaces what is at localPath;
// a folder is made there and removed again when its download fails.
int DownloadToPath(AS3_Connection *connection, const AS3_WChar *remoteName,
                   const AS3_WChar *localPath, int itemType, AS3_ProgressCallback callback,
                   intptr_t userData)
{
    connection->fileIndex = 0;
    if (itemType == 1)
        return DownloadFileReplacing(connection, remoteName, localPath, callback, userData);

    bool created = false;
    int result = DownloadFolder(connection, remoteName, localPath, callback, userData, &created);
    if (result != 0 && created) {
        char *folder = WideToLocal(localPath);
        if (folder && *folder)
            SecureDeleteLocal(folder);
        g_free(folder);
    }
    return result;
}

}  // namespace

int DownloadItem(AS3_Connection *connection, const AS3_WChar *remoteName,
                 const AS3_WChar *localPath, int itemType, AS3_ProgressCallback callback,
                 intptr_t userData)
{
    if (itemType == 1) {
        char *localFile = WideToLocal(localPath);
        int result = DownloadObject(connection, remoteName, localPath, localFile, callback,
                                    userData);
        g_free(localFile);
        return result;
    }
    if (itemType == 2)
        return DownloadFolder(connection, remoteName, localPath, callback, userData, nullptr);
    return -1;
}

extern "C" AS3_API int AS3_DownloadFile(AS3_Connection *connection, const AS3_WChar *remoteName,
                                        int itemType, AS3_WChar **localPath,
                                        AS3_ProgressCallback callback, intptr_t userData)
{
    return RunDownload(connection, remoteName, localPath, itemType, [&] {
        return DownloadToTempFolder(connection, remoteName, itemType, localPath, callback,
                                    userData);
    });
}

extern "C" AS3_API int AS3_DownloadFileTo(AS3_Connection *connection,
                                          const AS3_WChar *remoteName,
                                          const AS3_WChar *localPath, int itemType,
                                          AS3_ProgressCallback callback, intptr_t userData)
{
    return RunDownload(connection, remoteName, localPath, itemType, [&] {
        return DownloadToPath(connection, remoteName, localPath, itemType, callback, userData);
    });
}

extern "C" AS3_API int AS3_DeleteDownloadedFile(AS3_Connection *connection,
                                                const AS3_WChar *localPath)
{
    (void)connection;
    if (!localPath)
        return 0;
    char *path = WideToLocal(localPath);
    int result = (path && *path) ? DeleteParentFolder(path) : 0;
    g_free(path);
    return result;
}
