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
constexpr int kItemFile = 1;
constexpr int kWriteMarker = 1;

// The current ETags of the files of one folder, listed again when stale.
class EtagCheck {
public:
    explicit EtagCheck(AS3_Connection *c) : c_(c) {}

    // The ETag the file has now ("" when it is gone). False when the
    // listing failed.
    bool Current(const std::string &path, std::string &etag)
    {
        std::string folder = RemoteParent(path);
        if (folder != folder_ || Clock::now() - listedAt_ > std::max<Clock::duration>(kListingReuse, took_)) {
            if (!Refresh(folder))
                return false;
        }
        auto it = etags_.find(RemoteBaseName(path));
        etag = it == etags_.end() ? "" : it->second;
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

int DeleteOne(AS3_Connection *c, const std::string &path, Progress &progress)
{
    std::u16string w = Wide(path);
    RunningCall running(c);
    return AS3_DeleteFile(c, w.c_str(), kItemFile, kWriteMarker, Progress::Callback,
                          reinterpret_cast<intptr_t>(&progress));
}

// Deletes each copied file whose ETag is unchanged; the others are kept.
int DeleteFiles(AS3_Connection *c, std::vector<SourceFile> files,
                const std::set<std::string> &copied, Progress &progress, CleanupResult &out)
{
    // Files of one folder one after another, so that a listing serves them.
    std::stable_sort(files.begin(), files.end(), [](const SourceFile &a, const SourceFile &b) {
        return RemoteParent(a.path) < RemoteParent(b.path);
    });
    EtagCheck check(c);
    for (const auto &f : files) {
        if (StopRequested())
            return kStopped;
        std::string now;
        if (!check.Current(f.path, now))
            return StopRequested() ? kStopped : kFailed;
        if (now.empty())
            continue;  // deleted by someone else meanwhile
        if (copied.count(f.path) == 0 || f.etag.empty() || now != f.etag) {
            out.kept.push_back(f.path);
            continue;
        }
        int result = DeleteOne(c, f.path, progress);
        if (result != kDone)
            return result;
    }
    return kDone;
}

// Removes the folders that are empty now, sub-folders first. What is left
// in a folder that stays and was not in the snapshot is reported as kept.
int RemoveEmptyFolders(AS3_Connection *c, const SourceTree &snapshot, Progress &progress,
                       CleanupResult &out)
{
    std::set<std::string> known(snapshot.folders.begin(), snapshot.folders.end());
    for (const auto &f : snapshot.files)
        known.insert(f.path);
    for (auto folder = snapshot.folders.rbegin(); folder != snapshot.folders.rend(); ++folder) {
        if (StopRequested())
            return kStopped;
        std::vector<Entry> items;
        if (!ListFolder(c, *folder, items))
            return StopRequested() ? kStopped : kFailed;
        for (const auto &e : items) {
            std::string path = RemoteJoin(*folder, e.name);
            if (known.count(path) == 0)
                out.kept.push_back(path);
        }
        if (!items.empty() || *folder == "/")
            continue;
        // The folder's marker; its deletion leaves the folder's deletion marker.
        int result = DeleteOne(c, *folder + "/", progress);
        if (result != kDone)
            return result;
    }
    return kDone;
}

}  // namespace

CleanupResult DeleteCopiedSource(AS3_Connection *c, const SourceTree &snapshot,
                                 const std::set<std::string> &copied, bool showProgress)
{
    CleanupResult out;
    Progress progress("mv: rm", static_cast<int>(snapshot.files.size() + snapshot.folders.size()),
                      showProgress);
    out.status = DeleteFiles(c, snapshot.files, copied, progress, out);
    if (out.status == kDone)
        out.status = RemoveEmptyFolders(c, snapshot, progress, out);
    progress.Finish();
    return out;
}

}  // namespace cli
