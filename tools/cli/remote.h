// Remote helpers of the client: folder listings, what a path names, and the
// local form of remote names.
#pragma once

#include "cirrola.h"

#include <cstdint>
#include <string>
#include <vector>

namespace cli {

struct Entry {
    std::string name;
    bool folder = false;
    uint64_t size = 0;
    uint64_t modified = 0;
    std::string etag;  // files only
};

// Lists one remote folder: its items sorted (folders first, then files,
// each by name). False when the listing failed. Keys with "//", which other
// S3 tools make, give a sub-folder with an empty name: it is listed too.
bool ListFolder(AS3_Connection *c, const std::string &folder, std::vector<Entry> &out);

// True for a sub-folder that a listing of its path reaches: not one with an
// empty name, whose path is that of the folder holding it.
bool HasOwnListing(const Entry &e);

enum class Kind { Missing, File, Folder, Failed };

// Finds whether a normalised remote path is a folder or a file by listing its
// parent. A path that is both (a file /x next to objects under /x/) counts
// as a folder. found receives the item when there is one.
Kind Lookup(AS3_Connection *c, const std::string &path, Entry *found = nullptr);

// Lookup for a command: a failed listing is reported ("listing the parent
// folder failed") and, with mustExist, a missing item too ("no such file or
// folder"); both come back as Kind::Failed.
Kind LookupFor(AS3_Connection *c, const char *command, const std::string &path, bool mustExist,
               Entry *found = nullptr);

// The number of objects a transfer of the item handles, for the progress
// counter (-1 when unknown); folder markers count when countMarkers is set.
// Without a bar shown (shown false) nothing is counted: 0, and no listing.
int CountItems(AS3_Connection *c, const std::string &path, Kind kind, bool countMarkers,
               bool shown);

// True when a name can stand for one entry of a folder, on either side: not
// "", ".", ".." and without "/" or "\\" (a request takes a backslash for a
// slash).
bool IsEntryName(const std::string &name);

// The local form of one remote name as the library makes it, or "" when it
// has none that is an entry name.
std::string LocalName(const std::string &remoteName);

// The remote form of one local name as the library makes it. Inside a folder
// the library's upload refuses one that is not an entry name.
std::string RemoteName(const std::string &localName);

// True when a remote name comes back unchanged from its local form, so that
// a copy made through the local disk stores it under the same name: "a:b"
// does (local "a%3Ab"), "a%3Ab" does not (it comes back as "a:b").
bool RoundTrips(const std::string &remoteName);

// The item type the transfers take: 2 for a folder, 1 for a file.
int ItemType(Kind kind);

}  // namespace cli
