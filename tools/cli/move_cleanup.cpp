#include "move_cleanup.h"

#include "lib_strings.h"
#include "progress.h"
#include "remote.h"
#include "stop.h"
#include "text.h"

#include <algorithm>
#include <chrono>
#include <map>

namespace cli {

namespace {

using Clock = std::chrono::steady_clock;

// How long a folder listing may serve the ETag checks of its files. A listing
// that took longer than this serves as long as it took: listing again for
// every file would make moving a large folder quadratic in its size.
constexpr auto kListingReuse = std::chrono::milliseconds(200);

constexpr int kDone = 0;
constexpr int kStopped = 1;
constexpr int kFailed = -1;
constexpr int kNoMarker = 0;
constexpr int kWriteMarker = 1;

// The current ETags of the files of one folder, listed again when stale.
class EtagCheck {
public:
    explicit EtagCheck(AS3_Connection *c) : c_(c) {}

    // Whether the file is there now, and its ETag. False when the listing
    // failed.
    bool Current(const std::string &path, bool &present, std::string &etag)
    {
        std::string folder = RemoteParent(path);
        auto reuse = std::max<Clock::duration>(kListingReuse, took_);
        if ((folder != folder_ || Clock::now() - listedAt_ > reuse) && !Refresh(folder))
            return false;
        auto it = etags_.find(RemoteBaseName(path));
        present = it != etags_.end();
        etag = present ? it->second : "";
        return true;
    }

private:
    bool Refresh(const std::string &folder)
    {
        folder_.clear();
        etags_.clear();
        std::vector<Entry> items;
        Clock::time_point start = Clock::now();
        if (!ListFolder(c_, folder, items))
            return false;
        listedAt_ = start;
        took_ = Clock::now() - start;
        folder_ = folder;
        for (const auto &e : items)
            if (!e.folder)
                etags_[e.name] = e.etag;
        return true;
    }

    AS3_Connection *c_;
    std::string folder_;
    std::map<std::string, std::string> etags_;
    Clock::time_point listedAt_;
    Clock::duration took_{};
};

int DeleteOne(AS3_Connection *c, const std::string &path, int writeMarker, Progress &progress)
{
    std::u16string w = Wide(path);
    RunningCall running(c);
    return AS3_DeleteFile(c, w.c_str(), AS3_ITEM_FILE, writeMarker, Progress::Callback,
                          reinterpret_cast<intptr_t>(&progress));
}

// The deletions of one move, with what they need to share.
struct Cleanup {
    AS3_Connection *c;
    const std::set<std::string> &copied;
    std::set<std::string> known;  // every path of the snapshot
    EtagCheck check;
    Progress progress;
    CleanupResult out;
};

// Deletes each copied file whose ETag is unchanged; the others are kept.
// deleted receives the paths deleted.
int DeleteUnchanged(Cleanup &k, const std::vector<SourceFile> &files, int writeMarker,
                    std::vector<std::string> &deleted)
{
    for (const auto &f : files) {
        if (StopRequested())
            return kStopped;
        bool present = false;
        std::string now;
        if (!k.check.Current(f.path, present, now))
            return StopRequested() ? kStopped : kFailed;
        if (!present)
            continue;  // deleted by someone else meanwhile
        if (k.copied.count(f.path) == 0 || f.etag.empty() || now != f.etag) {
            k.out.kept.push_back(f.path);
            continue;
        }
        int result = DeleteOne(k.c, f.path, writeMarker, k.progress);
        if (result != kDone)
            return result;
        deleted.push_back(f.path);
    }
    return kDone;
}

// Empties one folder of what the move copied (its sub-folders are done).
// A folder left empty is removed, and its deletion marker stands for every
// file deleted from it; in a folder that stays, each file deleted from it
// gets a marker of its own: a second deletion of the (absent) key leaves it.
int CleanFolder(Cleanup &k, const std::string &folder, const std::vector<SourceFile> &files)
{
    std::vector<std::string> deleted;
    int result = DeleteUnchanged(k, files, kNoMarker, deleted);
    if (result != kDone)
        return result;
    std::vector<Entry> items;
    if (!ListFolder(k.c, folder, items))
        return StopRequested() ? kStopped : kFailed;
    if (items.empty())
        return DeleteOne(k.c, folder + "/", kWriteMarker, k.progress);
    std::set<std::string> present;
    for (const auto &e : items) {
        std::string path = RemoteJoin(folder, e.name);
        present.insert(path);
        if (k.known.count(path) == 0)
            k.out.kept.push_back(path);
    }
    for (const auto &path : deleted) {
        if (present.count(path) != 0)
            continue;  // stored again meanwhile
        result = DeleteOne(k.c, path, kWriteMarker, k.progress);
        if (result != kDone)
            return result;
    }
    return kDone;
}

int CleanTree(Cleanup &k, const SourceTree &snapshot)
{
    if (snapshot.folders.empty()) {  // a file
        std::vector<std::string> deleted;
        return DeleteUnchanged(k, snapshot.files, kWriteMarker, deleted);
    }
    std::map<std::string, std::vector<SourceFile>> byFolder;
    for (const auto &f : snapshot.files)
        byFolder[RemoteParent(f.path)].push_back(f);
    // Sub-folders before the folders that hold them.
    for (auto folder = snapshot.folders.rbegin(); folder != snapshot.folders.rend(); ++folder) {
        int result = CleanFolder(k, *folder, byFolder[*folder]);
        if (result != kDone)
            return result;
    }
    return kDone;
}

}  // namespace

CleanupResult DeleteCopiedSource(AS3_Connection *c, const SourceTree &snapshot,
                                 const std::set<std::string> &copied, bool showProgress)
{
    int items = static_cast<int>(snapshot.files.size() + snapshot.folders.size());
    Cleanup k{c, copied, {}, EtagCheck(c), Progress("mv: rm", items, showProgress), {}};
    k.known.insert(snapshot.folders.begin(), snapshot.folders.end());
    for (const auto &f : snapshot.files)
        k.known.insert(f.path);
    k.out.status = CleanTree(k, snapshot);
    k.progress.Finish();
    return k.out;
}

}  // namespace cli
