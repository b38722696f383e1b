// cirrola put
#include "commands.h"

#include "lib_strings.h"
#include "progress.h"
#include "remote.h"
#include "report.h"
#include "stop.h"
#include "text.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

namespace cli {

namespace {

// The remote form of a local path's last component ("" when it has none);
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
    return base == "/" ? "" : RemoteName(base);
}

// Where the upload goes: REMOTE, the item inside REMOTE when that is a
// folder (or ends in a separator), else /NAME. Where the local name names
// the item, one whose remote form is not a single name (x%2Fy gives x/y) is
// refused. kExitOk or an exit code after a message.
int RemoteTarget(Context &x, const Args &a, const std::string &local, std::string &target)
{
    std::string folder = "/";
    if (a.operands.size() >= 2) {
        const std::string &given = a.operands[1];
        target = NormaliseRemotePath(given);
        if (target != "/" && !EndsInSeparator(given)) {
            Kind k = LookupFor(x.c, "put", target, false);
            if (k == Kind::Failed)
                return kExitFailed;
            if (k != Kind::Folder)
                return kExitOk;
        }
        folder = target;
    }
    std::string name = UploadName(local);
    if (!IsEntryName(name))
        return Fail("put", local, "the local name has no remote form; give the full remote path");
    target = RemoteJoin(folder, name);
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
    std::string target;
    int rc = RemoteTarget(x, a, local, target);
    if (rc != kExitOk)
        return rc;
    if (!localFolder) {
        Kind k = LookupFor(x.c, "put", target, false);
        if (k == Kind::Failed)
            return kExitFailed;
        if (k == Kind::Folder)
            return Fail("put", target, "a remote folder of that name exists");
    }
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
