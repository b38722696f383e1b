/*
 * Records each path a download made with its device and inode, and later undoes the record from
 * the newest entry to the oldest, under one lock.
 */
#include "made_tree.h"

#include "local_files.h"

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace cli {

void MadeTree::Note(const std::string &path)
{
    struct stat st;
    if (lstat(path.c_str(), &st) != 0)
        return;
    std::lock_guard<std::mutex> guard(lock_);
    made_.push_back({path, st.st_dev, st.st_ino});
}

bool MadeTree::Remove()
{
    std::lock_guard<std::mutex> guard(lock_);
    bool gone = true;
    // Newest first, so a folder's noted contents go before its rmdir. A path that now leads to
    // another inode is skipped.
    for (auto e = made_.rbegin(); e != made_.rend(); ++e) {
        struct stat st;
        if (lstat(e->path.c_str(), &st) != 0 || st.st_dev != e->device || st.st_ino != e->inode)
            continue;
        if (S_ISDIR(st.st_mode)) {
            // A folder the user put something into stays, as it should.
            if (rmdir(e->path.c_str()) != 0 && errno != ENOTEMPTY && errno != EEXIST)
                gone = false;
        } else if (!RemoveLocalTree(e->path)) {
            gone = false;
        }
    }
    made_.clear();
    return gone;
}

}  // namespace cli
