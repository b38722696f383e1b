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
#include <sys/stat.h>
#include <vector>

namespace cli {

namespace {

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
    return result == -1 ? w.runner->Failed(local, "upload to " + remote + " failed") : result;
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

// Stores one folder's marker, then adds the tasks of its items.
int PutFolder(Worker &w, const std::string &local, const std::string &remote)
{
    std::u16string wr = Wide(remote);
    int result;
    {
        RunningCall running(w.c);
        result = AS3_CreateFolder(w.c, wr.c_str());
    }
    w.progress.owner->ItemDone(w.progress, remote);
    if (result != 0)
        return StopRequested() ? 1 : w.runner->Failed(remote, "making the folder failed");
    std::vector<std::string> names;
    if (!ReadFolder(local, names))
        return w.runner->Failed(local, std::string("cannot read the folder: ") + strerror(errno));
    for (const auto &name : names) {
        std::string remoteName = RemoteName(name);
        std::string childLocal = local + "/" + name;
        if (remoteName.empty())
            return w.runner->Failed(childLocal, "the name has no remote form");
        std::string childRemote = RemoteJoin(remote, remoteName);
        struct stat st;
        if (stat(childLocal.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
            w.runner->Add([=](Worker &v) { return PutFolder(v, childLocal, childRemote); });
        else
            w.runner->Add([=](Worker &v) { return PutFile(v, childLocal, childRemote); });
    }
    return 0;
}

}  // namespace

int PutTree(Context &x, const std::string &local, const std::string &path)
{
    TreeProgress progress("put", CountLocalItems(local, x.progress), x.progress);
    ParallelRunner runner(x, progress);
    runner.Add([&](Worker &w) { return PutFolder(w, local, path); });
    int result = runner.Run();
    progress.Finish();
    runner.ReportFailure("put");
    return TransferExit(result, "put", local, "upload to " + path + " failed");
}

}  // namespace cli
