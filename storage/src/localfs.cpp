// Local file system work of the transfers: the private temporary download
// folder, exclusively created temporary files, and the removal of downloaded
// data, which overwrites every file before it is deleted.
//
// Removal works relative to open folder descriptors and never follows a
// symbolic link: a link met anywhere in the tree is removed as a link, and
// nothing outside the tree that was named is ever opened or changed. It
// holds a bounded number of descriptors however deep the tree is.
#include "internal.h"

#include <openssl/rand.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

const size_t kOverwriteBlock = 1024;
// Names tried for a new download folder before giving up.
const int kFolderAttempts = 100;

// Three passes over the whole length: 0x00, 0xFF, pseudo-random bytes; each
// pass goes to the disk before the next starts. Then the file is emptied.
void OverwriteFile(int fd, int64_t size)
{
    unsigned char block[kOverwriteBlock];
    for (int pass = 0; pass < 3; ++pass) {
        if (lseek(fd, 0, SEEK_SET) != 0)
            break;
        bool ok = true;
        for (int64_t left = size; left > 0 && ok;) {
            size_t n = left < static_cast<int64_t>(kOverwriteBlock)
                           ? static_cast<size_t>(left)
                           : kOverwriteBlock;
            if (pass == 0)
                std::memset(block, 0x00, n);
            else if (pass == 1)
                std::memset(block, 0xFF, n);
            else if (RAND_bytes(block, static_cast<int>(n)) != 1)
                std::memset(block, 0x55, n);
            ok = WriteAllBytes(fd, block, n);
            left -= static_cast<int64_t>(n);
        }
        if (!ok)
            break;
        fdatasync(fd);
    }
    lseek(fd, 0, SEEK_SET);
    if (ftruncate(fd, 0) == 0)
        fdatasync(fd);
}

// Gives this user's own entry name of parentFd the owner permissions bits
// (a file or folder that the application that had it, or the user, made
// read-only or closed), when it is the entry info describes and, for a file,
// has no other name. The change goes through a descriptor of that very
// entry, never a name that could have been replaced meanwhile.
bool GrantOwner(int parentFd, const char *name, const struct stat &info, mode_t bits)
{
    if (info.st_uid != geteuid())
        return false;
    int pathFd = openat(parentFd, name, O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (pathFd < 0)
        return false;
    char self[64];
    snprintf(self, sizeof self, "/proc/self/fd/%d", pathFd);
    struct stat opened;
    bool granted =
        fstat(pathFd, &opened) == 0 && opened.st_dev == info.st_dev &&
        opened.st_ino == info.st_ino &&
        (S_ISDIR(opened.st_mode) || (S_ISREG(opened.st_mode) && opened.st_nlink == 1)) &&
        chmod(self, (opened.st_mode & 07777) | bits) == 0;
    close(pathFd);
    return granted;
}

// openat, and once more after the owner was given bits when it was refused
// for want of permission.
int OpenGranting(int parentFd, const char *name, const struct stat &info, int flags, mode_t bits)
{
    int fd = openat(parentFd, name, flags);
    if (fd < 0 && errno == EACCES && GrantOwner(parentFd, name, info, bits))
        fd = openat(parentFd, name, flags);
    return fd;
}

// Opens the folder name of parentFd without following a link, for the
// removal of its entries; -1 when it cannot be opened or is not the folder
// that info describes.
int OpenSameFolder(int parentFd, const char *name, const struct stat &info)
{
    int fd = OpenGranting(parentFd, name, info, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC, S_IRWXU);
    struct stat opened;
    if (fd >= 0 && (fstat(fd, &opened) != 0 || opened.st_dev != info.st_dev ||
                    opened.st_ino != info.st_ino)) {
        close(fd);
        return -1;   // replaced while we looked: leave it alone
    }
    // A read-only folder of ours is opened up, or its entries could not go.
    if (fd >= 0 && (opened.st_mode & S_IRWXU) != S_IRWXU && opened.st_uid == geteuid())
        fchmod(fd, (opened.st_mode & 07777) | S_IRWXU);
    return fd;
}

// Opens the file name of parentFd for writing, a read-only file of ours
// made writable first.
int OpenForOverwrite(int parentFd, const char *name, const struct stat &info)
{
    return OpenGranting(parentFd, name, info, O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC,
                        S_IWUSR);
}

// Removes a file, link or special entry of the folder open at parentFd;
// a regular file is overwritten first. Non-zero on success.
int SecureDeleteEntry(int parentFd, const char *name, const struct stat &info)
{
    if (S_ISREG(info.st_mode)) {
        int fd = OpenForOverwrite(parentFd, name, info);
        if (fd >= 0) {
            struct stat opened;
            // A file with another name (a hard link) outside what we were
            // given keeps its content: only the name in the tree goes.
            if (fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) &&
                opened.st_dev == info.st_dev && opened.st_ino == info.st_ino &&
                opened.st_nlink == 1)
                OverwriteFile(fd, static_cast<int64_t>(opened.st_size));
            close(fd);
        }
    }
    // Files that could not be opened, symbolic links and special files are
    // unlinked as they are.
    return unlinkat(parentFd, name, 0) == 0;
}

