#include "LocalFiles.h"

#include "StorageLibrary.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>

#include <cerrno>
#include <cstring>
#include <ctime>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

unsigned ThreadId()
{
    return static_cast<unsigned>(syscall(SYS_gettid));
}

unsigned TickCount()
{
    timespec now = {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    unsigned long long ms = static_cast<unsigned long long>(now.tv_sec) * 1000ULL
                            + static_cast<unsigned long long>(now.tv_nsec) / 1000000ULL;
    return static_cast<unsigned>(ms);
}

// Overwrites an open regular file three times (0x00, 0xFF, random bytes) in
// blocks of 1024 bytes and empties it.
bool OverwriteFile(int fd, off_t size)
{
    unsigned char block[1024];
    for (int pass = 0; pass < 3; ++pass) {
        if (lseek(fd, 0, SEEK_SET) != 0)
            return false;
        off_t left = size;
        while (left > 0) {
            size_t n = left < static_cast<off_t>(sizeof block) ? static_cast<size_t>(left)
                                                              : sizeof block;
            if (pass == 0)
                std::memset(block, 0x00, n);
            else if (pass == 1)
                std::memset(block, 0xFF, n);
            else
                QRandomGenerator::global()->fillRange(reinterpret_cast<quint32 *>(block),
                                                      sizeof block / sizeof(quint32));
            ssize_t written = write(fd, block, n);
            if (written <= 0)
                return false;
            left -= written;
        }
        if (fsync(fd) != 0 && errno != EINVAL)
            return false;
    }
    return ftruncate(fd, 0) == 0;
}

// Opens the entry name of dirFd (stat st) with flags. An entry of ours that
// the user or an application made read-only or closed gets the owner's bits
// back first, through a descriptor of that very entry: its content must
// still be overwritten, and a folder's entries must still go.
int OpenOwnEntry(int dirFd, const char *name, int flags, const struct stat &st, mode_t bits)
{
    if ((st.st_mode & bits) != bits && st.st_uid == geteuid()) {
        const int pathFd = openat(dirFd, name, O_PATH | O_NOFOLLOW | O_CLOEXEC);
        struct stat opened;
        if (pathFd >= 0 && fstat(pathFd, &opened) == 0 && opened.st_dev == st.st_dev
            && opened.st_ino == st.st_ino) {
            const QByteArray self = "/proc/self/fd/" + QByteArray::number(pathFd);
            chmod(self.constData(), (opened.st_mode & 07777) | bits);
        }
        if (pathFd >= 0)
            close(pathFd);
    }
    return openat(dirFd, name, flags);
}

// Removes the entry name inside the folder dirFd. Every step works relative
// to an open folder and with O_NOFOLLOW, so a symbolic link (also one that
// replaces an entry during the walk) is never followed.
bool RemoveEntry(int dirFd, const char *name)
{
    struct stat st;
    if (fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
        return false;

    if (S_ISDIR(st.st_mode)) {
        int fd = OpenOwnEntry(dirFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC, st, S_IRWXU);
        if (fd < 0)
            return false;
        DIR *dir = fdopendir(fd);
        if (!dir) {
            close(fd);
            return false;
        }
        bool ok = true;
        while (dirent *entry = readdir(dir)) {
            if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0)
                continue;
            if (!RemoveEntry(dirfd(dir), entry->d_name)) {
                ok = false;
                break;
            }
        }
        closedir(dir);
        return ok && unlinkat(dirFd, name, AT_REMOVEDIR) == 0;
    }

    // Only a regular file with no other hard link is overwritten: the data
    // of a link's target or of another name of the same file is not ours.
    if (S_ISREG(st.st_mode) && st.st_nlink == 1) {
        int fd = OpenOwnEntry(dirFd, name, O_WRONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, st, S_IWUSR);
        if (fd < 0)
            return false;
        struct stat opened;
        bool ok = fstat(fd, &opened) == 0 && opened.st_dev == st.st_dev
                  && opened.st_ino == st.st_ino && OverwriteFile(fd, opened.st_size);
        close(fd);
        if (!ok)
            return false;
    }
    return unlinkat(dirFd, name, 0) == 0;
}

// The folders a count is inside of, innermost first.
struct FolderChain {
    dev_t device;
    ino_t inode;
    const FolderChain *outer;
};

bool InsideChain(const FolderChain *chain, const struct stat &st)
{
    for (; chain; chain = chain->outer)
        if (chain->device == st.st_dev && chain->inode == st.st_ino)
            return true;
    return false;
}

// Counts as the upload walks: symbolic links are followed, a folder reached
// again through a link from inside itself is passed over, and an entry that
// cannot be read is not stored, so it is not counted.
int CountItems(const QByteArray &path, bool countFolders, const FolderChain *outer, quint64 *bytes = nullptr)
{
    struct stat st;
    if (stat(path.constData(), &st) != 0)
        return 0;
    if (!S_ISDIR(st.st_mode)) {
        if (bytes && S_ISREG(st.st_mode))
            *bytes += static_cast<quint64>(st.st_size);
        return 1;
    }
    if (InsideChain(outer, st))
        return 0;
    const FolderChain chain = {st.st_dev, st.st_ino, outer};
    int count = countFolders ? 1 : 0;
    DIR *dir = opendir(path.constData());
    if (!dir)
        return count;
    QByteArray prefix = path;
    if (!prefix.isEmpty() && !prefix.endsWith('/'))
        prefix += '/';
    while (dirent *entry = readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0)
            continue;
        count += CountItems(prefix + entry->d_name, countFolders, &chain, bytes);
    }
    closedir(dir);
    return count;
}

} // namespace

