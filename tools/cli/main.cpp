// cirrola: the command-line client of the Tavix storage, over the public C
// interface of the Cirrola library.
#include "cirrola.h"
#include "secret.h"
#include "session.h"
#include "text.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <functional>
#include <map>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace cli;

namespace {

// ---------------------------------------------------------------- help texts

struct CommandHelp {
    const char *name;
    const char *usage;
    const char *text;
};

const char kSignInHelp[] =
    "Sign-in options (every command but init):\n"
    "  -u, --user EMAIL        the account's e-mail address (else CIRROLA_USER)\n"
    "  --password-file FILE    read the password from the first line of FILE\n"
    "The password is never taken from the command line. Without --password-file it\n"
    "comes from the environment variable CIRROLA_PASSWORD when that is set, else it\n"
    "is asked for on the terminal without echo.\n";

const CommandHelp kCommands[] = {
    {"ls", "cirrola ls [-l] [-R] [FOLDER]",
     "Lists the sub-folders and files of a remote folder (default /): folders first\n"
     "(shown with a trailing /), then files, each sorted by name.\n"
     "  -l   also show sizes in bytes and the UTC time of the last change\n"
     "  -R   list the sub-folders too, recursively\n"},
    {"get", "cirrola get REMOTE [LOCAL]",
     "Downloads a remote file or folder tree. LOCAL defaults to the remote name in\n"
     "the current folder; an existing local folder receives the item inside it. A\n"
     "file that exists at LOCAL is replaced; a folder download refuses an existing\n"
     "LOCAL. A download that fails or is stopped leaves nothing behind.\n"},
    {"put", "cirrola put LOCAL [REMOTE]",
     "Uploads a local file or folder tree. REMOTE defaults to /NAME; when REMOTE is\n"
     "an existing remote folder (or ends in /) the item is stored inside it. A remote\n"
     "file of the same path is replaced.\n"},
    {"rm", "cirrola rm [-r] REMOTE",
     "Deletes a remote file, or with -r a remote folder and everything in it, and\n"
     "leaves a deletion marker for it.\n"
     "  -r, -R   delete a folder with its contents\n"},
    {"mkdir", "cirrola mkdir REMOTE",
     "Creates a remote folder (its folder marker).\n"},
    {"mv", "cirrola mv OLD NEW",
     "Moves or renames a remote file or folder: downloads it to a private temporary\n"
     "folder, uploads it as NEW, then deletes OLD (leaving a deletion marker). When\n"
     "NEW is an existing folder (or ends in /) the item moves inside it. OLD is\n"
     "deleted only after NEW is stored.\n"},
    {"passwd", "cirrola passwd [--new-password-file FILE]",
     "Protects the account's content key with a new password (the key object is\n"
     "written again). The new password comes from FILE, else from the environment\n"
     "variable CIRROLA_NEW_PASSWORD, else it is asked twice on the terminal.\n"
     "Sign-in uses one password for the account service and the key object: change\n"
     "the account service's password to the same at once (in the local sandbox:\n"
     "tools/sandbox.sh set-password EMAIL, or do both with\n"
     "tools/sandbox.sh set-password --with-key EMAIL).\n"},
    {"init", "cirrola init --access-key KEY --bucket BUCKET [--secret-key-file FILE]",
     "Makes the key object of a new account in its bucket, under a password (no\n"
     "sign-in: used when an account is set up). The bucket must exist.\n"
     "  --access-key KEY         S3 access key ID (else CIRROLA_ACCESS_KEY)\n"
     "  --bucket BUCKET          the account's bucket (else CIRROLA_BUCKET)\n"
     "  --secret-key-file FILE   read the S3 secret key from FILE; else it comes from\n"
     "                           CIRROLA_SECRET_KEY, else it is asked on the terminal\n"
     "The password comes from --password-file, else CIRROLA_PASSWORD, else it is\n"
     "asked twice on the terminal.\n"},
    {"buckets", "cirrola buckets [--access-key KEY [--secret-key-file FILE]]",
     "Lists the buckets of an S3 key pair, one per line. The key pair is given as\n"
     "for init; without an access key the account's own key pair is fetched by\n"
     "signing in (-u EMAIL).\n"},
    {"help", "cirrola help [COMMAND]", "Shows the help of a command.\n"},
};

const CommandHelp *FindCommand(const std::string &name)
{
    for (const auto &c : kCommands)
        if (name == c.name)
            return &c;
    return nullptr;
}

void PrintMainHelp(FILE *out)
{
    fprintf(out,
            "Usage: cirrola [OPTIONS] COMMAND [ARGS]\n"
            "Works with the files of a Tavix storage account.\n\n"
            "Commands:\n");
    for (const auto &c : kCommands)
        fprintf(out, "  %s\n", c.usage);
    fprintf(out,
            "\n%s"
            "Other options:\n"
            "  -q, --quiet   no progress bar (it is drawn on standard error only when that\n"
            "                is a terminal)\n"
            "  -h, --help    show help; cirrola help COMMAND or cirrola COMMAND --help\n\n"
            "Remote paths may be written docs/a.txt or /docs/a.txt.\n"
            "Environment: CIRROLA_S3_ENDPOINT (host[:port] or URL of the S3 service) and\n"
            "CIRROLA_AUTH_URL (address of the account service's sign-in page) replace the\n"
            "built-in endpoints.\n"
            "Ctrl-C stops a transfer before its next item; the command then exits with 130.\n"
            "While no transfer runs (sign-in), a second Ctrl-C ends the client at once.\n"
            "Exit status: 0 done, 1 failed, 2 wrong usage, 130 stopped.\n",
            kSignInHelp);
}

void PrintCommandHelp(const CommandHelp &c, FILE *out)
{
    fprintf(out, "Usage: %s\n\n%s", c.usage, c.text);
    std::string n = c.name;
    if (n != "init" && n != "buckets" && n != "help")
        fprintf(out, "\n%s", kSignInHelp);
    if (n == "buckets")
        fprintf(out, "\n%s", kSignInHelp);
}

int UsageError(const std::string &command, const std::string &message)
{
    fprintf(stderr, "cirrola: %s\n", message.c_str());
    const CommandHelp *c = FindCommand(command);
    if (c != nullptr)
        fprintf(stderr, "Usage: %s\n", c->usage);
    else
        fprintf(stderr, "Usage: cirrola [OPTIONS] COMMAND [ARGS] (see cirrola --help)\n");
    return kExitUsage;
}

// ---------------------------------------------------------------- arguments

struct Args {
    std::string command;
    std::vector<std::string> operands;
    SignInOptions signIn;
    std::string newPasswordFile;
    std::string secretKeyFile;
    std::string accessKey;
    std::string bucket;
    bool longFormat = false;
    bool recursive = false;
    bool quiet = false;
    bool help = false;
    std::vector<std::string> flagsSeen;  // for the per-command check
};

// Parses the command line. Returns -1 when fine, else an exit code.
int ParseArgs(int argc, char **argv, Args &a)
{
    bool noMoreOptions = false;
    auto needValue = [&](int &i, std::string &slot,
                         const std::string &inlineValue, bool hasInline) -> bool {
        if (hasInline) {
            slot = inlineValue;
            return true;
        }
        if (i + 1 >= argc)
            return false;
        slot = argv[++i];
        return true;
    };
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (noMoreOptions || arg.size() < 2 || arg[0] != '-') {
            if (a.command.empty())
                a.command = arg;
            else
                a.operands.push_back(arg);
            continue;
        }
        if (arg == "--") {
            noMoreOptions = true;
            continue;
        }
        if (arg.compare(0, 2, "--") == 0) {
            std::string name = arg, value;
            bool hasInline = false;
            size_t eq = arg.find('=');
            if (eq != std::string::npos) {
                name = arg.substr(0, eq);
                value = arg.substr(eq + 1);
                hasInline = true;
            }
            if (name == "--password" || name == "--secret-key" || name == "--new-password") {
                if (hasInline)
                    Wipe(argv[i] + eq + 1, value.size());
                return UsageError(a.command,
                                  "secrets are not accepted on the command line (other users "
                                  "could see them); see cirrola --help");
            }
            std::string *slot = nullptr;
            if (name == "--user")
                slot = &a.signIn.user;
            else if (name == "--password-file")
                slot = &a.signIn.passwordFile;
            else if (name == "--new-password-file")
                slot = &a.newPasswordFile;
            else if (name == "--secret-key-file")
                slot = &a.secretKeyFile;
            else if (name == "--access-key")
                slot = &a.accessKey;
            else if (name == "--bucket")
                slot = &a.bucket;
            if (slot != nullptr) {
                if (!needValue(i, *slot, value, hasInline) || slot->empty())
                    return UsageError(a.command, "option " + name + " needs a value");
                a.flagsSeen.push_back(name);
                continue;
            }
            if (hasInline)
                return UsageError(a.command, "option " + name + " takes no value");
            if (name == "--help")
                a.help = true;
            else if (name == "--quiet")
                a.quiet = true;
            else if (name == "--long")
                a.longFormat = true, a.flagsSeen.push_back("-l");
            else if (name == "--recursive")
                a.recursive = true, a.flagsSeen.push_back("-R");
            else
                return UsageError(a.command, "unknown option " + name);
            continue;
        }
        // Short options, possibly combined (-lR).
        for (size_t k = 1; k < arg.size(); ++k) {
            char c = arg[k];
            switch (c) {
            case 'h':
                a.help = true;
                break;
            case 'q':
                a.quiet = true;
                break;
            case 'l':
                a.longFormat = true;
                a.flagsSeen.push_back("-l");
                break;
            case 'R':
            case 'r':
                a.recursive = true;
                a.flagsSeen.push_back("-R");
                break;
            case 'u': {
                std::string rest = arg.substr(k + 1);
                if (!rest.empty())
                    a.signIn.user = rest;
                else if (i + 1 < argc)
                    a.signIn.user = argv[++i];
                else
                    return UsageError(a.command, "option -u needs a value");
                k = arg.size();
                break;
            }
            case 'p':
                return UsageError(a.command,
                                  "the password is not accepted on the command line (other "
                                  "users could see it); use --password-file, CIRROLA_PASSWORD "
                                  "or the terminal prompt");
            default:
                return UsageError(a.command, std::string("unknown option -") + c);
            }
        }
    }
    return -1;
}

