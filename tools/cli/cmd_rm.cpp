// cirrola rm
#include "commands.h"

#include "lib_strings.h"
#include "progress.h"
#include "remote.h"
#include "report.h"
#include "stop.h"
#include "text.h"

namespace cli {

namespace {

constexpr int kWriteMarker = 1;

}  // namespace

int CmdRm(Context &x, const Args &a)
{
    std::string path = NormaliseRemotePath(a.operands[0]);
    if (path == "/")
        return Fail("rm", path, "refusing to delete the whole account");
    Kind kind = LookupFor(x.c, "rm", path, true);
    if (kind == Kind::Failed)
        return kExitFailed;
    // Checked before the count, so a folder given without -r costs no listing and nothing of it is
    // deleted.
    if (kind == Kind::Folder && !a.recursive)
        return Fail("rm", path, "is a folder (use rm -r)");
    Progress progress("rm", CountItems(x.c, path, kind, true, x.progress), x.progress);
    // Counting a large folder can take a while; a stop during it ends here, before anything is
    // deleted. The 1 stands for a stopped call, as a transfer result would.
    if (StopRequested())
        return TransferExit(1, "rm", path, "");
    std::u16string wr = Wide(path);
    int result;
    {
        // The Ctrl-C handling covers just the deletion; it ends before the progress is finished.
        RunningCall running(x.c);
        result = AS3_DeleteFile(x.c, wr.c_str(), ItemType(kind), kWriteMarker, Progress::Callback,
                                reinterpret_cast<intptr_t>(&progress));
    }
    progress.Finish();
    return TransferExit(result, "rm", path, "deletion failed");
}

}  // namespace cli
