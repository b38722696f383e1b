// Upload of a local file or folder tree, with the folder markers of the
// parents (once per upload transaction) and removal of deletion markers.
#include "internal.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <set>
#include <string>
#include <vector>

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
    g_autofree AS3_WChar *copy = WideDup(remotePath);
    for (size_t i = length - 1; i >= 1; --i) {
        if (!IsSeparator(copy[i]))
            continue;
        copy[i] = 0;
        if (g_hash_table_contains(connection->folderTable, copy))
            continue;
        int result = CreateFolderMarker(connection, copy);
        if (result != 0)
            return result;
        AS3_WChar *entry = WideDup(copy);
        g_hash_table_replace(connection->folderTable, entry, entry);
    }
    return 0;
}

// True when the local file opens for reading; its markers and its object
// are stored only then, so that a file that cannot be read leaves no empty
// folder behind.
bool OpensForReading(const char *localFile)
{
    int fd = open(localFile, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        NoteLocalFailure(errno);
        return false;
    }
    close(fd);
    return true;
}

int UploadFileSteps(AS3_Connection *connection, const AS3_WChar *remotePath,
                    const AS3_WChar *localPath, AS3_ProgressCallback callback,
                    intptr_t userData)
{
    g_autofree char *localFile = WideToLocal(localPath);
    if (!localFile || !*localFile || !OpensForReading(localFile))
        return -1;
    if (IsSeparator(remotePath[0])) {
        int result = MakeParentMarkers(connection, remotePath);
        if (result != 0)
            return result;
        g_autofree AS3_WChar *marker = JoinPath(u"del:", remotePath, u'/', 0);
        if (marker)
            DeleteItem(connection, marker, AS3_ITEM_FILE, 0, nullptr, 0);
    }

    g_autofree char *key = WideToUtf8(remotePath);
    if (!key || !*key)
        return -1;
    StartObjectProgress(connection, callback, remotePath, localPath, userData);

    AS3_Credentials credentials;
    GetCredentials(connection, &credentials);
    std::unique_ptr<AS3_Response, ResponseDeleter> response(
        PutObjectEncrypted(&credentials, key, localFile, ReportUploadChunk, connection));
    ++connection->fileIndex;
    return (response && !response->error) ? 0 : -1;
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
                 intptr_t userData, const FolderChain *outer, RequestWindow *window);

// One entry of a local folder: its local name and the remote name it gets.
struct FolderEntry {
    std::u16string local;
    std::u16string remote;
};

// Reads every entry of a local folder with its remote name. -1 when the
// folder cannot be read or a remote name would be refused by a download or
// given twice (a:b and a%3Ab): then nothing of the folder is sent.
int ReadFolderEntries(const char *folder, std::vector<FolderEntry> *entries)
{
    DIR *dir = opendir(folder);
    if (!dir) {
        SetLocalFailure("cannot read the folder", folder, errno);
        return -1;
    }
    std::set<std::u16string> remoteNames;
    int result = 0;
    for (;;) {
        errno = 0;
        struct dirent *entry = readdir(dir);
        if (!entry) {
            if (errno != 0)
                result = -1;
            break;
        }
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0)
            continue;
        g_autofree AS3_WChar *name = LocalToWide(entry->d_name);
        g_autofree AS3_WChar *remoteName = (name && *name) ? AS3_LocalToRemote(name) : nullptr;
        if (!IsEntryName(remoteName) || !remoteNames.insert(remoteName).second) {
            result = -1;
            break;
        }
        entries->push_back({name, remoteName});
    }
    closedir(dir);
    return result;
}

// Below this size a file of a folder is sent through the request window,
// several at once; a larger one alone, with its progress as it goes.
bool FitsWindow(const struct stat &info)
{
    return S_ISREG(info.st_mode) && static_cast<int64_t>(info.st_size) <= g_rangeBytes;
}

// Sends the small files of a folder several at once: their parents' markers
// (made once, as for the first of them), then their deletion markers
// removed (the removal never fails the upload), then their contents.
int UploadSmallFiles(AS3_Connection *connection, const std::vector<FolderEntry> &files,
                     const std::vector<std::u16string> &remotes, AS3_ProgressCallback callback,
                     intptr_t userData, RequestWindow *window)
{
    if (files.empty())
        return 0;
    int result = MakeParentMarkers(connection, remotes.front().c_str());
    if (result != 0)
        return result;
    std::vector<std::string> markers;
    for (const std::u16string &remote : remotes) {
        g_autofree AS3_WChar *marker = JoinPath(u"del:", remote.c_str(), u'/', 0);
        g_autofree char *key = marker ? WideToUtf8(marker) : nullptr;
        if (key && *key)
            markers.push_back(key);
    }
    DeleteKeys(connection, markers);
    connection->fileIndex += static_cast<int>(markers.size());
    if (connection->abortFlag)
        return 1;
    for (size_t i = 0; i < files.size(); ++i) {
        g_autofree char *localFile = WideToLocal(files[i].local.c_str());
        if (!localFile || !*localFile)
            return -1;
        result = window->Add(MakePutJob(connection, remotes[i].c_str(), files[i].local.c_str(),
                                        localFile, callback, userData));
        if (result != 0)
            return result;
    }
    return 0;
}

