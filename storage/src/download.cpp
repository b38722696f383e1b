// Downloads: one object into a local file, a folder tree into a new local
// folder, into a private temporary folder or to a path the caller names.
#include "internal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// One entry a folder download made on the disk, known by its identity, so
// that whatever has been put at its path since is not taken for it.
struct MadeEntry {
    std::string path;
    dev_t device;
    ino_t inode;
};

// What a folder download made, in the order made. A download that fails
// removes exactly these, and leaves what else has come into its folders.
using MadeEntries = std::vector<MadeEntry>;

void NoteMade(MadeEntries *made, const char *path)
{
    struct stat info;
    if (made && lstat(path, &info) == 0)
        made->push_back({path, info.st_dev, info.st_ino});
}

// Files before the folders that hold them; a folder that still holds
// something it did not get from the download stays.
void RemoveMade(const MadeEntries &made)
{
    for (auto entry = made.rbegin(); entry != made.rend(); ++entry) {
        struct stat info;
        if (lstat(entry->path.c_str(), &info) != 0 || info.st_dev != entry->device ||
            info.st_ino != entry->inode)
            continue;
        if (S_ISDIR(info.st_mode))
            rmdir(entry->path.c_str());
        else if (S_ISREG(info.st_mode))
            SecureDeleteLocal(entry->path.c_str());
    }
}

int DownloadEntry(AS3_Connection *connection, const AS3_WChar *remoteName,
                  const AS3_WChar *localPath, int itemType, AS3_ProgressCallback callback,
                  intptr_t userData, MadeEntries *made, RequestWindow *window);

bool IsItemKind(int itemType)
{
    return itemType == AS3_ITEM_FILE || itemType == AS3_ITEM_FOLDER;
}

// Runs one download export: its arguments checked, inside a call scope, with
// a known item type. -1 when a check fails.
template <typename Body>
int RunDownload(AS3_Connection *connection, const AS3_WChar *remoteName, const void *localPath,
                int itemType, Body body)
{
    if (!connection || !remoteName || !localPath)
        return -1;
    CallScope scope(connection);
    if (!IsItemKind(itemType))
        return -1;
    return scope.Result(body());
}

// The local form of one remote name component, or null when it is empty,
// does not map or would name something other than an entry of its folder.
AS3_WChar *SafeLocalName(const AS3_WChar *remoteName)
{
    if (!IsEntryName(remoteName))
        return nullptr;
    g_autofree AS3_WChar *mapped = AS3_RemoteToLocal(remoteName);
    return IsEntryName(mapped) ? static_cast<AS3_WChar *>(g_steal_pointer(&mapped)) : nullptr;
}

// Fetches one object with get(credentials, key); reports name the caller's
// local path. 0 after a whole object, else -1.
template <typename Get>
int FetchObject(AS3_Connection *connection, const AS3_WChar *remoteName,
                const AS3_WChar *reportedLocalName, AS3_ProgressCallback callback,
                intptr_t userData, Get get)
{
    g_autofree char *key = WideToUtf8(remoteName);
    if (!key || !*key)
        return -1;
    StartObjectProgress(connection, callback, remoteName, reportedLocalName, userData);
    AS3_Credentials credentials;
    GetCredentials(connection, &credentials);
    std::unique_ptr<AS3_Response, ResponseDeleter> response(get(&credentials, key));
    ++connection->fileIndex;
    return (response && !response->error && response->status == 200) ? 0 : -1;
}

// Fetches one object into a new file at localPath; a name that is already
// there fails the download and is left as it is.
int DownloadObject(AS3_Connection *connection, const AS3_WChar *remoteName,
                   const AS3_WChar *localPath, AS3_ProgressCallback callback,
                   intptr_t userData, MadeEntries *made)
{
    g_autofree char *localFile = WideToLocal(localPath);
    if (!localFile || !*localFile)
        return -1;
    int result = FetchObject(connection, remoteName, localPath, callback, userData,
                             [&](const AS3_Credentials *credentials, const char *key) {
                                 return GetObjectDecrypted(credentials, key, localFile,
                                                           ReportDownloadChunk, connection);
                             });
    if (result == 0)
        NoteMade(made, localFile);
    return result;
}

