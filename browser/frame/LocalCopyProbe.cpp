/*
 * Answers questions about a local file and the processes around it from stat, file leases and
 * /proc, keeping no state between calls apart from a one-time signal setting. The test for an open
 * file tries a lease first and walks the descriptors of other processes only when the lease fails
 * for a reason other than a conflict. Looking for a running program matches executables and script
 * arguments, then confirms the process through its start time.
 */
#include "LocalCopyProbe.h"

#include <QByteArray>
#include <QFile>
#include <QFileInfo>

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <memory>

namespace {

struct DirCloser {
    void operator()(DIR *dir) const { closedir(dir); }
};
using DirPtr = std::unique_ptr<DIR, DirCloser>;

bool IsNumber(const char *name)
{
    if (!*name)
        return false;
    for (; *name; ++name)
        if (*name < '0' || *name > '9')
            return false;
    return true;
}

// Searches the open descriptors of every other process for the file.
bool ScanOpenDescriptors(dev_t device, ino_t inode)
{
    DirPtr proc(opendir("/proc"));
    if (!proc)
        return false;
    const pid_t self = getpid();
    while (dirent *entry = readdir(proc.get())) {
        // This process is skipped because IsFileOpenElsewhere holds its own descriptor on the file
        // during the scan.
        if (!IsNumber(entry->d_name) || atoi(entry->d_name) == self)
            continue;
        const QByteArray fdDir = QByteArray("/proc/") + entry->d_name + "/fd";
        DirPtr fds(opendir(fdDir.constData()));
        if (!fds)
            continue;
        while (dirent *fd = readdir(fds.get())) {
            if (!IsNumber(fd->d_name))
                continue;
            struct stat st;
            const QByteArray link = fdDir + '/' + fd->d_name;
            // stat follows the descriptor link to the open file itself, so device and inode match
            // even if the file was opened under another name.
            if (stat(link.constData(), &st) == 0 && st.st_dev == device && st.st_ino == inode)
                return true;
        }
    }
    return false;
}

QByteArray ReadSmallFile(const QByteArray &path)
{
    QFile file(QString::fromLocal8Bit(path));
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.read(64 * 1024);
}

} // namespace

LocalFileSignature ReadFileSignature(const QString &path)
{
    LocalFileSignature sig;
    struct stat st;
    // A failed stat leaves the default signature, so two looks at a missing file compare equal.
    if (stat(QFile::encodeName(path).constData(), &st) != 0)
        return sig;
    sig.exists = true;
    sig.device = st.st_dev;
    sig.inode = st.st_ino;
    sig.size = st.st_size;
    sig.modifiedNs = qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    return sig;
}

namespace {

// Another process that opens the file while we hold the lease (between our
// two calls) breaks it, and the kernel tells the holder with SIGIO, whose
// default action ends the program. Nothing here waits for that signal.
void IgnoreLeaseBreakSignal()
{
    // The static initializer runs this once per process; a handler already installed for SIGIO is
    // left in place.
    static const bool ignored = [] {
        struct sigaction now = {};
        if (sigaction(SIGIO, nullptr, &now) == 0 && now.sa_handler == SIG_DFL)
            signal(SIGIO, SIG_IGN);
        return true;
    }();
    (void)ignored;
}

} // namespace

bool IsFileOpenElsewhere(const QString &path)
{
    IgnoreLeaseBreakSignal();
    // O_NONBLOCK keeps the open from waiting on a FIFO or on another holder's lease. O_NOFOLLOW
    // makes a symbolic link fail with ELOOP, which counts as held.
    const int fd = open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return errno != ENOENT;   // there but not ours to look at: count it as held
    bool open = false;
    if (fcntl(fd, F_SETLEASE, F_WRLCK) == 0) {
        // Given back at once: the lease serves only as a test, and keeping it would delay the next
        // program that opens the file.
        fcntl(fd, F_SETLEASE, F_UNLCK);
    } else if (errno == EAGAIN || errno == EBUSY) {
        open = true;
    } else {
        struct stat st;
        // Other errors mean that no lease can be had here, for example on a file of another user.
        // fstat identifies the file actually opened, even if the path has been renamed over since.
        open = fstat(fd, &st) == 0 && ScanOpenDescriptors(st.st_dev, st.st_ino);
    }
    close(fd);
    return open;
}

bool HasOfficeLockFile(const QString &path)
{
    const QFileInfo info(path);
    const QString lock = info.path() + QStringLiteral("/.~lock.") + info.fileName() + QLatin1Char('#');
    struct stat st;
    // lstat also finds a lock that is a symbolic link with no target.
    return lstat(QFile::encodeName(lock).constData(), &st) == 0;
}

quint64 ProcessStartTime(qint64 pid)
{
    if (pid <= 0)
        return 0;
    const QByteArray stat = ReadSmallFile("/proc/" + QByteArray::number(pid) + "/stat");
    // The command name is in brackets and may hold blanks: the fields after
    // the last ')' are state (3), ..., start time (22).
    const int close = stat.lastIndexOf(')');
    if (close < 0)
        return 0;
    // Skipping the bracket and the blank puts field 3 at index 0, so field 22 is at index 19 and
    // at least 20 fields are needed. For "7 (a b) S 1 ..." the list starts with "S".
    const QList<QByteArray> fields = stat.mid(close + 2).split(' ');
    if (fields.size() < 20 || fields[0] == "Z" || fields[0] == "X")
        return 0;
    return fields[19].toULongLong();
}

bool IsProgramRunning(const QString &path)
{
    if (path.isEmpty())
        return false;
    const QByteArray program = QFile::encodeName(path);
    DirPtr proc(opendir("/proc"));
    if (!proc)
        return false;
    while (dirent *entry = readdir(proc.get())) {
        if (!IsNumber(entry->d_name))
            continue;
        const QByteArray base = QByteArray("/proc/") + entry->d_name;
        char exe[4096];
        const ssize_t n = readlink((base + "/exe").constData(), exe, sizeof exe - 1);
        if (n > 0 && QByteArray(exe, int(n)) == program)
            return ProcessStartTime(QByteArray(entry->d_name).toLongLong()) != 0;
        // A script: the interpreter's first arguments name it.
        const QList<QByteArray> args = ReadSmallFile(base + "/cmdline").split('\0');
        // For a script started as "/usr/bin/python3 /usr/bin/tool file", the second argument
        // matches; later ones are ignored, so a program merely given this path further along does
        // not count.
        for (int i = 0; i < args.size() && i < 2; ++i)
            if (args[i] == program)
                return ProcessStartTime(QByteArray(entry->d_name).toLongLong()) != 0;
    }
    return false;
}
