// cirrola ls
#include "commands.h"

#include "remote.h"
#include "report.h"
#include "stop.h"
#include "text.h"

#include <cstdio>
#include <deque>
#include <string>

namespace cli {

namespace {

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

int Stopped(const std::string &path)
{
    fprintf(stderr, "cirrola: ls %s: stopped\n", path.c_str());
    return kExitStopped;
}

// The longest key a server stores (S3's limit, in bytes). A sub-folder whose
// prefix is longer holds nothing: a listing that offers one has a tree
// without end, and -R stops there, as a download stops at the longest path.
constexpr size_t kMaxKeyBytes = 1024;

// Lists a folder, with -R its sub-folders depth first, each under a heading.
int ListTree(Context &x, const Args &a, const std::string &path)
{
    std::deque<std::string> queue = {path};
    bool first = true;
    while (!queue.empty()) {
        if (StopRequested()) {
            fflush(stdout);
            return Stopped(path);
        }
        std::string folder = queue.front();
        queue.pop_front();
        std::vector<Entry> items;
        if (!ListFolder(x.c, folder, items)) {
            fflush(stdout);
            return StopRequested() ? Stopped(path) : Fail("ls", folder, WithCause("listing failed"));
        }
        if (a.recursive) {
            printf("%s%s:\n", first ? "" : "\n", Shown(folder).c_str());
            for (auto e = items.rbegin(); e != items.rend(); ++e)
                if (HasOwnListing(*e))
                    queue.push_front(RemoteJoin(folder, e->name));
        }
        first = false;
        for (const auto &e : items)
            PrintEntry(e, a.longFormat);
        if (!queue.empty() && queue.front().size() + 1 > kMaxKeyBytes) {
            fflush(stdout);
            return Fail("ls", queue.front().substr(0, 64) + "...",
                        "deeper than any stored key can lie (" + std::to_string(kMaxKeyBytes) +
                            " bytes); the listing stops here");
        }
    }
    return kExitOk;
}

}  // namespace

int CmdLs(Context &x, const Args &a)
{
    std::string path = NormaliseRemotePath(a.operands.empty() ? "/" : a.operands[0]);
    Entry single;
    Kind kind = Lookup(x.c, path, &single);
    if (kind == Kind::Failed)
        return StopRequested() ? Stopped(path) : Fail("ls", path, WithCause("listing failed"));
    if (kind == Kind::Missing)
        return Fail("ls", path, "no such file or folder");
    if (kind == Kind::File) {
        PrintEntry(single, a.longFormat);
        return kExitOk;
    }
    return ListTree(x, a, path);
}

}  // namespace cli