// Which options each command takes besides the sign-in and general ones.
int CheckOptions(const Args &a)
{
    static const std::map<std::string, std::vector<std::string>> allowed = {
        {"ls", {"-l", "-R"}},
        {"get", {}},
        {"put", {}},
        {"rm", {"-R"}},
        {"mkdir", {}},
        {"mv", {}},
        {"passwd", {"--new-password-file"}},
        {"init", {"--access-key", "--bucket", "--secret-key-file"}},
        {"buckets", {"--access-key", "--secret-key-file"}},
        {"help", {}},
    };
    auto it = allowed.find(a.command);
    if (it == allowed.end())
        return UsageError("", "unknown command '" + a.command + "'");
    static const std::vector<std::string> signIn = {"--user", "--password-file"};
    for (const auto &f : a.flagsSeen) {
        bool ok = std::find(it->second.begin(), it->second.end(), f) != it->second.end();
        if (!ok && a.command != "init")
            ok = std::find(signIn.begin(), signIn.end(), f) != signIn.end();
        if (!ok && a.command == "init" && f == "--password-file")
            ok = true;
        if (!ok) {
            std::string shown = f == "-R" && a.command == "rm" ? "-r" : f;
            return UsageError(a.command, "option " + shown + " does not apply to " + a.command);
        }
    }
    if (!a.signIn.user.empty() && a.command == "init")
        return UsageError(a.command, "option -u does not apply to init");
    return -1;
}