int UploadFolderSteps(AS3_Connection *connection, const AS3_WChar *remotePath,
                      const AS3_WChar *localPath, AS3_ProgressCallback callback,
                      intptr_t userData, const FolderChain *chain, RequestWindow *window)
{
    // The folder's report and marker come after what was sent before.
    int result = window->Drain();
    if (result != 0)
        return result;
    if (callback && callback(connection, remotePath, localPath, 0, 0, connection->fileIndex,
                             userData) == 0)
        return 1;
    g_autofree char *folder = WideToLocal(localPath);
    std::vector<FolderEntry> entries;
    if (!folder || !*folder || ReadFolderEntries(folder, &entries) != 0)
        return -1;
    ++connection->fileIndex;

    // Small files first, several at once; then folders and large files, one
    // after the other, in the order of the listing.
    std::vector<FolderEntry> small, rest;
    std::vector<std::u16string> smallRemotes, restRemotes;
    for (const FolderEntry &entry : entries) {
        g_autofree AS3_WChar *childRemote =
            JoinPath(remotePath, entry.remote.c_str(), u'/', 0);
        g_autofree AS3_WChar *childLocal = JoinPath(localPath, entry.local.c_str(), u'/', 0);
        g_autofree char *childName = childLocal ? WideToLocal(childLocal) : nullptr;
        if (!childRemote || !*childRemote || !childLocal || !*childLocal || !childName)
            return -1;
        struct stat info;
        bool fits = stat(childName, &info) == 0 && FitsWindow(info);
        (fits ? small : rest).push_back({childLocal, entry.remote});
        (fits ? smallRemotes : restRemotes).push_back(childRemote);
    }
    result = UploadSmallFiles(connection, small, smallRemotes, callback, userData, window);
    for (size_t i = 0; result == 0 && i < rest.size(); ++i) {
        if (connection->abortFlag)
            return 1;
        result = window->Drain();
        if (result == 0)
            result = UploadWithin(connection, restRemotes[i].c_str(), rest[i].local.c_str(),
                                  callback, userData, chain, window);
    }
    if (result == 0)
        result = window->Drain();
    if (result != 0)
        return result;
    // The marker comes last, and only where no file stored below made it: an
    // upload that fails before it stores a file leaves no empty folder.
    if (g_hash_table_contains(connection->folderTable, remotePath))
        return 0;
    return CreateFolderMarker(connection, remotePath);
}

// Uploads a local file or folder. outer is null for the top-level item;
// inside a folder an entry that is neither a file nor a folder (a pipe, a
// socket, a device, a dangling link) is passed over, while at the top it
// fails the upload before anything is sent.
int UploadWithin(AS3_Connection *connection, const AS3_WChar *remotePath,
                 const AS3_WChar *localPath, AS3_ProgressCallback callback,
                 intptr_t userData, const FolderChain *outer, RequestWindow *window)
{
    g_autofree char *localName = WideToLocal(localPath);
    struct stat info;
    if (!localName || !*localName)
        return -1;
    if (stat(localName, &info) != 0) {
        // Inside a folder, a link that leads nowhere (an editor's lock file)
        // is passed over like the other entries that are not files.
        struct stat link;
        int error = errno;
        bool dangling = outer != nullptr && lstat(localName, &link) == 0 && S_ISLNK(link.st_mode);
        if (!dangling)
            SetLocalFailure("cannot read", localName, error);
        return dangling ? 0 : -1;
    }
    if (S_ISDIR(info.st_mode)) {
        // A folder reached again through a link is already being stored
        // further up: it is passed over.
        if (InsideChain(outer, info))
            return 0;
        FolderChain chain = {info.st_dev, info.st_ino, outer};
        return UploadFolderSteps(connection, remotePath, localPath, callback, userData,
                                 &chain, window);
    }
    if (!S_ISREG(info.st_mode))
        return outer != nullptr ? 0 : -1;
    return UploadFileSteps(connection, remotePath, localPath, callback, userData);
}

}  // namespace

int UploadItem(AS3_Connection *connection, const AS3_WChar *remotePath,
               const AS3_WChar *localPath, AS3_ProgressCallback callback, intptr_t userData)
{
    RequestWindow window(connection);
    int result = UploadWithin(connection, remotePath, localPath, callback, userData, nullptr,
                              &window);
    return result != 0 ? result : window.Drain();
}

extern "C" AS3_API int AS3_UploadFile(AS3_Connection *connection, const AS3_WChar *remotePath,
                                      const AS3_WChar *localPath,
                                      AS3_ProgressCallback callback, intptr_t userData)
{
    if (!connection || !remotePath || !localPath)
        return -1;
    CallScope scope(connection);
    g_autofree AS3_WChar *path = SlashedPath(remotePath);
    return scope.Result(UploadItem(connection, path, localPath, callback, userData));
}
