/*
 * Carries out the file operations of a mount on remote storage. Lookups go through tree_, a file
 * opened just for reading is fetched in windows through a reader, and a file opened for writing
 * gets a local copy that all its opens share through open_. Writes change that copy and mark it
 * dirty; Flush, Release, Truncate by name and StoreAll upload it through Store, which first checks
 * that the stored version is still the expected one. Methods with a result code return a negative
 * errno on failure. The maps are changed without a lock, so calls must not overlap.
 */
#include "mount_fs.h"

#include "lib_strings.h"
#include "local_files.h"
#include "text.h"

#include <fcntl.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace cli {

namespace {

constexpr mode_t kFileMode = S_IFREG | 0600;
constexpr mode_t kFolderMode = S_IFDIR | 0700;
// A read window starts at this size and doubles while reads come in order.
constexpr size_t kFirstWindow = 256 * 1024;
// Doubling from 256 KiB reaches this limit after seven steps, which bounds the memory of one open.
constexpr size_t kLargestWindow = 32 * 1024 * 1024;
constexpr uint64_t kFileTimeUnitsPerSecond = 10000000;
constexpr uint64_t kFileTimeToUnix = 11644473600ULL;   // seconds from 1601 to 1970
constexpr blksize_t kBlockSize = 128 * 1024;

// Set through SetLogToSyslog; it serves the whole process, not one MountFs.
bool g_syslog = false;

}  // namespace

// The message goes through %s in both branches, so a percent sign in a file name is not read as a
// conversion.
void Tell(const std::string &message)
{
    if (g_syslog)
        syslog(LOG_WARNING, "%s", message.c_str());
    else
        fprintf(stderr, "cirrola: mount: %s\n", Printable(message).c_str());
}

void MountFs::SetLogToSyslog(bool on)
{
    g_syslog = on;
}

// One open of a file: its shared copy when open for writing (or when another
// open has one), else a reader of the stored file with its window.
struct MountFs::Handle {
    // When this is set, the fields below stay unused: Read and Write go to the copy's descriptor.
    std::shared_ptr<Copy> copy;
    std::string remote;
    AS3_FileReader *reader = nullptr;
    uint64_t size = 0;
    std::vector<char> window;
    uint64_t windowStart = 0;
    size_t windowLength = 0;
    // The size of the last window asked for; ReadRemote doubles it or sets it back.
    size_t nextWindow = kFirstWindow;
    ~Handle() { AS3_CloseFileReader(reader); }
};

// Frees the handles the kernel has not released and closes the copies still open. Nothing is
// stored here, so StoreAll has to run before if written content is to reach the storage.
MountFs::~MountFs()
{
    for (Handle *h : handles_)
        delete h;
    for (const auto &open : open_)
        close(open.second->fd);
}

// Hands an open to the kernel.
uint64_t MountFs::Keep(std::unique_ptr<Handle> h)
{
    // The set remembers the handle for the destructor until Release takes it out. The number
    // returned is the pointer itself, which the other methods cast back; 0 stands for no handle.
    handles_.insert(h.get());
    return reinterpret_cast<uint64_t>(h.release());
}

void MountFs::FillStat(const Entry &e, const std::string &remote, struct stat *st) const
{
    *st = {};
    st->st_uid = getuid();
    st->st_gid = getgid();
    st->st_blksize = kBlockSize;
    // The default for folders and for files whose time is missing or before 1970.
    st->st_mtim.tv_sec = started_;
    if (e.folder) {
        st->st_mode = kFolderMode;
        st->st_nlink = 2;
    } else {
        st->st_mode = kFileMode;
        st->st_nlink = 1;
        st->st_size = static_cast<off_t>(e.size);
        // st_blocks counts units of 512 bytes, rounded up: 1000 bytes give 1511 / 512 = 2.
        st->st_blocks = static_cast<blkcnt_t>((e.size + 511) / 512);
        // Times count 100 ns units from 1601. 116444736010000000 is 11644473601 s, less
        // 11644473600 gives 1, one second into 1970. Smaller values would wrap in the unsigned
        // subtraction, hence the test.
        if (e.modified >= kFileTimeToUnix * kFileTimeUnitsPerSecond)
            st->st_mtim.tv_sec =
                static_cast<time_t>(e.modified / kFileTimeUnitsPerSecond - kFileTimeToUnix);
    }
    // A time set by Utimens holds for the version it was set on; once the etag differs, the stored
    // time shows again.
    auto set = times_.find(remote);
    if (set != times_.end() && set->second.etag == e.etag)
        st->st_mtim = set->second.mtime;
    st->st_atim = st->st_ctim = st->st_mtim;
}

