// cirrola get
#include "commands.h"

#include "lib_strings.h"
#include "progress.h"
#include "remote.h"
#include "report.h"
#include "stop.h"
#include "text.h"

#include <sys/stat.h>

namespace cli {

namespace {

// The local path of a download: LOCAL, the item inside LOCAL when that is a
// folder, or the item's local name in the current folder.
std::string LocalTarget(const Args &a, const std::string &name)
{
    if (a.operands.size() < 2)
        return name;
    std::string local = LocalStripSlashes(a.operands[1]);
    struct stat st;
    if (stat(local.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        local = (local == "/" ? "" : local) + "/" + name;
    return local;
}

}  // namespace

int CmdGet(Context &x, const Args &a)
{
    std::string path = NormaliseRemotePath(a.operands[0]);
    Kind kind = LookupFor(x.c, "get", path, true);
    if (kind == Kind::Failed)
        return kExitFailed;
    // The whole account is stored under the bucket's name.
    std::string name = LocalName(path == "/" ? x.bucket : RemoteBaseName(path));
    if (name.empty())
        return Fail("get", path, "the name has no local form");
    std::string local = LocalTarget(a, name);
    struct stat st;
    if (kind == Kind::Folder && lstat(local.c_str(), &st) == 0)
        return Fail("get", path, local + " already exists");
    if (kind == Kind::File && stat(local.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        return Fail("get", path, local + " is a folder");
    Progress progress("get", CountItems(x.c, path, kind, false), x.progress);
    if (StopRequested())
        return TransferExit(1, "get", path, "");
    std::u16string wr = Wide(path), wl = Wide(local);
    int result;
    {
        RunningCall running(x.c);
        result = AS3_DownloadFileTo(x.c, wr.c_str(), wl.c_str(), ItemType(kind),
                                    Progress::Callback, reinterpret_cast<intptr_t>(&progress));
    }
    progress.Finish();
    return TransferExit(result, "get", path, "download failed");
}

}  // namespace cli
