// cirrola rm
#include "commands.h"

#include "lib_strings.h"
#include "progress.h"
#include "remote.h"
#include "report.h"
#include "stop.h"
#include "text.h"

namespace cli {

int CmdRm(Context &x, const Args &a)
{
    std::string path = NormaliseRemotePath(a.operands[0]);
    if (path == "/")
        return Fail("rm", path, "refusing to delete the whole account");
    Kind kind = Lookup(x.c, path);
    if (kind == Kind::Failed)
        return Fail("rm", path, "listing the parent folder failed");
    if (kind == Kind::Missing)
        return Fail("rm", path, "no such file or folder");
    if (kind == Kind::Folder && !a.recursive)
        return Fail("rm", path, "is a folder (use rm -r)");
    int type = ItemType(kind);
    std::u16string wr = Wide(path);
    int total;
    {
        RunningCall running(x.c);
        total = AS3_GetFileCount(x.c, wr.c_str(), type, 1);
    }
    if (StopRequested())
        return TransferExit(1, "rm", path, "");
    Progress progress("rm", total, x.progress);
    int result;
    {
        RunningCall running(x.c);
        result = AS3_DeleteFile(x.c, wr.c_str(), type, 1, Progress::Callback,
                                reinterpret_cast<intptr_t>(&progress));
    }
    progress.Finish();
    return TransferExit(result, "rm", path, "deletion failed");
}

}  // namespace cli
