// The file system of `cirrola mount`: each operation the kernel asks for,
// carried out on the storage. All run on the one thread of the FUSE loop,
// one at a time, as a connection requires.
//
// Reading: a file not open for writing is read from the storage through a
// reader of the library (ranged GETs), in windows that grow while the reads
// go on in order. Writing: a file open for writing works on a private local
// copy (mount_copies.h), stored at close and fsync when it was written, only
// while the stored file is still the version it came from.
#pragma once

#include "cirrola.h"
#include "mount_copies.h"
#include "mount_tree.h"

#include <sys/stat.h>
#include <sys/statvfs.h>

#include <ctime>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace cli {

// An entry of a folder as readdir hands it on.
struct DirItem {
    std::string name;
    struct stat st;
};

class MountFs {
public:
    MountFs(AS3_Connection *c, std::string root, CopyFolder &copies)
        : c_(c), tree_(c, root), copies_(copies), started_(time(nullptr))
    {
    }
    // Releases the opens the kernel did not end (a mount stopped while
    // files were open); their copies were stored by StoreAll.
    ~MountFs();
    MountFs(const MountFs &) = delete;
    MountFs &operator=(const MountFs &) = delete;

    // Results are 0 or a negative errno, as FUSE takes them.
    int GetAttr(const char *path, struct stat *st, uint64_t fh);
    int ReadDir(const char *path, std::vector<DirItem> &out);
    int Open(const char *path, int flags, uint64_t *fh);
    int Create(const char *path, uint64_t *fh);
    int Read(uint64_t fh, char *buffer, size_t size, off_t offset);
    int Write(uint64_t fh, const char *buffer, size_t size, off_t offset);
    int Truncate(const char *path, off_t size, uint64_t fh);
    int Flush(uint64_t fh);
    int Release(uint64_t fh);
    int Mkdir(const char *path);
    int Rmdir(const char *path);
    int Unlink(const char *path);
    int Rename(const char *from, const char *to, unsigned int flags);
    int Utimens(const char *path, const struct timespec times[2], uint64_t fh);
    int StatFs(struct statvfs *st);

    // At the end of the mount: stores every copy still written and not
    // stored. Returns the number that could not be stored (each kept).
    int StoreAll();

    // Where messages go: standard error, or the system log once detached.
    static void SetLogToSyslog(bool on);

private:
    struct Handle;
    struct MoveSource;

    uint64_t Keep(std::unique_ptr<Handle> h);
    void FillStat(const Entry &e, const std::string &remote, struct stat *st) const;
    int StatCopy(const Copy &copy, struct stat *st) const;
    int OpenCopy(const std::string &remote, int flags, bool create,
                 std::shared_ptr<Copy> &out);
    int LoadCopy(Copy &copy, bool fetch);
    int Store(Copy &copy);
    int StoreFailed(Copy &copy, const std::string &why, int error);
    void EndCopy(const std::shared_ptr<Copy> &copy);
    int ReadRemote(Handle &h, char *buffer, size_t size, off_t offset);
    int MoveItem(const std::string &from, const std::string &to, Found kind, const Entry &item);
    int MoveStoredItem(const MoveSource &source, const std::string &to);
    void Changed(const std::string &remote);

    AS3_Connection *c_;
    MountTree tree_;
    CopyFolder &copies_;
    time_t started_;
    std::map<std::string, std::shared_ptr<Copy>> open_;  // by remote path
    std::set<Handle *> handles_;                           // every open
    // Times set with utimens, shown while the stored version stays that one.
    struct SetTime {
        std::string etag;
        struct timespec mtime;
    };
    std::map<std::string, SetTime> times_;
    // A folder marker was deleted: the next store makes its folders' markers
    // again.
    bool foldersGone_ = false;
};

// Tells the user what went wrong with a file ("cirrola: mount: ...").
void Tell(const std::string &message);

}  // namespace cli
