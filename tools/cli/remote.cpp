/*
 * Lists remote folders, finds what a path names and maps names between their remote and local
 * forms. Lookup rests on ListFolder: it lists the parent and searches the result, and LookupFor
 * adds the error messages. RoundTrips chains LocalName and RemoteName and compares the outcome
 * with the name it began with.
 */
#include "remote.h"

#include "lib_strings.h"
#include "report.h"
#include "stop.h"
#include "text.h"

#include <algorithm>
#include <cstring>

namespace cli {

namespace {

constexpr int32_t kFolderAttribute = 1;

uint64_t Join64(uint32_t high, uint32_t low)
{
    // The cast comes before the shift, as a 32-bit value cannot be shifted by 32. High 1 and low 5
    // give 4294967301.
    return (static_cast<uint64_t>(high) << 32) | low;
}

Entry ToEntry(const AS3_FileInfo &info)
{
    Entry e;
    e.name = Narrow(info.name);
    e.folder = info.attributes == kFolderAttribute;
    e.size = Join64(info.sizeHigh, info.sizeLow);
    e.modified = Join64(info.modifiedHigh, info.modifiedLow);
    e.etag = Narrow(info.etag);
    return e;
}

}  // namespace

bool ListFolder(AS3_Connection *c, const std::string &folder, std::vector<Entry> &out)
{
    out.clear();
    std::u16string w = Wide(folder);
    AS3_FindHandle *h;
    {
        // The block destroys running as soon as AS3_FindFirst returns, so it does not span the
        // AS3_FindNext loop.
        RunningCall running(c);
        h = AS3_FindFirst(c, w.c_str());
    }
    if (h == nullptr)
        return false;
    AS3_FileInfo info;
    memset(&info, 0, sizeof info);
    while (AS3_FindNext(h, &info)) {
        out.push_back(ToEntry(info));
        // The entry holds strings of its own by now, so the library's can be freed; zeroing info
        // then keeps freed pointers out of the next round.
        AS3_FreeFileInfo(&info);
        memset(&info, 0, sizeof info);
    }
    AS3_FindClose(h);
    std::sort(out.begin(), out.end(), [](const Entry &a, const Entry &b) {
        if (a.folder != b.folder)
            return a.folder;
        return a.name < b.name;
    });
    return true;
}

bool HasOwnListing(const Entry &e)
{
    return e.folder && !e.name.empty();
}

Kind Lookup(AS3_Connection *c, const std::string &path, Entry *found)
{
    // The root has no parent to list, so it is answered without a request and found stays
    // untouched.
    if (path == "/")
        return Kind::Folder;
    std::vector<Entry> items;
    if (!ListFolder(c, RemoteParent(path), items))
        return Kind::Failed;
    std::string name = RemoteBaseName(path);
    Kind kind = Kind::Missing;
    for (const auto &e : items) {
        if (e.name != name)
            continue;
        if (found)
            *found = e;
        // A folder settles the answer at once, while a file only sets kind, so that a folder of
        // the same name still wins.
        if (e.folder)
            return Kind::Folder;
        kind = Kind::File;
    }
    return kind;
}

Kind LookupFor(AS3_Connection *c, const char *command, const std::string &path, bool mustExist,
               Entry *found)
{
    Kind kind = Lookup(c, path, found);
    if (kind == Kind::Failed) {
        Fail(command, path, WithCause("listing the parent folder failed"));
    } else if (kind == Kind::Missing && mustExist) {
        Fail(command, path, "no such file or folder");
        // The message is already printed; a caller that needs the item tests for Kind::Failed
        // alone.
        kind = Kind::Failed;
    }
    return kind;
}

int CountItems(AS3_Connection *c, const std::string &path, Kind kind, bool countMarkers,
               bool shown)
{
    if (!shown)
        return 0;
    std::u16string w = Wide(path);
    RunningCall running(c);
    return AS3_GetFileCount(c, w.c_str(), ItemType(kind), countMarkers ? 1 : 0);
}

bool IsEntryName(const std::string &name)
{
    return !name.empty() && name != "." && name != ".." &&
           name.find_first_of("/\\") == std::string::npos;
}

std::string LocalName(const std::string &remoteName)
{
    std::u16string w = Wide(remoteName);
    LibString mapped(AS3_RemoteToLocal(w.c_str()));
    std::string local = Narrow(mapped.get());
    // A result such as ".." would lead out of the folder it is joined to, so it becomes "".
    return IsEntryName(local) ? local : "";
}

std::string RemoteName(const std::string &localName)
{
    std::u16string w = Wide(localName);
    LibString mapped(AS3_LocalToRemote(w.c_str()));
    return Narrow(mapped.get());
}

bool RoundTrips(const std::string &remoteName)
{
    std::string local = LocalName(remoteName);
    return !local.empty() && RemoteName(local) == remoteName;
}

int ItemType(Kind kind)
{
    return kind == Kind::Folder ? AS3_ITEM_FOLDER : AS3_ITEM_FILE;
}

}  // namespace cli
