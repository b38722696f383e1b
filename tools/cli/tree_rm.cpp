// rm -r of a folder tree: its files deleted on several connections at once.
#include "tree_transfer.h"

#include "lib_strings.h"
#include "parallel.h"
#include "remote.h"
#include "report.h"
#include "stop.h"
#include "text.h"

namespace cli {

namespace {

constexpr int kNoMarker = 0;

int RemoveFile(Worker &w, const std::string &remote)
{
    std::u16string wr = Wide(remote);
    int result;
    {
        RunningCall running(w.c);
        result = AS3_DeleteFile(w.c, wr.c_str(), AS3_ITEM_FILE, kNoMarker, TreeProgress::Callback,
                                reinterpret_cast<intptr_t>(&w.progress));
    }
    w.progress.owner->ItemDone(w.progress, remote);
    return result == -1 ? w.runner->CallFailed(remote, "deleting it failed") : result;
}

// Lists one remote folder and adds the deletion of its files and the
// listing of its sub-folders. What lies under a sub-folder with an empty
// name is left to the deletion of the whole folder that follows.
int RemoveFolderFiles(Worker &w, const std::string &remote)
{
    std::vector<Entry> items;
    if (!ListFolder(w.c, remote, items))
        return StopRequested() ? 1 : w.runner->CallFailed(remote, "listing it failed");
    for (const auto &e : items) {
        std::string child = RemoteJoin(remote, e.name);
        if (e.folder && !HasOwnListing(e))
            continue;
        if (e.folder)
            w.runner->Add([=](Worker &v) { return RemoveFolderFiles(v, child); });
        else
            w.runner->Add([=](Worker &v) { return RemoveFile(v, child); });
    }
    return 0;
}

}  // namespace

int RemoveTreeFiles(Context &x, const std::string &path)
{
    TreeProgress progress("rm", CountItems(x.c, path, Kind::Folder, false, x.progress), x.progress);
    ParallelRunner runner(x, progress);
    runner.Add([&](Worker &w) { return RemoveFolderFiles(w, path); });
    int result = runner.Run();
    progress.Finish();
    runner.ReportFailure("rm");
    return result;
}

}  // namespace cli