int MountFs::StatCopy(const Copy &copy, struct stat *st) const
{
    struct stat local;
    if (fstat(copy.fd, &local) != 0)
        return -EIO;
    // Only the size is taken from the copy at first; its own time then replaces whatever FillStat
    // chose.
    Entry e;
    e.size = static_cast<uint64_t>(local.st_size);
    FillStat(e, copy.remote, st);
    st->st_atim = st->st_ctim = st->st_mtim = local.st_mtim;
    return 0;
}

// An open copy comes before the stored file, so that size and time show what was written and is
// not stored yet. The handle is asked first because an unlinked copy is no longer in open_ and can
// be reached just through it.
int MountFs::GetAttr(const char *path, struct stat *st, uint64_t fh)
{
    Handle *h = reinterpret_cast<Handle *>(fh);
    if (h != nullptr && h->copy)
        return StatCopy(*h->copy, st);
    std::string remote = tree_.Remote(path);
    auto open = open_.find(remote);
    if (open != open_.end())
        return StatCopy(*open->second, st);
    Entry e;
    switch (tree_.Look(remote, &e)) {
    case Found::Failed:
        return -EIO;
    case Found::Missing:
        return -ENOENT;
    case Found::Folder:
        e.folder = true;
        break;
    case Found::File:
        break;
    }
    FillStat(e, remote, st);
    return 0;
}

int MountFs::ReadDir(const char *path, std::vector<DirItem> &out)
{
    std::string folder = tree_.Remote(path);
    const std::map<std::string, Entry> *entries = tree_.Entries(folder);
    if (entries == nullptr)
        return -EIO;
    // An empty listing may also mean that there is no such folder, so this case alone needs a
    // second look.
    if (entries->empty() && tree_.Look(folder) != Found::Folder)
        return -ENOENT;
    for (const auto &item : *entries) {
        DirItem d;
        d.name = item.first;
        // The map's key is the local name shown to the user; the remote path is built from the
        // entry's own name, which can differ.
        std::string remote = RemoteJoin(folder, item.second.name);
        auto open = open_.find(remote);
        if (open == open_.end() || StatCopy(*open->second, &d.st) != 0)
            FillStat(item.second, remote, &d.st);
        out.push_back(d);
    }
    // Files made through the mount that are not stored yet.
    for (const auto &open : open_)
        if (!open.second->unlinked && RemoteParent(open.first) == folder &&
            entries->count(LocalName(RemoteBaseName(open.first))) == 0) {
            DirItem d;
            d.name = LocalName(RemoteBaseName(open.first));
            if (!d.name.empty() && StatCopy(*open.second, &d.st) == 0)
                out.push_back(d);
        }
    return 0;
}

int MountFs::Open(const char *path, int flags, uint64_t *fh)
{
    std::string remote = tree_.Remote(path);
    std::unique_ptr<Handle> h(new Handle);
    // O_TRUNC changes the file even with O_RDONLY, so it needs a copy as well.
    bool writing = (flags & O_ACCMODE) != O_RDONLY || (flags & O_TRUNC) != 0;
    // A reader joins a copy that is already open and so sees writes that have not been stored.
    if (writing || open_.count(remote) != 0) {
        int rc = OpenCopy(remote, flags, false, h->copy);
        if (rc != 0)
            return rc;
        *fh = Keep(std::move(h));
        return 0;
    }
    Entry e;
    Found found = tree_.Look(remote, &e);
    if (found != Found::File)
        return found == Found::Failed ? -EIO : found == Found::Folder ? -EISDIR : -ENOENT;
    // The etag of the version just looked up goes to the reader, and the size below comes from the
    // same entry, so both describe one version.
    std::u16string wr = Wide(remote), we = Wide(e.etag);
    h->reader = AS3_OpenFileReader(c_, wr.c_str(), we.c_str());
    if (h->reader == nullptr)
        return -EIO;
    h->size = e.size;
    h->remote = remote;
    *fh = Keep(std::move(h));
    return 0;
}