// ---------------------------------------------------------------- helpers

std::u16string Wide(const std::string &utf8)
{
    std::u16string w;
    Utf8ToUtf16(utf8, w);
    return w;
}

bool ValidUtf8(const std::string &s)
{
    std::u16string w;
    return Utf8ToUtf16(s, w);
}

int Fail(const std::string &command, const std::string &subject, const std::string &what)
{
    if (subject.empty())
        fprintf(stderr, "cirrola: %s: %s\n", command.c_str(), what.c_str());
    else
        fprintf(stderr, "cirrola: %s %s: %s\n", command.c_str(), subject.c_str(), what.c_str());
    return kExitFailed;
}

struct Entry {
    std::string name;
    bool folder = false;
    uint64_t size = 0;
    uint64_t modified = 0;
};

// Lists one remote folder: its items sorted (folders first, then files,
// each by name). False when the listing failed.
bool ListFolder(AS3_Connection *c, const std::string &folder, std::vector<Entry> &out)
{
    out.clear();
    std::u16string w = Wide(folder);
    AS3_FindHandle *h;
    {
        RunningCall running(c);
        h = AS3_FindFirst(c, w.c_str());
    }
    if (h == nullptr)
        return false;
    AS3_FileInfo info;
    memset(&info, 0, sizeof info);
    while (AS3_FindNext(h, &info)) {
        Entry e;
        e.name = Narrow(info.name);
        e.folder = info.attributes == 1;
        e.size = (static_cast<uint64_t>(info.sizeHigh) << 32) | info.sizeLow;
        e.modified = (static_cast<uint64_t>(info.modifiedHigh) << 32) | info.modifiedLow;
        AS3_FreeFileInfo(&info);
        memset(&info, 0, sizeof info);
        if (!e.name.empty())
            out.push_back(e);
    }
    AS3_FindClose(h);
    std::sort(out.begin(), out.end(), [](const Entry &a, const Entry &b) {
        if (a.folder != b.folder)
            return a.folder;
        return a.name < b.name;
    });
    return true;
}

