// What the mount shows of the remote tree: the remote path of each local
// path, and the listings of folders, each kept for a few seconds (so that a
// program that looks at every file of a folder lists it once) and dropped at
// once by the mount's own changes.
#pragma once

#include "cirrola.h"
#include "remote.h"

#include <map>
#include <string>
#include <vector>

namespace cli {

// How long a listing is kept, and the attribute and name timeouts of the
// kernel: another client's change shows after at most this long.
constexpr double kCacheSeconds = 3.0;

enum class Found { Missing, File, Folder, Failed };

class MountTree {
public:
    MountTree(AS3_Connection *c, std::string root) : c_(c), root_(std::move(root)) {}

    // The remote path of a mount path ("/" is the mounted folder; each name
    // takes its remote form).
    std::string Remote(const char *mountPath) const;

    // The item at a remote path, from its parent's listing.
    Found Look(const std::string &remote, Entry *found = nullptr);

    // The entries of a remote folder under their local names, from the
    // listing (null when it failed). Names that a local name cannot stand
    // for unchanged (a%3Ab reads back as a:b) are left out.
    const std::map<std::string, Entry> *Entries(const std::string &folder);

    // Forgets the listing of a folder (after a change in it), or of every
    // folder at or below it.
    void Drop(const std::string &folder);
    void DropTree(const std::string &folder);

private:
    struct Listing {
        double at = 0;
        std::map<std::string, Entry> byLocalName;
        std::map<std::string, const Entry *> byRemoteName;
    };
    AS3_Connection *c_;
    std::string root_;
    std::map<std::string, Listing> listings_;
};

// Seconds of a monotonic clock.
double NowSeconds();

}  // namespace cli
