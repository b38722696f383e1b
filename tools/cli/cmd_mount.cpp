// cirrola mount: the account, or one folder of it, as a folder of the local
// file system (FUSE 3), for this user alone. The FUSE loop runs on one
// thread, as the connection serves one call at a time.
#define FUSE_USE_VERSION 35
#include <fuse.h>

#include "commands.h"

#include "mount_fs.h"
#include "remote.h"
#include "report.h"
#include "stop.h"
#include "text.h"

#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <vector>

namespace cli {

namespace {

MountFs *Fs()
{
    return static_cast<MountFs *>(fuse_get_context()->private_data);
}

uint64_t HandleOf(const struct fuse_file_info *fi)
{
    return fi != nullptr ? fi->fh : 0;
}

void *Init(struct fuse_conn_info *, struct fuse_config *cfg)
{
    cfg->entry_timeout = cfg->attr_timeout = cfg->negative_timeout = kCacheSeconds;
    cfg->hard_remove = 1;   // a file deleted while open keeps no hidden name
    return fuse_get_context()->private_data;
}

int GetAttr(const char *path, struct stat *st, struct fuse_file_info *fi)
{
    return Fs()->GetAttr(path, st, HandleOf(fi));
}

int ReadDir(const char *path, void *buf, fuse_fill_dir_t filler, off_t,
            struct fuse_file_info *, enum fuse_readdir_flags)
{
    std::vector<DirItem> items;
    int rc = Fs()->ReadDir(path, items);
    if (rc != 0)
        return rc;
    filler(buf, ".", nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
    filler(buf, "..", nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
    for (const DirItem &d : items)
        if (filler(buf, d.name.c_str(), &d.st, 0, FUSE_FILL_DIR_PLUS) != 0)
            break;
    return 0;
}

int Open(const char *path, struct fuse_file_info *fi)
{
    return Fs()->Open(path, fi->flags, &fi->fh);
}

int Create(const char *path, mode_t, struct fuse_file_info *fi)
{
    return Fs()->Create(path, &fi->fh);
}

int Read(const char *, char *buf, size_t size, off_t offset, struct fuse_file_info *fi)
{
    return Fs()->Read(fi->fh, buf, size, offset);
}

int Write(const char *, const char *buf, size_t size, off_t offset, struct fuse_file_info *fi)
{
    return Fs()->Write(fi->fh, buf, size, offset);
}

int Truncate(const char *path, off_t size, struct fuse_file_info *fi)
{
    return Fs()->Truncate(path, size, HandleOf(fi));
}

int Flush(const char *, struct fuse_file_info *fi)
{
    return Fs()->Flush(fi->fh);
}

int Fsync(const char *, int, struct fuse_file_info *fi)
{
    return Fs()->Flush(fi->fh);
}

int FsyncDir(const char *, int, struct fuse_file_info *)
{
    return 0;
}

int Release(const char *, struct fuse_file_info *fi)
{
    return Fs()->Release(fi->fh);
}

int Mkdir(const char *path, mode_t)
{
    return Fs()->Mkdir(path);
}

int Rmdir(const char *path)
{
    return Fs()->Rmdir(path);
}

int Unlink(const char *path)
{
    return Fs()->Unlink(path);
}

int Rename(const char *from, const char *to, unsigned int flags)
{
    return Fs()->Rename(from, to, flags);
}

int Utimens(const char *path, const struct timespec tv[2], struct fuse_file_info *fi)
{
    return Fs()->Utimens(path, tv, HandleOf(fi));
}

// Modes and owners are not stored: every file is the user's, mode 0600.
// The change is accepted (cp -p, rsync -a, tar set them) and not kept.
int Chmod(const char *path, mode_t, struct fuse_file_info *fi)
{
    struct stat st;
    return Fs()->GetAttr(path, &st, HandleOf(fi));
}

int Chown(const char *path, uid_t uid, gid_t gid, struct fuse_file_info *fi)
{
    if ((uid != static_cast<uid_t>(-1) && uid != getuid()) ||
        (gid != static_cast<gid_t>(-1) && gid != getgid()))
        return -EPERM;
    struct stat st;
    return Fs()->GetAttr(path, &st, HandleOf(fi));
}

int StatFs(const char *, struct statvfs *st)
{
    return Fs()->StatFs(st);
}

struct fuse_operations Operations()
{
    struct fuse_operations ops = {};
    ops.init = Init;
    ops.getattr = GetAttr;
    ops.readdir = ReadDir;
    ops.open = Open;
    ops.create = Create;
    ops.read = Read;
    ops.write = Write;
    ops.truncate = Truncate;
    ops.flush = Flush;
    ops.fsync = Fsync;
    ops.fsyncdir = FsyncDir;
    ops.release = Release;
    ops.mkdir = Mkdir;
    ops.rmdir = Rmdir;
    ops.unlink = Unlink;
    ops.rename = Rename;
    ops.utimens = Utimens;
    ops.chmod = Chmod;
    ops.chown = Chown;
    ops.statfs = StatFs;
    return ops;
}

// Runs the mounted file system until it is unmounted or a signal ends it,
// then stores what is still written and not stored. The exit code.
int Serve(MountFs &fs, const std::string &mountPoint, const std::string &name, bool daemon)
{
    std::string options = "fsname=cirrola:" + name + ",subtype=cirrola,default_permissions";
    std::vector<const char *> argv = {"cirrola", "-o", options.c_str()};
    struct fuse_args args = FUSE_ARGS_INIT(static_cast<int>(argv.size()),
                                           const_cast<char **>(argv.data()));
    struct fuse_operations ops = Operations();
    struct fuse *f = fuse_new(&args, &ops, sizeof ops, &fs);
    fuse_opt_free_args(&args);   // what fuse_new added to them
    if (f == nullptr)
        return Fail("mount", mountPoint, "setting up the file system failed");
    if (fuse_mount(f, mountPoint.c_str()) != 0) {
        fuse_destroy(f);
        return Fail("mount", mountPoint,
                    "mounting failed (is it an empty folder of yours, not mounted already?)");
    }
    if (daemon) {
        if (fuse_daemonize(0) != 0) {
            fuse_unmount(f);
            fuse_destroy(f);
            return kExitFailed;
        }
        MountFs::SetLogToSyslog(true);
    }
    struct fuse_session *se = fuse_get_session(f);
    fuse_set_signal_handlers(se);
    int loop = fuse_loop(f);
    int failed = fs.StoreAll();
    fuse_remove_signal_handlers(se);
    fuse_unmount(f);
    fuse_destroy(f);
    if (failed > 0) {
        Tell(std::to_string(failed) + " file(s) could not be stored at the end; see above");
        return kExitFailed;
    }
    return loop == 0 || loop == -EINTR || loop == 2 ? kExitOk : kExitFailed;
}

}  // namespace

int CmdMount(Context &x, const Args &a)
{
    // The FUSE loop takes Ctrl-C from here on (it sets its handlers only
    // where none is set), and a detached mount runs in a new process, where
    // no watcher thread would be.
    ShutdownStopHandling();
    signal(SIGINT, SIG_DFL);
    signal(SIGTERM, SIG_DFL);
    const std::string &mountPoint = a.operands[0];
    std::string root = NormaliseRemotePath(a.operands.size() > 1 ? a.operands[1] : "/");
    Kind kind = LookupFor(x.c, "mount", root, true);
    if (kind == Kind::Failed)
        return kExitFailed;
    if (kind != Kind::Folder)
        return Fail("mount", root, "not a folder");
    CopyFolder copies;
    std::string error;
    if (!copies.Open(error))
        return Fail("mount", mountPoint, error);
    if (copies.removedStale() > 0)
        Tell("removed the private copies of " + std::to_string(copies.removedStale()) +
             " earlier mount(s) that ended without cleaning up");
    MountFs fs(x.c, root, copies);
    return Serve(fs, mountPoint, x.bucket + root, a.daemon);
}

}  // namespace cli