// Below this size a file of a folder is fetched through the request
// window, several at once; a larger one alone, in ranges.
bool FitsWindow(const AS3_FileInfo &info)
{
    uint64_t size = (static_cast<uint64_t>(info.sizeHigh) << 32) | info.sizeLow;
    return info.attributes != 1 && size <= static_cast<uint64_t>(g_rangeBytes);
}

// An item of a folder fetched after its small files: a sub-folder or a
// large file.
struct LaterItem {
    std::u16string remote;
    std::u16string local;
    int itemType;
};

// Makes the local folder and fills it, noting in made what it makes: its
// small files go into the window as they are listed; sub-folders and large
// files follow, each once the window is drained.
int DownloadFolder(AS3_Connection *connection, const AS3_WChar *remoteName,
                   const AS3_WChar *localPath, AS3_ProgressCallback callback,
                   intptr_t userData, MadeEntries *made, RequestWindow *window)
{
    g_autofree char *folder = WideToLocal(localPath);
    if (!folder || !*folder)
        return -1;
    if (mkdir(folder, 0777) != 0) {
        SetLocalFailure("cannot make the folder", folder, errno);
        return -1;
    }
    NoteMade(made, folder);
    // The listing is a request of its own.
    int result = window->Drain();
    if (result != 0)
        return result;

    AS3_FindHandle *handle = OpenFind(connection, remoteName);
    if (!handle)
        return -1;
    std::vector<LaterItem> later;
    AS3_FileInfo info;
    while (result == 0 && AS3_FindNext(handle, &info)) {
        if (connection->abortFlag) {
            AS3_FreeFileInfo(&info);
            result = 1;
            break;
        }
        g_autofree AS3_WChar *mapped = SafeLocalName(info.name);
        g_autofree AS3_WChar *childRemote =
            mapped ? JoinPath(remoteName, info.name, u'/', 0) : nullptr;
        g_autofree AS3_WChar *childLocal = mapped ? JoinPath(localPath, mapped, u'/', 0) : nullptr;
        int itemType = info.attributes == 1 ? AS3_ITEM_FOLDER : AS3_ITEM_FILE;
        bool fits = FitsWindow(info);
        AS3_FreeFileInfo(&info);
        g_autofree char *localFile = childLocal ? WideToLocal(childLocal) : nullptr;
        if (!childRemote || !*childRemote || !childLocal || !*childLocal || !localFile ||
            !*localFile)
            result = -1;
        else if (fits)
            result = window->Add(MakeGetJob(connection, childRemote, childLocal, localFile,
                                            callback, userData,
                                            [made](const char *path) { NoteMade(made, path); }));
        else
            later.push_back({childRemote, childLocal, itemType});
    }
    AS3_FindClose(handle);
    for (const LaterItem &item : later) {
        if (result != 0)
            break;
        if (connection->abortFlag)
            return 1;
        result = window->Drain();
        if (result == 0)
            result = DownloadEntry(connection, item.remote.c_str(), item.local.c_str(),
                                   item.itemType, callback, userData, made, window);
    }
    return result;
}