enum class Kind { Missing, File, Folder, Failed };

// Finds whether a normalised remote path is a folder or a file by listing its
// parent. A path that is both (a file /x next to objects under /x/) counts
// as a folder.
Kind Lookup(AS3_Connection *c, const std::string &path, Entry *found = nullptr)
{
    if (path == "/")
        return Kind::Folder;
    std::vector<Entry> items;
    if (!ListFolder(c, RemoteParent(path), items))
        return Kind::Failed;
    std::string name = RemoteBaseName(path);
    Kind kind = Kind::Missing;
    for (const auto &e : items) {
        if (e.name != name)
            continue;
        if (e.folder) {
            if (found)
                *found = e;
            return Kind::Folder;
        }
        if (found)
            *found = e;
        kind = Kind::File;
    }
    return kind;
}

std::string LibToLocalName(const std::string &remoteName)
{
    std::u16string w = Wide(remoteName);
    LibString mapped(AS3_RemoteToLocal(w.c_str()));
    return Narrow(mapped.get());
}

std::string LibToRemoteName(const std::string &localName)
{
    std::u16string w = Wide(localName);
    LibString mapped(AS3_LocalToRemote(w.c_str()));
    return Narrow(mapped.get());
}

// Counts the files and folders of a local tree (for the progress counter).
int CountLocalItems(const std::string &path, int depth = 0)
{
    struct stat st;
    if (lstat(path.c_str(), &st) != 0)
        return 0;
    if (!S_ISDIR(st.st_mode))
        return 1;
    int n = 1;
    if (depth > 64)
        return n;
    DIR *d = opendir(path.c_str());
    if (d == nullptr)
        return n;
    while (struct dirent *e = readdir(d)) {
        if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0)
            continue;
        n += CountLocalItems(path + "/" + e->d_name, depth + 1);
    }
    closedir(d);
    return n;
}

int TransferExit(int result, const std::string &command, const std::string &subject,
                 const std::string &what)
{
    if (result == 0)
        return kExitOk;
    if (result == 1) {
        fprintf(stderr, "cirrola: %s %s: stopped\n", command.c_str(), subject.c_str());
        return kExitStopped;
    }
    return Fail(command, subject, what);
}

// ---------------------------------------------------------------- commands

struct Context {
    AS3_Connection *c = nullptr;
    std::string bucket;
    std::string email;
    bool progress = false;
};

// Names go to a terminal with control characters masked.
std::string Shown(const std::string &name)
{
    static const bool terminal = isatty(1);
    return terminal ? Printable(name) : name;
}

void PrintEntry(const Entry &e, bool longFormat)
{
    std::string name = Shown(e.name) + (e.folder ? "/" : "");
    if (!longFormat) {
        printf("%s\n", name.c_str());
        return;
    }
    if (e.folder)
        printf("d %12s  %-19s  %s\n", "-", "-", name.c_str());
    else
        printf("- %12llu  %-19s  %s\n", static_cast<unsigned long long>(e.size),
               FormatFileTime(e.modified).c_str(), name.c_str());
}

int CmdLs(Context &x, const Args &a)
{
    if (a.operands.size() > 1)
        return UsageError("ls", "too many arguments");
    std::string arg = a.operands.empty() ? "/" : a.operands[0];
    std::string path = NormaliseRemotePath(arg);
    Entry single;
    Kind kind = Lookup(x.c, path, &single);
    if (kind == Kind::Failed)
        return Fail("ls", path, "listing failed");
    if (kind == Kind::Missing)
        return Fail("ls", path, "no such file or folder");
    if (kind == Kind::File) {
        PrintEntry(single, a.longFormat);
        return kExitOk;
    }
    std::vector<std::string> queue = {path};
    bool first = true;
    while (!queue.empty()) {
        if (StopRequested()) {
            fflush(stdout);
            fprintf(stderr, "cirrola: ls %s: stopped\n", path.c_str());
            return kExitStopped;
        }
        std::string folder = queue.front();
        queue.erase(queue.begin());
        std::vector<Entry> items;
        if (!ListFolder(x.c, folder, items)) {
            fflush(stdout);
            return Fail("ls", folder, "listing failed");
        }
        if (a.recursive) {
            printf("%s%s:\n", first ? "" : "\n", Shown(folder).c_str());
            std::vector<std::string> subs;
            for (const auto &e : items)
                if (e.folder)
                    subs.push_back(RemoteJoin(folder, e.name));
            queue.insert(queue.begin(), subs.begin(), subs.end());
        }
        first = false;
        for (const auto &e : items)
            PrintEntry(e, a.longFormat);
    }
    return kExitOk;
}