int MountFs::Create(const char *path, uint64_t *fh)
{
    std::unique_ptr<Handle> h(new Handle);
    // With create set, a missing file is accepted and gets an empty copy; one that exists is
    // opened with its content.
    int rc = OpenCopy(tree_.Remote(path), O_RDWR | O_CREAT, true, h->copy);
    if (rc == 0)
        *fh = Keep(std::move(h));
    return rc;
}

// The copy of a file opened for writing: the one already open, or a new one
// (the stored file fetched into it unless it is emptied).
int MountFs::OpenCopy(const std::string &remote, int flags, bool create,
                      std::shared_ptr<Copy> &out)
{
    auto open = open_.find(remote);
    if (open != open_.end()) {
        out = open->second;
        if ((flags & O_TRUNC) != 0) {
            if (ftruncate(out->fd, 0) != 0)
                return -EIO;
            out->dirty = true;
        }
        // Counted after the truncation, so a failed open leaves the count as it was. EndCopy takes
        // it back.
        ++out->opens;
        return 0;
    }
    // The name must survive the way to its local form and back. A stored a%3Ab would come back as
    // a:b, and writing it would reach another file.
    if (remote == "/" || RemoteName(LocalName(RemoteBaseName(remote))) != RemoteBaseName(remote))
        return -EINVAL;
    // The version now stored; a file to be made is looked up again when it
    // is stored.
    if (!create)
        tree_.Drop(RemoteParent(remote));
    Entry e;
    Found found = tree_.Look(remote, &e);
    if (found == Found::Failed)
        return -EIO;
    if (found == Found::Folder)
        return -EISDIR;
    if (found == Found::Missing && !create)
        return -ENOENT;
    // A file is not made in a folder that does not exist; the parent must be there before a copy
    // is set up.
    if (tree_.Look(RemoteParent(remote)) != Found::Folder)
        return -ENOENT;
    auto copy = std::make_shared<Copy>();
    copy->remote = remote;
    // Store compares with this etag later; an empty one means that the file must still be missing
    // then.
    copy->etag = found == Found::File ? e.etag : "";
    // A new file is stored at its first close even when nothing is written.
    copy->dirty = found == Found::Missing || (flags & O_TRUNC) != 0;
    // Nothing is downloaded for a new, emptied or zero-byte file, since the empty private file is
    // already right.
    int rc = LoadCopy(*copy, found == Found::File && (flags & O_TRUNC) == 0 && e.size > 0);
    if (rc != 0)
        return rc;
    copy->opens = 1;
    // Entered once the copy is complete, so a failed load leaves no half-made entry for a later
    // open to join.
    open_[remote] = copy;
    out = copy;
    return 0;
}

