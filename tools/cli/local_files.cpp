#include "local_files.h"

#include <cerrno>
#include <cstdlib>
#include <vector>
#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

namespace cli {

namespace {

constexpr int kOpenFolders = 16;
constexpr size_t kBlock = 64 * 1024;

// Overwrites a file with zeros, unless it has another name (a hard link the
// user made): that name keeps its content, only this one goes.
void Overwrite(const char *path, off_t size)
{
    int fd = open(path, O_WRONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0)
        return;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1) {
        close(fd);
        return;
    }
    static const char zeros[kBlock] = {};
    for (off_t done = 0; done < size;) {
        size_t n = size - done < static_cast<off_t>(kBlock) ? size - done : kBlock;
        ssize_t w = write(fd, zeros, n);
        if (w <= 0)
            break;
        done += w;
    }
    close(fd);
}

// Goes on after an entry that cannot be removed: the rest is removed all the
// same, and the caller sees what is left.
int RemoveEntry(const char *path, const struct stat *st, int type, struct FTW *)
{
    if (type == FTW_DP) {
        rmdir(path);
        return 0;
    }
    if (type == FTW_F && S_ISREG(st->st_mode))
        Overwrite(path, st->st_size);
    unlink(path);
    return 0;
}

}  // namespace

bool RemoveLocalTree(const std::string &path)
{
    struct stat st;
    if (lstat(path.c_str(), &st) != 0)
        return errno == ENOENT;
    nftw(path.c_str(), RemoveEntry, kOpenFolders, FTW_DEPTH | FTW_PHYS);
    return lstat(path.c_str(), &st) != 0 && errno == ENOENT;
}

std::string MakePrivateFolder(const std::string &parent, const char *stem)
{
    std::string pattern = (parent == "/" ? "" : parent) + "/" + stem + "XXXXXX";
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    return mkdtemp(buf.data()) != nullptr ? std::string(buf.data()) : "";
}

std::string SystemTempFolder()
{
    const char *dir = getenv("TMPDIR");
    return dir != nullptr && *dir == '/' ? dir : "/tmp";
}

std::string LocalParent(const std::string &path)
{
    size_t slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace cli