// Removes every entry of the folder open at fd that is not a folder and
// names its first sub-folder in *folder (empty when none is left). -1 on a
// failure, else 0.
int EmptyFilesOf(int fd, std::string *folder, struct stat *folderInfo)
{
    folder->clear();
    int listFd = dup(fd);
    DIR *dir = listFd >= 0 ? fdopendir(listFd) : nullptr;
    if (!dir) {
        if (listFd >= 0)
            close(listFd);
        return -1;
    }
    // The copy shares the position of fd, which an earlier listing of the
    // same folder may have left at its end.
    rewinddir(dir);
    int result = 0;
    while (struct dirent *entry = readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0)
            continue;
        struct stat info;
        if (fstatat(fd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
            result = -1;
            break;
        }
        if (S_ISDIR(info.st_mode)) {
            *folder = entry->d_name;
            *folderInfo = info;
            break;
        }
        if (!SecureDeleteEntry(fd, entry->d_name, info)) {
            result = -1;
            break;
        }
    }
    closedir(dir);
    return result;
}

// One folder on the way down from the folder being removed.
struct Level {
    std::string name;
    dev_t device;
    ino_t inode;
};

// Removes the folder name of parentFd with everything in it, holding at most
// three descriptors of its own at any depth: the walk goes down one folder
// at a time and back up through "..", checked against the folder it left.
int SecureDeleteFolder(int parentFd, const char *name, const struct stat &info)
{
    int current = OpenSameFolder(parentFd, name, info);
    if (current < 0)
        return unlinkat(parentFd, name, AT_REMOVEDIR) == 0;
    std::vector<Level> path = {{name, info.st_dev, info.st_ino}};
    for (;;) {
        std::string folder;
        struct stat folderInfo;
        if (EmptyFilesOf(current, &folder, &folderInfo) != 0)
            break;
        if (!folder.empty()) {
            int child = OpenSameFolder(current, folder.c_str(), folderInfo);
            if (child < 0) {
                // A folder that cannot be opened can still go when empty.
                if (unlinkat(current, folder.c_str(), AT_REMOVEDIR) != 0)
                    break;
                continue;
            }
            close(current);
            current = child;
            path.push_back({folder, folderInfo.st_dev, folderInfo.st_ino});
            continue;
        }
        if (path.size() == 1) {
            close(current);
            return unlinkat(parentFd, name, AT_REMOVEDIR) == 0;
        }
        const Level &outer = path[path.size() - 2];
        int up = openat(current, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        struct stat upInfo;
        if (up < 0 || fstat(up, &upInfo) != 0 || upInfo.st_dev != outer.device ||
            upInfo.st_ino != outer.inode) {
            if (up >= 0)
                close(up);
            break;   // moved while we were inside: leave the rest alone
        }
        close(current);
        current = up;
        if (unlinkat(current, path.back().name.c_str(), AT_REMOVEDIR) != 0)
            break;
        path.pop_back();
    }
    close(current);
    return 0;
}

// Removes the entry name of the folder open at parentFd. Non-zero on success.
int SecureDeleteAt(int parentFd, const char *name)
{
    struct stat info;
    if (fstatat(parentFd, name, &info, AT_SYMLINK_NOFOLLOW) != 0)
        return 0;
    if (S_ISDIR(info.st_mode))
        return SecureDeleteFolder(parentFd, name, info);
    return SecureDeleteEntry(parentFd, name, info);
}

}  // namespace

int SecureDeleteLocal(const char *path)
{
    if (!path || !*path)
        return 0;
    char *copy = g_strdup(path);
    size_t length = std::strlen(copy);
    while (length > 1 && copy[length - 1] == '/')
        copy[--length] = '\0';
    char *slash = std::strrchr(copy, '/');
    const char *parent;
    const char *name;
    if (!slash) {
        parent = ".";
        name = copy;
    } else if (slash == copy) {
        parent = "/";
        name = copy + 1;
        *slash = '\0';
    } else {
        *slash = '\0';
        parent = copy;
        name = slash + 1;
    }
    int result = 0;
    if (*name && std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0) {
        int parentFd = open(parent, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (parentFd >= 0) {
            result = SecureDeleteAt(parentFd, name);
            close(parentFd);
        }
    }
    g_free(copy);
    return result;
}

bool WriteAllBytes(int fd, const void *bytes, size_t length)
{
    const char *next = static_cast<const char *>(bytes);
    while (length > 0) {
        ssize_t written = write(fd, next, length);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            NoteLocalFailure(errno);
            return false;
        }
        next += written;
        length -= static_cast<size_t>(written);
    }
    return true;
}

