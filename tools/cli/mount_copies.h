// The private local copies of a mount's files open for writing.
//
// They live in a work folder of the mount (mode 0700, each file 0600) in the
// user's state folder ($XDG_STATE_HOME/cirrola/mount, else
// ~/.local/state/cirrola/mount), locked (flock) while the mount runs. A
// mount that was killed leaves its work folder unlocked: the next mount
// removes it, each file overwritten first. A copy whose store failed moves
// to the folder kept/ beside the work folders and stays there until the
// user removes it.
#pragma once

#include <string>

namespace cli {

// One file open for writing, shared by all its opens.
struct Copy {
    std::string remote;     // where it is stored
    std::string local;      // the private copy
    int fd = -1;
    std::string etag;       // the version it came from; "" for a new file
    bool dirty = false;     // written since it was last stored
    bool unlinked = false;  // deleted while open: never stored
    bool kept = false;      // moved to the kept folder after a failed store
    int opens = 0;
};

class CopyFolder {
public:
    CopyFolder() = default;
    ~CopyFolder();
    CopyFolder(const CopyFolder &) = delete;
    CopyFolder &operator=(const CopyFolder &) = delete;

    // Makes the state folder, removes the work folders of mounts that are
    // gone, and makes and locks this mount's. False with a message in error.
    bool Open(std::string &error);
    // How many work folders of ended mounts Open removed.
    int removedStale() const { return removedStale_; }
    const std::string &work() const { return work_; }

    // A new empty private file in the work folder: its path, or "".
    std::string NewFile();
    // Moves a copy to the kept folder under a name made from its remote
    // name: the new path, or "" (it stays where it was).
    std::string Keep(const std::string &local, const std::string &remote);

private:
    std::string base_, work_;
    int lock_ = -1;
    int removedStale_ = 0;
};

}  // namespace cli