int CmdGet(Context &x, const Args &a)
{
    if (a.operands.empty() || a.operands.size() > 2)
        return UsageError("get", a.operands.empty() ? "missing REMOTE" : "too many arguments");
    std::string path = NormaliseRemotePath(a.operands[0]);
    Kind kind = Lookup(x.c, path);
    if (kind == Kind::Failed)
        return Fail("get", path, "listing the parent folder failed");
    if (kind == Kind::Missing)
        return Fail("get", path, "no such file or folder");
    std::string name = path == "/" ? x.bucket : LibToLocalName(RemoteBaseName(path));
    if (name.empty())
        return Fail("get", path, "the name has no local form");
    std::string local;
    if (a.operands.size() == 2) {
        local = LocalStripSlashes(a.operands[1]);
        struct stat st;
        if (stat(local.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
            local = (local == "/" ? "" : local) + "/" + name;
    } else {
        local = name;
    }
    struct stat st;
    if (kind == Kind::Folder && lstat(local.c_str(), &st) == 0)
        return Fail("get", path, local + " already exists");
    if (kind == Kind::File && stat(local.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        return Fail("get", path, local + " is a folder");
    int type = kind == Kind::Folder ? 2 : 1;
    std::u16string wr = Wide(path), wl = Wide(local);
    int total;
    {
        RunningCall running(x.c);
        total = AS3_GetFileCount(x.c, wr.c_str(), type, 0);
    }
    if (StopRequested())
        return TransferExit(1, "get", path, "");
    Progress progress("get", total, x.progress);
    int result;
    {
        RunningCall running(x.c);
        result = AS3_DownloadFileTo(x.c, wr.c_str(), wl.c_str(), type, Progress::Callback,
                                    reinterpret_cast<intptr_t>(&progress));
    }
    progress.Finish();
    return TransferExit(result, "get", path, "download failed");
}

int CmdPut(Context &x, const Args &a)
{
    if (a.operands.empty() || a.operands.size() > 2)
        return UsageError("put", a.operands.empty() ? "missing LOCAL" : "too many arguments");
    std::string local = LocalStripSlashes(a.operands[0]);
    struct stat st;
    if (stat(local.c_str(), &st) != 0)
        return Fail("put", local, std::string("cannot read it: ") + strerror(errno));
    bool localFolder = S_ISDIR(st.st_mode);
    if (!localFolder && !S_ISREG(st.st_mode))
        return Fail("put", local, "not a regular file or folder");
    std::string base = LocalBaseName(local);
    if (base == "/" || base == "." || base == "..") {
        char *real = realpath(local.c_str(), nullptr);
        if (real != nullptr) {
            base = LocalBaseName(real);
            free(real);
        }
    }
    std::string remoteName = LibToRemoteName(base);
    if (remoteName.empty() || remoteName == "/")
        return Fail("put", local, "give REMOTE: the local name has no remote form");

    std::string target;
    if (a.operands.size() == 2) {
        std::string given = a.operands[1];
        target = NormaliseRemotePath(given);
        bool into = target == "/" || given.back() == '/';
        if (!into) {
            Kind k = Lookup(x.c, target);
            if (k == Kind::Failed)
                return Fail("put", target, "listing the parent folder failed");
            into = k == Kind::Folder;
        }
        if (into)
            target = RemoteJoin(target, remoteName);
    } else {
        target = "/" + remoteName;
    }
    if (!localFolder) {
        Kind k = Lookup(x.c, target);
        if (k == Kind::Failed)
            return Fail("put", target, "listing the parent folder failed");
        if (k == Kind::Folder)
            return Fail("put", target, "a remote folder of that name exists");
    }
    std::u16string wr = Wide(target), wl = Wide(local);
    Progress progress("put", CountLocalItems(local), x.progress);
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

int CmdRm(Context &x, const Args &a)
{
    if (a.operands.size() != 1)
        return UsageError("rm", a.operands.empty() ? "missing REMOTE" : "too many arguments");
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
    int type = kind == Kind::Folder ? 2 : 1;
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

int CmdMkdir(Context &x, const Args &a)
{
    if (a.operands.size() != 1)
        return UsageError("mkdir", a.operands.empty() ? "missing REMOTE" : "too many arguments");
    std::string path = NormaliseRemotePath(a.operands[0]);
    if (path == "/")
        return Fail("mkdir", path, "already exists");
    Kind kind = Lookup(x.c, path);
    if (kind == Kind::Failed)
        return Fail("mkdir", path, "listing the parent folder failed");
    if (kind == Kind::Folder)
        return Fail("mkdir", path, "already exists");
    if (kind == Kind::File)
        return Fail("mkdir", path, "a file of that name exists");
    std::u16string wr = Wide(path);
    int result;
    {
        RunningCall running(x.c);
        result = AS3_CreateFolder(x.c, wr.c_str());
    }
    return TransferExit(result, "mkdir", path, "folder creation failed");
}

int CmdMv(Context &x, const Args &a)
{
    if (a.operands.size() != 2)
        return UsageError("mv", a.operands.size() < 2 ? "missing OLD or NEW" : "too many arguments");
    std::string from = NormaliseRemotePath(a.operands[0]);
    std::string given = a.operands[1];
    std::string to = NormaliseRemotePath(given);
    if (from == "/")
        return Fail("mv", from, "cannot move the root folder");
    Kind kind = Lookup(x.c, from);
    if (kind == Kind::Failed)
        return Fail("mv", from, "listing the parent folder failed");
    if (kind == Kind::Missing)
        return Fail("mv", from, "no such file or folder");
    Kind toKind = to == "/" ? Kind::Folder : Lookup(x.c, to);
    if (toKind == Kind::Failed)
        return Fail("mv", to, "listing the parent folder failed");
    if (toKind == Kind::Folder || given.back() == '/') {
        to = RemoteJoin(to, RemoteBaseName(from));
        toKind = Lookup(x.c, to);
        if (toKind == Kind::Failed)
            return Fail("mv", to, "listing the parent folder failed");
    }
    if (to == from) {
        fprintf(stderr, "cirrola: mv %s: source and destination are the same; nothing done\n",
                from.c_str());
        return kExitOk;
    }
    if (kind == Kind::Folder && RemoteIsWithin(from, to))
        return Fail("mv", from, "cannot move a folder into itself");
    if (toKind == Kind::Folder || (toKind == Kind::File && kind == Kind::Folder))
        return Fail("mv", from, to + " already exists");

    int type = kind == Kind::Folder ? 2 : 1;
    std::u16string wfrom = Wide(from), wto = Wide(to);
    AS3_WChar *tempRaw = nullptr;
    int total;
    {
        RunningCall running(x.c);
        total = AS3_GetFileCount(x.c, wfrom.c_str(), type, 0);
    }
    int result;
    {
        Progress progress("mv: get", total, x.progress);
        RunningCall running(x.c);
        result = StopRequested() ? 1
                                 : AS3_DownloadFile(x.c, wfrom.c_str(), type, &tempRaw,
                                                    Progress::Callback,
                                                    reinterpret_cast<intptr_t>(&progress));
    }
    if (result != 0)
        return TransferExit(result, "mv", from, "download failed");
    LibString temp(tempRaw);
    if (StopRequested()) {
        AS3_DeleteDownloadedFile(x.c, temp.get());
        return TransferExit(1, "mv", from, "");
    }
    {
        std::string tempLocal = Narrow(temp.get());
        Progress progress("mv: put", CountLocalItems(tempLocal), x.progress);
        RunningCall running(x.c);
        AS3_BeginUploadTransaction(x.c);
        result = AS3_UploadFile(x.c, wto.c_str(), temp.get(), Progress::Callback,
                                reinterpret_cast<intptr_t>(&progress));
    }
    if (result != 0) {
        AS3_DeleteDownloadedFile(x.c, temp.get());
        return TransferExit(result, "mv", from,
                            "upload to " + to + " failed; " + from + " is left as it was");
    }
    if (StopRequested()) {
        AS3_DeleteDownloadedFile(x.c, temp.get());
        fprintf(stderr, "cirrola: mv %s: stopped after %s was stored; %s is still there\n",
                from.c_str(), to.c_str(), from.c_str());
        return kExitStopped;
    }
    {
        int count;
        {
            RunningCall running(x.c);
            count = AS3_GetFileCount(x.c, wfrom.c_str(), type, 1);
        }
        Progress progress("mv: rm", count, x.progress);
        RunningCall running(x.c);
        result = AS3_DeleteFile(x.c, wfrom.c_str(), type, 1, Progress::Callback,
                                reinterpret_cast<intptr_t>(&progress));
    }
    AS3_DeleteDownloadedFile(x.c, temp.get());
    return TransferExit(result, "mv", from,
                        "deleting it failed after " + to + " was stored");
}

int CmdPasswd(Context &x, const Args &a)
{
    if (!a.operands.empty())
        return UsageError("passwd", "too many arguments");
    Secret fresh;
    int rc = GetSecret(a.newPasswordFile, "CIRROLA_NEW_PASSWORD", "New password: ", true,
                       "new password", fresh);
    if (rc != kExitOk)
        return rc;
    int ok;
    {
        RunningCall running(x.c);
        ok = AS3_ChangePassword(x.c, fresh.wide());
    }
    fresh.clear();
    if (!ok)
        return Fail("passwd", "",
                    "writing the key object failed; the old password still opens it");
    printf("The key object of %s is now protected by the new password.\n"
           "Sign-in uses one password for the account service and the key object:\n"
           "change the account service's password to the same now (local sandbox:\n"
           "tools/sandbox.sh set-password %s).\n",
           x.email.c_str(), x.email.c_str());
    return kExitOk;
}

// The key pair of init and buckets: access key from the option or the
// environment, secret key from a file, the environment or the terminal.
int GetKeyPair(const Args &a, std::string &access, Secret &secret)
{
    access = a.accessKey;
    if (access.empty()) {
        const char *env = getenv("CIRROLA_ACCESS_KEY");
        if (env != nullptr)
            access = env;
    }
    if (access.empty())
        return kExitUsage;
    return GetSecret(a.secretKeyFile, "CIRROLA_SECRET_KEY", "Secret key for " + access + ": ",
                     false, "secret key", secret);
}

int CmdInit(const Args &a)
{
    if (!a.operands.empty())
        return UsageError("init", "too many arguments");
    std::string bucket = a.bucket;
    if (bucket.empty()) {
        const char *env = getenv("CIRROLA_BUCKET");
        if (env != nullptr)
            bucket = env;
    }
    std::string access;
    Secret secret;
    if (a.accessKey.empty() && getenv("CIRROLA_ACCESS_KEY") == nullptr)
        return UsageError("init", "missing --access-key");
    if (bucket.empty())
        return UsageError("init", "missing --bucket");
    if (!ValidUtf8(bucket) || !ValidUtf8(a.accessKey))
        return Fail("init", "", "the bucket or access key is not valid UTF-8 text");
    int rc = GetKeyPair(a, access, secret);
    if (rc != kExitOk)
        return rc;
    Secret password;
    rc = GetSecret(a.signIn.passwordFile, "CIRROLA_PASSWORD", "Password for the new key: ", true,
                   "password", password);
    if (rc != kExitOk)
        return rc;
    std::u16string wa = Wide(access), wb = Wide(bucket);
    char *key = nullptr;
    int exists = 0;
    int ok = AS3_CreateKey(wa.c_str(), secret.wide(), wb.c_str(), password.wide(), &key, &exists);
    password.clear();
    secret.clear();
    if (key != nullptr) {
        Wipe(key, 96);
        AS3_Free(key);
    }
    if (ok) {
        printf("The key object of bucket %s is made.\n", bucket.c_str());
        return kExitOk;
    }
    if (exists)
        return Fail("init", bucket, "the bucket already holds a key object; nothing written");
    return Fail("init", bucket,
                "making the key object failed (does the bucket exist, is the key pair right?)");
}

int CmdBuckets(const Args &a)
{
    if (!a.operands.empty())
        return UsageError("buckets", "too many arguments");
    std::string access;
    Secret secret;
    LibString list;
    if (!a.accessKey.empty() || getenv("CIRROLA_ACCESS_KEY") != nullptr) {
        int rc = GetKeyPair(a, access, secret);
        if (rc != kExitOk)
            return rc;
        std::u16string wa = Wide(access);
        list.reset(AS3_GetBucketList(wa.c_str(), secret.wide()));
        secret.clear();
    } else {
        // The account's own key pair, from the account service.
        std::string email = a.signIn.user;
        if (email.empty() && getenv("CIRROLA_USER") != nullptr)
            email = getenv("CIRROLA_USER");
        if (email.empty())
            return UsageError("buckets", "give --access-key KEY or sign in with -u EMAIL");
        Secret password;
        int rc = GetSecret(a.signIn.passwordFile, "CIRROLA_PASSWORD",
                           "Password for " + email + ": ", false, "password", password);
        if (rc != kExitOk)
            return rc;
        std::u16string we = Wide(email);
        AS3_WChar *ak = nullptr, *sk = nullptr, *bk = nullptr;
        int ok = AS3_AuthenticateHTTP(we.c_str(), password.wide(), &ak, &sk, &bk);
        password.clear();
        if (!ok)
            return Fail("buckets", "",
                        "sign-in as " + email + " failed: the account service refused the "
                        "e-mail address or password, or could not be reached");
        list.reset(AS3_GetBucketList(ak, sk));
        size_t n = 0;
        while (sk[n] != 0)
            ++n;
        Wipe(sk, n * sizeof(AS3_WChar));
        AS3_Free(ak);
        AS3_Free(sk);
        AS3_Free(bk);
    }
    std::string text = Narrow(list.get());
    if (text.empty())
        return Fail("buckets", "", "no bucket listed (there is none, or the key pair was refused)");
    std::vector<std::string> names;
    size_t start = 0;
    while (start <= text.size()) {
        size_t nl = text.find('\n', start);
        if (nl == std::string::npos)
            nl = text.size();
        if (nl > start)
            names.push_back(text.substr(start, nl - start));
        start = nl + 1;
    }
    std::sort(names.begin(), names.end());
    for (const auto &n : names)
        printf("%s\n", n.c_str());
    return kExitOk;
}

int Run(int argc, char **argv)
{
    Args a;
    int rc = ParseArgs(argc, argv, a);
    if (rc >= 0)
        return rc;
    if (a.command.empty()) {
        if (a.help) {
            PrintMainHelp(stdout);
            return kExitOk;
        }
        return UsageError("", "missing command");
    }
    if (a.command == "help") {
        if (a.operands.empty()) {
            PrintMainHelp(stdout);
            return kExitOk;
        }
        const CommandHelp *c = FindCommand(a.operands[0]);
        if (c == nullptr || a.operands.size() > 1)
            return UsageError("help", "unknown command '" + a.operands[0] + "'");
        PrintCommandHelp(*c, stdout);
        return kExitOk;
    }
    const CommandHelp *help = FindCommand(a.command);
    if (help == nullptr)
        return UsageError("", "unknown command '" + a.command + "'");
    if (a.help) {
        PrintCommandHelp(*help, stdout);
        return kExitOk;
    }
    rc = CheckOptions(a);
    if (rc >= 0)
        return rc;
    for (const auto &op : a.operands)
        if (!ValidUtf8(op))
            return UsageError(a.command, "argument is not valid UTF-8 text: " + op);

    // Operand counts are checked before anyone is asked for a password.
    static const std::map<std::string, std::pair<size_t, size_t>> counts = {
        {"ls", {0, 1}}, {"get", {1, 2}}, {"put", {1, 2}}, {"rm", {1, 1}},
        {"mkdir", {1, 1}}, {"mv", {2, 2}}, {"passwd", {0, 0}}, {"init", {0, 0}},
        {"buckets", {0, 0}},
    };
    auto range = counts.at(a.command);
    if (a.operands.size() < range.first)
        return UsageError(a.command, "missing argument");
    if (a.operands.size() > range.second)
        return UsageError(a.command, "too many arguments");

    if (a.command == "init")
        return CmdInit(a);
    if (a.command == "buckets")
        return CmdBuckets(a);

    Context x;
    x.progress = ProgressWanted(a.quiet);
    rc = SignIn(a.signIn, x.c, x.bucket, &x.email);
    if (rc != kExitOk)
        return rc;
    if (a.command == "ls")
        rc = CmdLs(x, a);
    else if (a.command == "get")
        rc = CmdGet(x, a);
    else if (a.command == "put")
        rc = CmdPut(x, a);
    else if (a.command == "rm")
        rc = CmdRm(x, a);
    else if (a.command == "mkdir")
        rc = CmdMkdir(x, a);
    else if (a.command == "mv")
        rc = CmdMv(x, a);
    else if (a.command == "passwd")
        rc = CmdPasswd(x, a);
    AS3_Disconnect(x.c);
    return rc;
}

}  // namespace

int main(int argc, char **argv)
{
    setvbuf(stdout, nullptr, _IOLBF, 0);
    InstallStopHandling();
    AS3_InitModule();
    int rc = Run(argc, argv);
    AS3_CloseModule();
    ShutdownStopHandling();
    if (fflush(stdout) != 0 && rc == kExitOk) {
        fprintf(stderr, "cirrola: writing the output failed\n");
        rc = kExitFailed;
    }
    return rc;
}