// Makes the private file of a copy, with the stored content when fetch is
// set.
int MountFs::LoadCopy(Copy &copy, bool fetch)
{
    copy.local = copies_.NewFile();
    if (copy.local.empty()) {
        Tell("cannot make a private copy in " + copies_.work() + " for " + copy.remote);
        return -EIO;
    }
    if (fetch) {
        std::u16string wr = Wide(copy.remote), wl = Wide(copy.local);
        if (AS3_DownloadFileTo(c_, wr.c_str(), wl.c_str(), AS3_ITEM_FILE, nullptr, 0) != 0) {
            RemoveLocalTree(copy.local);
            return -EIO;
        }
    }
    // Opened after the download, so that the descriptor refers to the file that is at the path by
    // then. Both failure paths remove the private file again.
    copy.fd = open(copy.local.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    if (copy.fd < 0) {
        RemoveLocalTree(copy.local);
        return -EIO;
    }
    return 0;
}

int MountFs::Read(uint64_t fh, char *buffer, size_t size, off_t offset)
{
    Handle *h = reinterpret_cast<Handle *>(fh);
    if (h->copy) {
        ssize_t n = pread(h->copy->fd, buffer, size, offset);
        return n < 0 ? -EIO : static_cast<int>(n);
    }
    return ReadRemote(*h, buffer, size, offset);
}

// A read of the stored file, from the handle's window. A read outside it
// fetches a new window at its offset: twice as large as the last when the
// read comes right after it, else the smallest.
int MountFs::ReadRemote(Handle &h, char *buffer, size_t size, off_t offset)
{
    uint64_t at = static_cast<uint64_t>(offset);
    // At or past the end a read gives 0 bytes, which also keeps h.size - at below from wrapping.
    if (at >= h.size)
        return 0;
    uint64_t windowEnd = h.windowStart + h.windowLength;
    // With reads of 128 KiB from 0, the first fetches 256 KiB and the second is served from it.
    // The third, at 256 KiB, starts where the window ends and fetches 512 KiB. A jump elsewhere
    // goes back to 256 KiB.
    if (at < h.windowStart || at + size > windowEnd) {
        bool inOrder = h.windowLength > 0 && at >= h.windowStart && at <= windowEnd;
        h.nextWindow = inOrder ? std::min(h.nextWindow * 2, kLargestWindow) : kFirstWindow;
        // A request larger than the window is still fetched whole. The end of the file then cuts
        // it: 4096 bytes at 600 of a 1000-byte file become 400.
        size_t length = std::max(h.nextWindow, size);
        if (at + length > h.size)
            length = static_cast<size_t>(h.size - at);
        h.window.resize(length);
        // Emptied before the call, so that after a failed read the next one does not take the
        // overwritten buffer for valid data.
        h.windowLength = 0;
        int64_t got = AS3_ReadFile(h.reader, at, h.window.data(), length);
        if (got < 0) {
            Tell("reading " + h.remote + " failed: the storage could not be reached, or the "
                 "file changed since it was opened");
            return -EIO;
        }
        h.windowStart = at;
        h.windowLength = static_cast<size_t>(got);
    }
    size_t from = static_cast<size_t>(at - h.windowStart);
    // A fetch may bring fewer bytes than asked for; just those that arrived are copied and
    // counted.
    size_t n = std::min(size, h.windowLength - from);
    memcpy(buffer, h.window.data() + from, n);
    return static_cast<int>(n);
}

int MountFs::Write(uint64_t fh, const char *buffer, size_t size, off_t offset)
{
    Handle *h = reinterpret_cast<Handle *>(fh);
    if (!h->copy)
        return -EBADF;
    size_t done = 0;
    // pwrite may take a part of the data, so the loop goes on at the offset after it. On an error
    // the part already written stays in the copy, but this call does not mark it dirty.
    while (done < size) {
        ssize_t n = pwrite(h->copy->fd, buffer + done, size - done,
                           offset + static_cast<off_t>(done));
        if (n < 0)
            return -errno;
        done += static_cast<size_t>(n);
    }
    h->copy->dirty = true;
    return static_cast<int>(size);
}

int MountFs::Truncate(const char *path, off_t size, uint64_t fh)
{
    Handle *h = reinterpret_cast<Handle *>(fh);
    std::shared_ptr<Copy> copy;
    if (h != nullptr && h->copy) {
        copy = h->copy;
    } else {
        // For size 0 the O_TRUNC spares the download of content that would be dropped at once.
        // Another size needs the stored bytes first.
        int rc = OpenCopy(tree_.Remote(path), size == 0 ? O_RDWR | O_TRUNC : O_RDWR, false,
                          copy);
        if (rc != 0)
            return rc;
    }
    int rc = ftruncate(copy->fd, size) == 0 ? 0 : -errno;
    if (rc == 0)
        copy->dirty = true;
    if (h == nullptr || !h->copy) {
        // Truncated by name: stored at once.
        int stored = Store(*copy);
        // Gives back the open that OpenCopy counted above. A failed truncation is reported ahead
        // of the result of the store.
        EndCopy(copy);
        rc = rc != 0 ? rc : stored;
    }
    return rc;
}

int MountFs::Flush(uint64_t fh)
{
    // The result of the store goes back to the caller here, whereas Release drops it. A failed
    // store leaves the copy dirty, so a later Flush or Release tries again.
    Handle *h = reinterpret_cast<Handle *>(fh);
    return h->copy ? Store(*h->copy) : 0;
}

int MountFs::Release(uint64_t fh)
{
    // Takes ownership back from the kernel, so the handle is freed on return; it must leave
    // handles_ too, or the destructor would delete it a second time.
    std::unique_ptr<Handle> h(reinterpret_cast<Handle *>(fh));
    handles_.erase(h.get());
    if (h->copy) {
        Store(*h->copy);
        EndCopy(h->copy);
    }
    return 0;
}

// One open of a copy ends; the last one removes the copy, overwritten first,
// unless its content could not be stored: then it stays in the kept folder.
void MountFs::EndCopy(const std::shared_ptr<Copy> &copy)
{
    if (--copy->opens > 0)
        return;
    close(copy->fd);
    copy->fd = -1;
    // After an unlink the same name may belong to a newer copy, so the entry goes only when it is
    // this very copy.
    auto open = open_.find(copy->remote);
    if (open != open_.end() && open->second == copy)
        open_.erase(open);
    // Clean copies are removed even from the kept folder, as their content has been stored by
    // then.
    if (copy->dirty && !copy->unlinked)
        Tell("the content written to " + copy->remote + " stays in " + copy->local);
    else
        RemoveLocalTree(copy->local);
}

// Stores a written copy, while the stored file is still the version the
// copy came from (or still absent, for a new file).
int MountFs::Store(Copy &copy)
{
    if (!copy.dirty || copy.unlinked)
        return 0;
    std::string parent = RemoteParent(copy.remote);
    // Forgets the kept listing, so that the comparison below sees the storage as it is now.
    tree_.Drop(parent);
    Entry now;
    Found found = tree_.Look(copy.remote, &now);
    if (found == Found::Failed)
        return StoreFailed(copy, "the storage could not be reached", -EIO);
    // A new file expects nothing under its name; any other expects a file with the same etag. If
    // the copy came from version A and the storage now has B, the upload is refused and B stays.
    bool same = copy.etag.empty() ? found == Found::Missing
                                  : found == Found::File && now.etag == copy.etag;
    if (!same)
        return StoreFailed(copy,
                           found == Found::Missing
                               ? "it was deleted by another client since it was opened"
                               : "another client changed it since it was opened",
                           -ESTALE);
    // Set by Rmdir. One new transaction before the next upload covers all folders removed since
    // the last.
    if (foldersGone_) {
        AS3_BeginUploadTransaction(c_);
        foldersGone_ = false;
    }
    std::u16string wr = Wide(copy.remote), wl = Wide(copy.local);
    int result = AS3_UploadFile(c_, wr.c_str(), wl.c_str(), nullptr, 0);
    tree_.Drop(parent);
    if (result != 0)
        return StoreFailed(copy, "the storage could not be reached or refused it", -EIO);
    // Cleared after the upload succeeded and not before, so each failure above leaves the copy to
    // be stored again. If the lookup below finds no file, the etag becomes "?", which is not
    // empty, so the copy does not pass for a new file.
    copy.dirty = false;
    times_.erase(copy.remote);
    // The version stored now is the one the next store compares with.
    copy.etag = tree_.Look(copy.remote, &now) == Found::File ? now.etag : "?";
    if (copy.kept)
        Tell(copy.remote + " is stored now; " + copy.local + " is no longer needed");
    return 0;
}

int MountFs::StoreFailed(Copy &copy, const std::string &why, int error)
{
    // A copy is moved once: a second failure finds it in the kept folder already. If the move
    // fails, local still names the old place, and so does the message.
    if (!copy.kept) {
        std::string kept = copies_.Keep(copy.local, copy.remote);
        if (!kept.empty()) {
            copy.local = kept;
            copy.kept = true;
        }
    }
    Tell("storing " + copy.remote + " failed: " + why + "; the written content is kept in " +
         copy.local);
    return error;
}

int MountFs::Mkdir(const char *path)
{
    std::string remote = tree_.Remote(path);
    Found found = tree_.Look(remote);
    if (found == Found::Failed)
        return -EIO;
    if (found != Found::Missing)
        return -EEXIST;
    std::u16string w = Wide(remote);
    int result = AS3_CreateFolder(c_, w.c_str());
    // Called after a failure as well, so the next lookup asks again instead of relying on an old
    // listing.
    Changed(remote);
    return result == 0 ? 0 : -EIO;
}

int MountFs::Rmdir(const char *path)
{
    std::string remote = tree_.Remote(path);
    // The root of the mount may be a sub-folder of the account, so the comparison is with its
    // remote path and not with "/".
    if (remote == tree_.Remote("/"))
        return -EBUSY;
    // The listing is fetched anew, because the folder must be empty in the storage and not just in
    // an older listing.
    tree_.Drop(remote);
    Found found = tree_.Look(remote);
    const std::map<std::string, Entry> *inside = tree_.Entries(remote);
    if (found == Found::Failed || inside == nullptr)
        return -EIO;
    if (found != Found::Folder)
        return found == Found::Missing ? -ENOENT : -ENOTDIR;
    if (!inside->empty())
        return -ENOTEMPTY;
    std::u16string w = Wide(remote);
    int result = AS3_DeleteFile(c_, w.c_str(), AS3_ITEM_FOLDER, 1, nullptr, 0);
    foldersGone_ = true;
    Changed(remote);
    return result == 0 ? 0 : -EIO;
}

int MountFs::Unlink(const char *path)
{
    std::string remote = tree_.Remote(path);
    auto open = open_.find(remote);
    Found found = tree_.Look(remote);
    if (found == Found::Failed)
        return -EIO;
    if (found == Found::Folder)
        return -EISDIR;
    if (found == Found::Missing && open == open_.end())
        return -ENOENT;
    // Leaving open_ frees the name for a new file at once, while handles that hold the copy can go
    // on reading and writing it.
    if (open != open_.end()) {
        open->second->unlinked = true;   // removed when its last open ends
        open_.erase(open);
    }
    int result = 0;
    // A file that was made here but not stored yet has nothing to delete remotely.
    if (found == Found::File) {
        std::u16string w = Wide(remote);
        result = AS3_DeleteFile(c_, w.c_str(), AS3_ITEM_FILE, 1, nullptr, 0);
    }
    times_.erase(remote);
    Changed(remote);
    return result == 0 ? 0 : -EIO;
}

int MountFs::Utimens(const char *path, const struct timespec times[2], uint64_t fh)
{
    Handle *h = reinterpret_cast<Handle *>(fh);
    std::string remote = tree_.Remote(path);
    auto open = open_.find(remote);
    std::shared_ptr<Copy> copy = h != nullptr && h->copy ? h->copy
                                 : open != open_.end()    ? open->second
                                                          : nullptr;
    // The time goes onto the private file, where StatCopy reads it.
    if (copy)
        return futimens(copy->fd, times) == 0 ? 0 : -errno;
    Entry e;
    Found found = tree_.Look(remote, &e);
    if (found == Found::Failed)
        return -EIO;
    if (found == Found::Missing)
        return -ENOENT;
    // Just the modification time is kept; FillStat shows it as the access time too.
    struct timespec mtime = times[1];
    if (mtime.tv_nsec == UTIME_OMIT)
        return 0;
    if (mtime.tv_nsec == UTIME_NOW)
        clock_gettime(CLOCK_REALTIME, &mtime);
    // Kept in memory under the current etag and not sent to the storage.
    times_[remote] = SetTime{e.etag, mtime};
    return 0;
}

int MountFs::StatFs(struct statvfs *st)
{
    // Free space equals the total, 2^32 blocks of 4096 bytes or 16 TiB, so programs that check for
    // room first are not turned away.
    const fsblkcnt_t kBlocks = 1ULL << 32;   // the storage tells no size
    *st = {};
    st->f_bsize = st->f_frsize = 4096;
    st->f_blocks = st->f_bfree = st->f_bavail = kBlocks;
    st->f_files = st->f_ffree = st->f_favail = kBlocks;
    st->f_namemax = 255;
    return 0;
}

int MountFs::StoreAll()
{
    int failed = 0;
    // Goes on after a failure, so one bad file does not hold back the others. Store leaves open_
    // unchanged, which keeps the loop valid, and clean copies count as stored.
    for (auto &open : open_)
        if (Store(*open.second) != 0)
            ++failed;
    return failed;
}

void MountFs::Changed(const std::string &remote)
{
    // The parent's listing holds the entry itself, and the subtree holds what was known below it;
    // both would be out of date.
    tree_.Drop(RemoteParent(remote));
    tree_.DropTree(remote);
}

}  // namespace cli
