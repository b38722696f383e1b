/*
 * Manages the local folders behind a mount's private copies. Open must succeed first: it prepares
 * the state folder, clears what ended mounts left, then makes and locks a work folder. After that
 * NewFile makes copies in the work folder and Keep moves one out of it into kept/, beyond the
 * reach of the destructor, which removes the work folder with all it still holds.
 */
#include "mount_copies.h"

#include "local_files.h"
#include "remote.h"
#include "text.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

namespace cli {

namespace {

constexpr mode_t kPrivateFolder = 0700;
constexpr char kWorkStem[] = "work-";
constexpr char kKeptName[] = "kept";

// A relative XDG_STATE_HOME is passed over. A relative HOME gives a relative result, which Open
// refuses by its first character.
std::string StateFolder()
{
    const char *state = getenv("XDG_STATE_HOME");
    if (state != nullptr && *state == '/')
        return std::string(state) + "/cirrola/mount";
    const char *home = getenv("HOME");
    return std::string(home != nullptr ? home : "") + "/.local/state/cirrola/mount";
}

// Makes each missing folder of path; the last one only this user can
// enter. False when path is not such a folder of this user.
bool MakeOwnFolder(const std::string &path)
{
    // The search starts after the leading slash: /a/b/c makes /a, then /a/b, and the line after
    // the loop makes /a/b/c. Failures are ignored because most parents exist already; the lstat
    // below decides.
    for (size_t slash = path.find('/', 1); slash != std::string::npos;
         slash = path.find('/', slash + 1))
        mkdir(path.substr(0, slash).c_str(), kPrivateFolder);
    mkdir(path.c_str(), kPrivateFolder);
    struct stat st;
    // lstat does not follow a symbolic link, so a link in the folder's place is refused.
    if (lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid())
        return false;
    return (st.st_mode & 077) == 0 || chmod(path.c_str(), kPrivateFolder) == 0;
}

// A work folder whose lock nobody holds belongs to a mount that ended
// without removing it.
bool IsAbandoned(const std::string &path)
{
    int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    // The lock is only a test and ends with the close. A running mount holds it through lock_, so
    // LOCK_NB fails at once instead of waiting.
    bool free = flock(fd, LOCK_EX | LOCK_NB) == 0;
    close(fd);
    return free;
}

}  // namespace

CopyFolder::~CopyFolder()
{
    // Removed while the lock is still held, so that a mount starting now does not take the folder
    // for an abandoned one.
    if (!work_.empty())
        RemoveLocalTree(work_);
    if (lock_ >= 0)
        close(lock_);
}

bool CopyFolder::Open(std::string &error)
{
    base_ = StateFolder();
    if (base_[0] != '/' || !MakeOwnFolder(base_) || !MakeOwnFolder(base_ + "/" + kKeptName)) {
        error = "cannot make the private folder " + base_;
        return false;
    }
    if (DIR *dir = opendir(base_.c_str())) {
        // The names are collected first, so that nothing is removed from the folder while readdir
        // walks it.
        std::vector<std::string> stale;
        while (struct dirent *e = readdir(dir))
            if (strncmp(e->d_name, kWorkStem, strlen(kWorkStem)) == 0)
                stale.push_back(base_ + "/" + e->d_name);
        closedir(dir);
        for (const auto &path : stale)
            if (IsAbandoned(path) && RemoveLocalTree(path))
                ++removedStale_;
    }
    work_ = MakePrivateFolder(base_, kWorkStem);
    if (work_.empty()) {
        error = "cannot make a work folder in " + base_ + ": " + strerror(errno);
        return false;
    }
    lock_ = open(work_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (lock_ < 0 || flock(lock_, LOCK_EX | LOCK_NB) != 0) {
        error = "cannot lock the work folder " + work_;
        return false;
    }
    return true;
}

std::string CopyFolder::NewFile()
{
    std::string pattern = work_ + "/copy-XXXXXX";
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    int fd = mkostemp(buf.data(), O_CLOEXEC);   // mode 0600
    if (fd < 0)
        return "";
    close(fd);
    return buf.data();
}

std::string CopyFolder::Keep(const std::string &local, const std::string &remote)
{
    std::string name = LocalName(RemoteBaseName(remote));
    char stamp[32];
    time_t now = time(nullptr);
    struct tm t;
    gmtime_r(&now, &t);
    strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &t);
    std::string pattern = base_ + "/" + kKeptName + "/" + stamp + "-XXXXXX-" +
                          (name.empty() ? "file" : name);
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    // mkostemps must know how many characters follow the six X: for a file a.txt that is "-a.txt",
    // 6.
    int fd = mkostemps(buf.data(), static_cast<int>(pattern.size() - pattern.rfind("XXXXXX") - 6),
                       O_CLOEXEC);
    if (fd < 0)
        return "";
    close(fd);
    // Both folders lie under base_, and the rename replaces the empty file that reserved the name.
    // A descriptor open on the copy stays usable.
    if (rename(local.c_str(), buf.data()) != 0) {
        unlink(buf.data());
        return "";
    }
    return buf.data();
}

}  // namespace cli
