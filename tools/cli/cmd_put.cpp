// cirrola put
#include "commands.h"

#include "lib_strings.h"
#include "progress.h"
#include "remote.h"
#include "report.h"
#include "stop.h"
#include "text.h"
#include "tree_transfer.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

namespace cli {

namespace {

// The remote name of a local path's last component ("" when it has none);
// "." and ".." stand for the folders they name.
std::string UploadName(const std::string &local)
{
    std::string base = LocalBaseName(local);
    if (base == "/" || base == "." || base == "..") {
        char *real = realpath(local.c_str(), nullptr);
        if (real != nullptr) {
            base = LocalBaseName(real);
            free(real);
        }
    }
    std::string name = RemoteName(base);
    return name == "/" ? "" : name;
}

// Where the upload goes: REMOTE, the item inside REMOTE when that is a
// folder (or ends in /), else /NAME. kExitOk or an exit code after a message.
int RemoteTarget(Context &x, const Args &a, const std::string &name, std::string &target)
{
    if (a.operands.size() < 2) {
        target = "/" + name;
        return kExitOk;
    }
    const std::string &given = a.operands[1];
    target = NormaliseRemotePath(given);
    bool into = target == "/" || given.back() == '/';
    if (!into) {
        Kind k = LookupFor(x.c, "put", target, false);
        if (k == Kind::Failed)
            return kExitFailed;
        into = k == Kind::Folder;
    }
    if (into)
        target = RemoteJoin(target, name);
    return kExitOk;
}

}  // namespace

int CmdPut(Context &x, const Args &a)
{
    std::string local = LocalStripSlashes(a.operands[0]);
    struct stat st;
    if (stat(local.c_str(), &st) != 0)
        return Fail("put", local, std::string("cannot read it: ") + strerror(errno));
    bool localFolder = S_ISDIR(st.st_mode);
    if (!localFolder && !S_ISREG(st.st_mode))
        return Fail("put", local, "not a regular file or folder");
    std::string name = UploadName(local);
    if (name.empty())
        return Fail("put", local, "give REMOTE: the local name has no remote form");
    std::string target;
    int rc = RemoteTarget(x, a, name, target);
    if (rc != kExitOk)
        return rc;
    if (!localFolder) {
        Kind k = LookupFor(x.c, "put", target, false);
        if (k == Kind::Failed)
            return kExitFailed;
        if (k == Kind::Folder)
            return Fail("put", target, "a remote folder of that name exists");
    }
    if (localFolder && x.jobs > 1)
        return PutTree(x, local, target);
    std::u16string wr = Wide(target), wl = Wide(local);
    Progress progress("put", CountLocalItems(local, x.progress), x.progress);
    int result;
    {
        RunningCall running(x.c);
        AS3_BeginUploadTransaction(x.c);
        result = AS3_UploadFile(x.c, wr.c_str(), wl.c_str(), Progress::Callback,
                                reinterpret_cast<intptr_t>(&progress));
    }
    progress.Finish();
    return TransferExit(result, "put", local, "upload to " + target + " failed");
}

}  // namespace cli