QString MakeTempFolder()
{
    QString base = QDir::tempPath();
    if (base.isEmpty())
        return QString();
    if (!base.endsWith(QLatin1Char('/')))
        base += QLatin1Char('/');
    for (int attempt = 0; attempt < 10; ++attempt) {
        QString path = base + QStringLiteral("AS3BROWSER-%1-%2-%3-%4")
                                  .arg(static_cast<unsigned>(getpid()))
                                  .arg(ThreadId())
                                  .arg(TickCount())
                                  .arg(QRandomGenerator::global()->generate());
        if (mkdir(QFile::encodeName(path).constData(), 0700) == 0)
            return path;
    }
    return QString();
}

bool DeleteLocalTree(const QString &path)
{
    QByteArray encoded = QFile::encodeName(path);
    while (encoded.size() > 1 && encoded.endsWith('/'))
        encoded.chop(1);
    if (encoded.isEmpty())
        return false;
    int slash = encoded.lastIndexOf('/');
    QByteArray parent = slash < 0 ? QByteArray(".") : (slash == 0 ? QByteArray("/") : encoded.left(slash));
    QByteArray name = slash < 0 ? encoded : encoded.mid(slash + 1);
    if (name.isEmpty() || name == "." || name == "..")
        return false;
    int parentFd = open(parent.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (parentFd < 0)
        return false;
    bool ok = RemoveEntry(parentFd, name.constData());
    close(parentFd);
    return ok;
}

int CountLocalItems(const QString &path, bool countFolders)
{
    return CountItems(QFile::encodeName(path), countFolders, nullptr);
}

quint64 LocalTreeBytes(const QString &path)
{
    quint64 bytes = 0;
    CountItems(QFile::encodeName(path), false, nullptr, &bytes);
    return bytes;
}

bool LocalPathExists(const QString &path)
{
    struct stat st;
    return lstat(QFile::encodeName(path).constData(), &st) == 0;
}

namespace {
bool IsOwnFolderWithMode(const QString &path, mode_t &mode)
{
    struct stat st;
    if (lstat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid())
        return false;
    mode = st.st_mode;
    return true;
}
} // namespace

bool IsOwnFolder(const QString &path)
{
    mode_t mode;
    return IsOwnFolderWithMode(path, mode);
}

bool IsPrivateFolder(const QString &path)
{
    mode_t mode;
    return IsOwnFolderWithMode(path, mode) && (mode & (S_IRWXG | S_IRWXO)) == 0;
}

bool IsOwnRegularFile(const QString &path)
{
    struct stat st;
    return lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISREG(st.st_mode)
           && st.st_uid == geteuid();
}

QString FileExtension(const QString &name)
{
    const int slash = name.lastIndexOf(QLatin1Char('/'));
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot < 0 || dot < slash)
        return QString();
    return name.mid(dot);
}

namespace {

// One name through one of the library's name mappings.
QString MapName(AS3_WChar *(*map)(const AS3_WChar *), const QString &name)
{
    AS3_WChar *mapped = map(ToLibraryText(name));
    if (!mapped)
        return QString();
    QString text = FromLibraryText(mapped);
    Storage().Free(mapped);
    return text;
}

} // namespace

QString LocalNameToRemote(const QString &localName)
{
    return MapName(Storage().LocalToRemote, localName);
}

QString RemoteNameToLocal(const QString &remoteName)
{
    return MapName(Storage().RemoteToLocal, remoteName);
}
