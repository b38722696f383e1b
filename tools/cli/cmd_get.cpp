// cirrola get
#include "commands.h"

#include "lib_strings.h"
#include "local_files.h"
#include "progress.h"
#include "remote.h"
#include "report.h"
#include "staging.h"
#include "stop.h"
#include "text.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <climits>
#include <memory>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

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

// LOCAL written with a trailing slash names a folder: a file is only stored
// into one that is there, never under that name or over a file of that name.
bool NamesMissingFolder(const Args &a)
{
    if (a.operands.size() < 2 || a.operands[1].empty() || a.operands[1].back() != '/')
        return false;
    struct stat st;
    return stat(a.operands[1].c_str(), &st) != 0 || !S_ISDIR(st.st_mode);
}

// Links followed at most on the way from LOCAL to the file it leads to.
constexpr int kMaxLinkHops = 40;

// The path a link leads to: its text, taken from the link's folder when
// relative.
std::string LinkTarget(const std::string &link)
{
    std::vector<char> text(PATH_MAX + 1);
    ssize_t n = readlink(link.c_str(), text.data(), PATH_MAX);
    if (n <= 0)
        return "";
    std::string target(text.data(), static_cast<size_t>(n));
    if (target[0] == '/')
        return target;
    return (LocalParent(link) == "/" ? "" : LocalParent(link)) + "/" + target;
}

// True when LOCAL is a chain of links, each of this user's own, that ends
// at a file. A link of another user is never followed (another local user
// could plant one in a shared folder towards the victim's files); false
// with *foreign set then.
bool LeadsToFile(const std::string &local, bool *foreign)
{
    *foreign = false;
    std::string current = local;
    for (int hop = 0; hop <= kMaxLinkHops; ++hop) {
        struct stat st;
        if (lstat(current.c_str(), &st) != 0)
            return false;
        if (!S_ISLNK(st.st_mode))
            return hop > 0 && S_ISREG(st.st_mode);
        if (st.st_uid != geteuid()) {
            *foreign = true;
            return false;
        }
        current = LinkTarget(current);
        if (current.empty())
            return false;
    }
    return false;
}

// The file a download replaces: a link of the user's to a file stays, and
// the file it leads to takes the content, as when a program writes to it.
// "" when LOCAL is a link of another user's that leads to a file.
std::string ReplacedFile(const std::string &local)
{
    bool foreign = false;
    if (!LeadsToFile(local, &foreign))
        return foreign ? "" : local;
    std::unique_ptr<char, decltype(&free)> real(realpath(local.c_str(), nullptr), &free);
    return real ? std::string(real.get()) : local;
}

// A file of the user's that a download replaces keeps its mode, as when the
// library replaces one itself: a private file stays private. The mode of
// another user's file is never taken (it may be a bait that lets its owner
// read what is downloaded). False (errno set) when the mode cannot be given
// to the staged copy.
bool KeepMode(const std::string &staged, const std::string &local)
{
    struct stat old;
    if (lstat(local.c_str(), &old) != 0 || !S_ISREG(old.st_mode) || old.st_uid != geteuid())
        return true;
    return chmod(staged.c_str(), old.st_mode & 07777) == 0;
}

// A file is downloaded into a private folder beside LOCAL and moved into
// place when whole: what a second Ctrl-C finds to remove is that folder.
int DownloadFile(Context &x, const std::string &path, const std::string &given,
                 Progress &progress)
{
    std::string local = ReplacedFile(given);
    if (local.empty())
        return Fail("get", path, given + " is a symbolic link of another user: not followed");
    // Decrypted data that a killed get left here goes first.
    RemoveStaleStaging(LocalParent(local), kGetStagingStem);
    std::string folder = MakeStagingFolder(LocalParent(local), kGetStagingStem);
    if (folder.empty())
        return Fail("get", path, "cannot make a folder beside " + local + ": " + strerror(errno));
    TemporaryPath stage(folder);
    std::string staged = folder + "/" + LocalBaseName(local);
    std::u16string wr = Wide(path), wl = Wide(staged);
    int result;
    {
        RunningCall running(x.c);
        result = AS3_DownloadFileTo(x.c, wr.c_str(), wl.c_str(), AS3_ITEM_FILE, Progress::Callback,
                                    reinterpret_cast<intptr_t>(&progress));
    }
    progress.Finish();
    if (result == 0 && (!KeepMode(staged, local) || rename(staged.c_str(), local.c_str()) != 0)) {
        stage.Remove();
        return Fail("get", path, "cannot store it as " + local + ": " + strerror(errno));
    }
    stage.Remove();
    return TransferExit(result, "get", path, "download failed");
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
    if (kind == Kind::File && NamesMissingFolder(a))
        return Fail("get", path, a.operands[1] + " is not a folder");
    Progress progress("get", CountItems(x.c, path, kind, false, x.progress), x.progress);
    if (StopRequested())
        return TransferExit(1, "get", path, "");
    if (kind == Kind::File)
        return DownloadFile(x, path, local, progress);
    // The library removes the folder itself after a failure or a stop; a
    // second Ctrl-C cannot wait for that.
    TemporaryPath made(local);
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
