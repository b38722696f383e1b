// What the local copy watcher learns from the system about one local copy:
// its identity on disk and whether some application may still write to it.
#pragma once

#include <QString>

#include <sys/types.h>

// Identity and state of a file: a save that writes a new file and renames it
// over the old one changes the inode; a save in place changes the time or
// the size.
struct LocalFileSignature {
    bool exists = false;
    dev_t device = 0;
    ino_t inode = 0;
    qint64 size = 0;
    qint64 modifiedNs = 0;   // modification time, nanoseconds since 1970
    bool operator==(const LocalFileSignature &o) const
    {
        return exists == o.exists && device == o.device && inode == o.inode && size == o.size
               && modifiedNs == o.modifiedNs;
    }
    bool operator!=(const LocalFileSignature &o) const { return !(*this == o); }
};

LocalFileSignature ReadFileSignature(const QString &path);

// True when a process other than this one has the file open: a write lease
// is granted only when nobody else has it open; where leases are not
// available, the open descriptors under /proc are searched.
bool IsFileOpenElsewhere(const QString &path);

// True when an office suite's lock file ".~lock.NAME#" lies beside the file.
bool HasOfficeLockFile(const QString &path);

// The start time of a process (clock ticks since boot), 0 when it is not
// running or has ended (a zombie counts as ended).
quint64 ProcessStartTime(qint64 pid);

// True when a running process executes the program at path (its executable,
// or the script an interpreter runs).
bool IsProgramRunning(const QString &path);
