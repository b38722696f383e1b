#include "staging.h"

#include "local_files.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace cli {

const char kGetStagingStem[] = ".cirrola-get-";
const char kMoveStagingStem[] = "cirrola-mv-";

namespace {

// The random characters mkdtemp puts at the end of a name.
constexpr size_t kRandomPart = 6;

// The process id in a staging name (stem, digits, "-", six characters);
// 0 when the name is not one.
pid_t MakerOf(const char *name, const char *stem)
{
    size_t stemLength = strlen(stem);
    if (strncmp(name, stem, stemLength) != 0)
        return 0;
    const char *digits = name + stemLength;
    char *end = nullptr;
    errno = 0;
    long pid = strtol(digits, &end, 10);
    if (end == digits || *digits < '1' || *digits > '9' || errno != 0 || *end != '-' ||
        strlen(end + 1) != kRandomPart || pid <= 0 || pid != static_cast<pid_t>(pid))
        return 0;
    return static_cast<pid_t>(pid);
}

struct DirCloser {
    void operator()(DIR *d) const { closedir(d); }
};

// True when no process of that id runs any longer.
bool Ended(pid_t pid)
{
    return kill(pid, 0) != 0 && errno == ESRCH;
}

}  // namespace

std::string MakeStagingFolder(const std::string &parent, const char *stem)
{
    return MakePrivateFolder(parent, (std::string(stem) + std::to_string(getpid()) + "-").c_str());
}

void RemoveStaleStaging(const std::string &parent, const char *stem)
{
    std::unique_ptr<DIR, DirCloser> dir(opendir(parent.c_str()));
    if (!dir)
        return;
    while (struct dirent *entry = readdir(dir.get())) {
        pid_t pid = MakerOf(entry->d_name, stem);
        if (pid == 0 || pid == getpid())
            continue;
        std::string path = (parent == "/" ? "" : parent) + "/" + entry->d_name;
        struct stat st;
        // Only a private folder of this user's, never a link or another's.
        if (lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid() ||
            (st.st_mode & 077) != 0 || !Ended(pid))
            continue;
        RemoveLocalTree(path);
    }
}

}  // namespace cli
