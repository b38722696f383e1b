// put of a folder tree on several connections at once.
#include "tree_transfer.h"

#include "lib_strings.h"
#include "parallel.h"
#include "progress.h"
#include "remote.h"
#include "report.h"
#include "stop.h"
#include "text.h"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <memory>
#include <set>
#include <utility>
#include <sys/stat.h>
#include <vector>

namespace cli {

namespace {

bool IsLink(const std::string &path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

struct CloseDir {
    void operator()(DIR *d) const { closedir(d); }
};

int PutFile(Worker &w, const std::string &local, const std::string &remote)
{
    std::u16string wr = Wide(remote), wl = Wide(local);
    int result;
    {
        RunningCall running(w.c);
        result = AS3_UploadFile(w.c, wr.c_str(), wl.c_str(), TreeProgress::Callback,
                                reinterpret_cast<intptr_t>(&w.progress));
    }
    w.progress.owner->ItemDone(w.progress, remote);
    return result == -1 ? w.runner->CallFailed(local, "upload to " + remote + " failed") : result;
}

// The names in a local folder ("." and ".." left out). False when it cannot
// be read.
bool ReadFolder(const std::string &local, std::vector<std::string> &names)
{
    std::unique_ptr<DIR, CloseDir> d(opendir(local.c_str()));
    if (!d)
        return false;
    for (;;) {
        errno = 0;
        struct dirent *e = readdir(d.get());
        if (e == nullptr)
            return errno == 0;
        if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0)
            names.push_back(e->d_name);
    }
}

// The folders a folder task lies in, itself last, by device and inode. Links
// are followed, as the upload on one connection follows them; a folder
// already on the path is reached again through a link and passed over.
using FolderPath = std::vector<std::pair<dev_t, ino_t>>;

bool OnPath(const FolderPath &path, const struct stat &st)
{
    for (const auto &id : path)
        if (id.first == st.st_dev && id.second == st.st_ino)
            return true;
    return false;
}

// One entry of a folder to send: a file, or a folder with its path.
struct Item {
    std::string local, remote;
    bool folder = false;
    FolderPath path;
};

// The entries of a local folder with their remote names, or -1 after a note
// when the folder is refused as the upload on one connection refuses it:
// it cannot be read, two names have one remote form (a:b and a%3Ab), or one
// has a remote form that no download gives back (x%2Fy, %2E%2E).
int ReadEntries(Worker &w, const std::string &local, std::vector<std::string> &names,
                std::vector<std::string> &remotes)
{
    if (!ReadFolder(local, names))
        return w.runner->Failed(local, std::string("cannot read the folder: ") + strerror(errno));
    std::set<std::string> seen;
    for (const auto &name : names) {
        remotes.push_back(RemoteName(name));
        if (!IsEntryName(remotes.back()))
            return w.runner->Failed(local + "/" + name, "the name has no remote form");
        if (!seen.insert(remotes.back()).second)
            return w.runner->Failed(local + "/" + name,
                                    "two local names have the remote form " + remotes.back());
    }
    return 0;
}

// What of a local folder is sent: its files and folders, with a folder on
// the path passed over; other kinds (pipes, sockets, devices) are passed
// over too. -1 after a note when the folder is refused or an entry cannot
// be read; then nothing of the folder is sent.
int ReadItems(Worker &w, const std::string &local, const std::string &remote,
              const FolderPath &path, std::vector<Item> &items)
{
    std::vector<std::string> names, remotes;
    if (ReadEntries(w, local, names, remotes) != 0)
        return -1;
    for (size_t i = 0; i < names.size(); ++i) {
        Item item;
        item.local = local + "/" + names[i];
        item.remote = RemoteJoin(remote, remotes[i]);
        struct stat st;
        if (stat(item.local.c_str(), &st) != 0) {
            if (IsLink(item.local))
                continue;   // a link that leads nowhere, passed over as put on one connection does
            return w.runner->Failed(item.local, std::string("cannot read it: ") + strerror(errno));
        }
        if (S_ISDIR(st.st_mode)) {
            if (OnPath(path, st))
                continue;
            item.folder = true;
            item.path = path;
            item.path.emplace_back(st.st_dev, st.st_ino);
        } else if (!S_ISREG(st.st_mode)) {
            continue;
        }
        items.push_back(std::move(item));
    }
    return 0;
}

// Reads one folder's entries and adds the tasks of its items. Only an empty
// folder gets its marker here: the upload of a file stores the markers of
// every folder it lies in, so a put that fails before it stores a file
// leaves no empty folder behind.
int PutFolder(Worker &w, const std::string &local, const std::string &remote,
              const FolderPath &path)
{
    std::vector<Item> items;
    if (ReadItems(w, local, remote, path, items) != 0)
        return -1;
    int result = 0;
    if (items.empty()) {
        std::u16string wr = Wide(remote);
        RunningCall running(w.c);
        result = AS3_CreateFolder(w.c, wr.c_str());
    }
    w.progress.owner->ItemDone(w.progress, remote);
    if (result != 0)
        return StopRequested() ? 1 : w.runner->CallFailed(remote, "making the folder failed");
    for (auto &item : items)
        w.runner->Add([item](Worker &v) {
            return item.folder ? PutFolder(v, item.local, item.remote, item.path)
                               : PutFile(v, item.local, item.remote);
        });
    return 0;
}

}  // namespace

int PutTree(Context &x, const std::string &local, const std::string &path)
{
    struct stat st;
    if (stat(local.c_str(), &st) != 0)
        return Fail("put", local, std::string("cannot read it: ") + strerror(errno));
    FolderPath top{{st.st_dev, st.st_ino}};
    TreeProgress progress("put", CountLocalItems(local, x.progress), x.progress);
    ParallelRunner runner(x, progress);
    runner.Add([&](Worker &w) { return PutFolder(w, local, path, top); });
    int result = runner.Run();
    progress.Finish();
    runner.ReportFailure("put");
    return TransferExit(result, "put", local, "upload to " + path + " failed");
}

}  // namespace cli
