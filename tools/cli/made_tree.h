// What a folder download made on the disk, so that a failed one removes
// exactly that and leaves whatever else has come into its folders meanwhile.
#pragma once

#include <mutex>
#include <string>
#include <sys/types.h>
#include <vector>

namespace cli {

class MadeTree {
public:
    // Notes a folder or file just made at path; any worker thread may call.
    void Note(const std::string &path);
    // Removes, files before the folders that hold them, what was noted and is
    // still the same entry; files are overwritten first, unless they have
    // another name too. A folder that holds anything else stays. False when
    // a noted entry could not be removed.
    bool Remove();

private:
    struct Entry {
        std::string path;
        dev_t device;
        ino_t inode;
    };
    std::mutex lock_;
    std::vector<Entry> made_;
};

}  // namespace cli
