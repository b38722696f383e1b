/*
 * Walks the source level by level through ListFolder into a SourceTree, then tests the names in
 * that tree for a copy through the local disk.
 */
#include "move_snapshot.h"

#include "text.h"

namespace cli {

bool TakeSnapshot(AS3_Connection *c, const std::string &path, Kind kind, const Entry &item,
                  SourceTree &out)
{
    out = SourceTree();
    if (kind != Kind::Folder) {
        out.files.push_back({path, item.etag});
        return true;
    }
    out.folders.push_back(path);
    // The folder list grows while it is walked: each folder is listed once.
    for (size_t i = 0; i < out.folders.size(); ++i) {
        // A copy, not a reference: the push_back below can reallocate out.folders while folder is
        // still in use.
        std::string folder = out.folders[i];
        std::vector<Entry> items;
        // A failed listing leaves out partly filled, so it counts only when the result is true.
        if (!ListFolder(c, folder, items))
            return false;
        for (const auto &e : items) {
            std::string child = RemoteJoin(folder, e.name);
            if (e.folder && !HasOwnListing(e))
                out.unlisted.push_back(child);
            else if (e.folder)
                out.folders.push_back(child);
            else
                out.files.push_back({child, e.etag});
        }
    }
    return true;
}

std::string FirstNameNotRoundTripping(const SourceTree &tree, const std::string &root)
{
    auto bad = [&](const std::string &path) {
        return path != root && !RoundTrips(RemoteBaseName(path));
    };
    // An unlisted sub-folder is reported before any name is tested, and root itself is exempt from
    // the name test.
    if (!tree.unlisted.empty())
        return tree.unlisted.front();
    for (const auto &f : tree.folders)
        if (bad(f))
            return f;
    for (const auto &f : tree.files)
        if (bad(f.path))
            return f.path;
    return "";
}

}  // namespace cli
