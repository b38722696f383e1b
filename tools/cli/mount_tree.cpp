/*
 * Turns mount paths into remote paths and answers lookups from cached folder listings. Look goes
 * through the parent's listing, which Entries fetches again once it is too old, so both share one
 * cache. What Entries returns points into that cache and holds only until the folder is listed
 * again or dropped.
 */
#include "mount_tree.h"

#include "text.h"

#include <ctime>

namespace cli {

double NowSeconds()
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

std::string MountTree::Remote(const char *mountPath) const
{
    std::string path = root_;
    std::string rest = mountPath;
    size_t at = 0;
    while (at < rest.size()) {
        size_t slash = rest.find('/', at);
        if (slash == std::string::npos)
            slash = rest.size();
        // Empty parts are skipped: "/a//b/" adds just a and b, and "/" gives the root itself.
        if (slash > at)
            path = RemoteJoin(path, RemoteName(rest.substr(at, slash - at)));
        at = slash + 1;
    }
    return path;
}

const std::map<std::string, Entry> *MountTree::Entries(const std::string &folder)
{
    // Read before the request, so the time listing takes counts towards its age: after a 2 second
    // listing, 1 second of reuse is left.
    double now = NowSeconds();
    auto it = listings_.find(folder);
    if (it != listings_.end() && now - it->second.at < kCacheSeconds)
        return &it->second.byLocalName;
    std::vector<Entry> items;
    if (!ListFolder(c_, folder, items)) {
        listings_.erase(folder);
        return nullptr;
    }
    Listing &l = listings_[folder];
    l = Listing();
    l.at = now;
    for (const Entry &e : items) {
        if (!RoundTrips(e.name))
            continue;
        // A folder and a file of one name: the folder is shown (it comes
        // first in the sorted listing).
        auto added = l.byLocalName.emplace(LocalName(e.name), e);
        // The pointer stays good because map nodes do not move. An entry that lost its local name
        // to another is left out here too, so Look and Entries agree.
        if (added.second)
            l.byRemoteName.emplace(e.name, &added.first->second);
    }
    return &l.byLocalName;
}

Found MountTree::Look(const std::string &remote, Entry *found)
{
    if (remote == root_)
        return Found::Folder;
    if (!Entries(RemoteParent(remote)))
        return Found::Failed;
    // Entries has just succeeded, so this finds the listing and does not create an empty one.
    const Listing &l = listings_[RemoteParent(remote)];
    auto it = l.byRemoteName.find(RemoteBaseName(remote));
    if (it == l.byRemoteName.end())
        return Found::Missing;
    if (found != nullptr)
        *found = *it->second;
    return it->second->folder ? Found::Folder : Found::File;
}

void MountTree::Drop(const std::string &folder)
{
    listings_.erase(folder);
}

void MountTree::DropTree(const std::string &folder)
{
    for (auto it = listings_.begin(); it != listings_.end();)
        it = RemoteIsWithin(folder, it->first) ? listings_.erase(it) : std::next(it);
}

}  // namespace cli
