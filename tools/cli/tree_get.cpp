// get of a folder tree on several connections at once.
#include "tree_transfer.h"

#include "lib_strings.h"
#include "made_tree.h"
#include "parallel.h"
#include "remote.h"
#include "report.h"
#include "stop.h"
#include "text.h"

#include <cerrno>
#include <cstring>
#include <set>
#include <sys/stat.h>

namespace cli {

namespace {

constexpr mode_t kFolderMode = 0777;  // less the umask, as any new folder

int GetFile(Worker &w, MadeTree &made, const std::string &remote, const std::string &local)
{
    std::u16string wr = Wide(remote), wl = Wide(local);
    int result;
    {
        RunningCall running(w.c);
        result = AS3_DownloadFileTo(w.c, wr.c_str(), wl.c_str(), AS3_ITEM_FILE,
                                    TreeProgress::Callback,
                                    reinterpret_cast<intptr_t>(&w.progress));
    }
    w.progress.owner->ItemDone(w.progress, remote);
    if (result == 0)
        made.Note(local);
    return result == -1 ? w.runner->CallFailed(remote, "download failed") : result;
}

// The local names of a folder's items, in their order; -1 after a note when
// one has none or two remote names have one local form (a:b and a%3Ab): the
// download on one connection fails such a folder too.
int LocalNames(Worker &w, const std::string &remote, const std::vector<Entry> &items,
               std::vector<std::string> &names)
{
    std::set<std::string> seen;
    for (const auto &e : items) {
        names.push_back(IsEntryName(e.name) ? LocalName(e.name) : std::string());
        if (names.back().empty())
            return w.runner->Failed(RemoteJoin(remote, e.name), "the name has no local form");
        if (!seen.insert(names.back()).second)
            return w.runner->Failed(RemoteJoin(remote, e.name),
                                    "two remote names have this local form");
    }
    return 0;
}

// Lists one remote folder (its local folder is made) and adds its items once
// their local names are known to be distinct: each sub-folder is made before
// its task is added.
int GetFolder(Worker &w, MadeTree &made, const std::string &remote, const std::string &local)
{
    std::vector<Entry> items;
    if (!ListFolder(w.c, remote, items))
        return StopRequested() ? 1 : w.runner->CallFailed(remote, "listing it failed");
    std::vector<std::string> names;
    if (LocalNames(w, remote, items, names) != 0)
        return -1;
    for (size_t i = 0; i < items.size(); ++i) {
        const Entry &e = items[i];
        std::string childRemote = RemoteJoin(remote, e.name);
        std::string childLocal = local + "/" + names[i];
        if (!e.folder) {
            w.runner->Add([=, &made](Worker &v) { return GetFile(v, made, childRemote, childLocal); });
            continue;
        }
        if (mkdir(childLocal.c_str(), kFolderMode) != 0)
            return w.runner->Failed(childLocal, std::string("cannot make it: ") + strerror(errno));
        made.Note(childLocal);
        w.runner->Add(
            [=, &made](Worker &v) { return GetFolder(v, made, childRemote, childLocal); });
    }
    return 0;
}

}  // namespace

int GetTree(Context &x, const std::string &path, const std::string &local)
{
    if (mkdir(local.c_str(), kFolderMode) != 0)
        return Fail("get", path, local + ": cannot make it: " + strerror(errno));
    // A second Ctrl-C ends at once and removes the new folder whole; a
    // failure or a first Ctrl-C removes what the download made in it.
    TemporaryPath whole(local);
    MadeTree made;
    made.Note(local);
    TreeProgress progress("get", CountItems(x.c, path, Kind::Folder, false, x.progress),
                          x.progress);
    ParallelRunner runner(x, progress);
    runner.Add([&](Worker &w) { return GetFolder(w, made, path, local); });
    int result = runner.Run();
    progress.Finish();
    if (result != 0 && !made.Remove())
        Fail("get", path, "could not remove all it fetched into " + local);
    runner.ReportFailure("get");
    return TransferExit(result, "get", path, "download failed");
}

}  // namespace cli