void WipeOpenFile(int fd)
{
    struct stat info;
    if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode))
        OverwriteFile(fd, static_cast<int64_t>(info.st_size));
}

bool IsDownloadFolderName(const char *name)
{
    // "AS3-" and four unsigned decimal numbers joined by hyphens.
    if (!name || std::strncmp(name, "AS3-", 4) != 0)
        return false;
    const char *p = name + 4;
    for (int number = 0; number < 4; ++number) {
        if (number > 0 && *p++ != '-')
            return false;
        const char *digits = p;
        while (*p >= '0' && *p <= '9')
            ++p;
        if (p == digits || p - digits > 10)
            return false;
    }
    return *p == '\0';
}

int DeleteDownloadFolder(const char *path)
{
    if (!path)
        return 0;
    const char *slash = std::strrchr(path, '/');
    if (!slash || slash == path)
        return 0;
    g_autofree char *folder = g_strndup(path, static_cast<size_t>(slash - path));
    // The folder must lie directly in the temporary folder, under a name
    // that the downloads give their folders.
    char *cut = std::strrchr(folder, '/');
    if (!cut || !IsDownloadFolderName(cut + 1))
        return 0;
    const char *leaf = cut + 1;
    g_autofree char *holder = cut == folder ? g_strdup("/") : g_strndup(folder, cut - folder);
    g_autofree char *temp = g_strdup(g_get_tmp_dir());
    size_t length = std::strlen(temp);
    while (length > 1 && temp[length - 1] == '/')
        temp[--length] = '\0';
    if (std::strcmp(holder, temp) != 0)
        return 0;
    int tempFd = open(temp, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (tempFd < 0)
        return 0;
    struct stat info;
    int result = 0;
    // A folder of this user's own, not a link to somewhere else.
    if (fstatat(tempFd, leaf, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(info.st_mode) &&
        info.st_uid == geteuid())
        result = SecureDeleteAt(tempFd, leaf);
    close(tempFd);
    return result;
}

char *MakeTempDownloadFolder()
{
    const char *temp = g_get_tmp_dir();
    if (!temp || !*temp)
        return nullptr;
    // The last number is drawn from the strong random source: another user
    // of the temporary folder cannot make the names beforehand. A clash is
    // tried again with a new draw.
    for (int attempt = 0; attempt < kFolderAttempts; ++attempt) {
        unsigned int drawn = 0;
        if (RAND_bytes(reinterpret_cast<unsigned char *>(&drawn), sizeof drawn) != 1)
            return nullptr;
        unsigned int ticks = static_cast<unsigned int>(g_get_monotonic_time() / 1000);
        g_autofree char *name =
            g_strdup_printf("AS3-%u-%u-%u-%u", static_cast<unsigned int>(getpid()),
                            static_cast<unsigned int>(gettid()), ticks, drawn);
        char *path = g_build_filename(temp, name, nullptr);
        if (mkdir(path, 0700) == 0) {
            // mkdir honours the umask; the folder is exactly private.
            chmod(path, 0700);
            return path;
        }
        int error = errno;
        g_free(path);
        if (error != EEXIST) {
            SetLocalFailure("cannot make a download folder in", temp, error);
            return nullptr;
        }
    }
    SetFailure("cannot make a download folder in %s: every name tried was taken", temp);
    return nullptr;
}

int CreateExclusiveTempFile(const char *folder, const char *stem, char **path)
{
    *path = nullptr;
    if (!folder || !*folder || !stem)
        return -1;
    g_autofree char *leaf = g_strconcat(stem, ".XXXXXX", nullptr);
    g_autofree char *candidate = g_build_filename(folder, leaf, nullptr);
    int fd = g_mkstemp_full(candidate, O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0)
        *path = static_cast<char *>(g_steal_pointer(&candidate));
    else
        SetLocalFailure("cannot make a file in", folder, errno);
    return fd;
}

char *MakeExclusiveTempFile(const char *folder, const char *stem)
{
    char *path = nullptr;
    int fd = CreateExclusiveTempFile(folder, stem, &path);
    if (fd >= 0)
        close(fd);
    return path;
}
