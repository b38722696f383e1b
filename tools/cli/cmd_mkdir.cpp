// cirrola mkdir
#include "commands.h"

#include "lib_strings.h"
#include "remote.h"
#include "report.h"
#include "stop.h"
#include "text.h"

namespace cli {

int CmdMkdir(Context &x, const Args &a)
{
    std::string path = NormaliseRemotePath(a.operands[0]);
    if (path == "/")
        return Fail("mkdir", path, "already exists");
    // The lookup tells an existing folder from a file of the same name, so each gets its own
    // message. On Kind::Failed the message is already out, hence the bare exit code.
    Kind kind = LookupFor(x.c, "mkdir", path, false);
    if (kind == Kind::Failed)
        return kExitFailed;
    if (kind == Kind::Folder)
        return Fail("mkdir", path, "already exists");
    if (kind == Kind::File)
        return Fail("mkdir", path, "a file of that name exists");
    std::u16string wr = Wide(path);
    int result;
    {
        // The block ends the RunningCall before TransferExit reports.
        RunningCall running(x.c);
        result = AS3_CreateFolder(x.c, wr.c_str());
    }
    return TransferExit(result, "mkdir", path, "folder creation failed");
}

}  // namespace cli