// A folder tree: its files several at once through a window of its own,
// given up before the call returns.
int DownloadTree(AS3_Connection *connection, const AS3_WChar *remoteName,
                 const AS3_WChar *localPath, AS3_ProgressCallback callback, intptr_t userData,
                 MadeEntries *made)
{
    RequestWindow window(connection);
    int result = DownloadFolder(connection, remoteName, localPath, callback, userData, made,
                                &window);
    return result != 0 ? result : window.Drain();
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

// Downloads one object beside its target, through the descriptor that made
// the new file, and moves it into place, so that a failure never touches
// what was at the target before.
int DownloadFileReplacing(AS3_Connection *connection, const AS3_WChar *remoteName,
                          const AS3_WChar *localPath, AS3_ProgressCallback callback,
                          intptr_t userData)
{
    g_autofree char *target = WideToLocal(localPath);
    if (!target || !*target)
        return -1;
    g_autofree char *folder = g_path_get_dirname(target);
    g_autofree char *temp = nullptr;
    int fd = CreateExclusiveTempFile(folder, ".AS3Download", &temp);
    if (fd < 0)
        return -1;
    int result = FetchObject(connection, remoteName, localPath, callback, userData,
                             [&](const AS3_Credentials *credentials, const char *key) {
                                 return GetObjectDecryptedInto(credentials, key, fd,
                                                               ReportDownloadChunk, connection);
                             });
    if (result == 0) {
        struct stat old;
        mode_t mode = (lstat(target, &old) == 0 && S_ISREG(old.st_mode))
                          ? (old.st_mode & 07777)
                          : (0666 & ~CurrentUmask());
        if (fchmod(fd, mode) != 0) {
            WipeOpenFile(fd);
            result = -1;
        }
    }
    // The file is closed before it replaces the target: a close that fails
    // (the content did not reach the disk for certain) leaves the target as
    // it was.
    bool closed = close(fd) == 0;
    bool stored = false;
    if (result == 0 && !closed) {
        SetLocalFailure("cannot write", temp, errno);
    } else if (result == 0) {
        stored = rename(temp, target) == 0;
        if (!stored)
            SetLocalFailure("cannot store the downloaded file as", target, errno);
    }
    if (result == 0 && !stored) {
        SecureDeleteLocal(temp);
        return -1;
    }
    if (result != 0)
        unlink(temp);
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
    g_autofree AS3_WChar *mapped = SafeLocalName(last);
    if (!mapped)
        return -1;

    g_autofree char *folder = MakeTempDownloadFolder();
    if (!folder)
        return -1;
    g_autofree AS3_WChar *folderWide = LocalToWide(folder);
    g_autofree AS3_WChar *local =
        (folderWide && *folderWide) ? JoinPath(folderWide, mapped, u'/', 0) : nullptr;
    int result = -1;
    if (local && *local) {
        connection->fileIndex = 0;
        result = DownloadItem(connection, remoteName, local, itemType, callback, userData);
    }
    if (result != 0)
        SecureDeleteLocal(folder);
    else
        *localPath = static_cast<AS3_WChar *>(g_steal_pointer(&local));
    return result;
}

// AS3_DownloadFileTo after its checks: a file replaces what is at localPath;
// a folder is made there, and what the download made is removed again when
// it fails.
int DownloadToPath(AS3_Connection *connection, const AS3_WChar *remoteName,
                   const AS3_WChar *localPath, int itemType, AS3_ProgressCallback callback,
                   intptr_t userData)
{
    connection->fileIndex = 0;
    if (itemType == AS3_ITEM_FILE)
        return DownloadFileReplacing(connection, remoteName, localPath, callback, userData);

    MadeEntries made;
    int result = DownloadTree(connection, remoteName, localPath, callback, userData, &made);
    if (result != 0)
        RemoveMade(made);
    return result;
}

int DownloadEntry(AS3_Connection *connection, const AS3_WChar *remoteName,
                  const AS3_WChar *localPath, int itemType, AS3_ProgressCallback callback,
                  intptr_t userData, MadeEntries *made, RequestWindow *window)
{
    if (itemType == AS3_ITEM_FILE)
        return DownloadObject(connection, remoteName, localPath, callback, userData, made);
    if (itemType == AS3_ITEM_FOLDER && window)
        return DownloadFolder(connection, remoteName, localPath, callback, userData, made,
                              window);
    if (itemType == AS3_ITEM_FOLDER)
        return DownloadTree(connection, remoteName, localPath, callback, userData, made);
    return -1;
}

}  // namespace

int DownloadItem(AS3_Connection *connection, const AS3_WChar *remoteName,
                 const AS3_WChar *localPath, int itemType, AS3_ProgressCallback callback,
                 intptr_t userData)
{
    return DownloadEntry(connection, remoteName, localPath, itemType, callback, userData,
                         nullptr, nullptr);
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
    g_autofree char *path = WideToLocal(localPath);
    return (path && *path) ? DeleteDownloadFolder(path) : 0;
}
