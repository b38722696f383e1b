// What a move finds at its source before it copies anything: every file with
// its ETag and every folder. The move later deletes only files of this
// snapshot, and only while their ETag is still the one seen here.
#pragma once

#include "cirrola.h"
#include "remote.h"

#include <string>
#include <vector>

namespace cli {

struct SourceFile {
    std::string path;
    std::string etag;
};

struct SourceTree {
    std::vector<SourceFile> files;
    std::vector<std::string> folders;  // each before its sub-folders
    // Sub-folders with an empty name (keys with "//"): no listing reaches
    // them, and no local copy keeps them.
    std::vector<std::string> unlisted;
};

// Lists the source: one file (item from its parent's listing), or a folder
// tree at any depth. False when a listing failed.
bool TakeSnapshot(AS3_Connection *c, const std::string &path, Kind kind, const Entry &item,
                  SourceTree &out);

// The first path below root whose last name does not come back unchanged
// from its local form, or "" when every name does. A copy through the local
// disk would store such an item under another name, or over another item.
std::string FirstNameNotRoundTripping(const SourceTree &tree, const std::string &root);

}  // namespace cli
