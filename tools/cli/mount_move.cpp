// Renames in the mount, with the rules of every move: the item is copied
// through a private local folder, stored at the new name first, and deleted
// at the old one only when everything arrived and is still unchanged there.
#include "mount_fs.h"

#include "lib_strings.h"
#include "local_files.h"
#include "move_cleanup.h"
#include "move_snapshot.h"
#include "text.h"

#include <linux/fs.h>

#include <cerrno>
#include <set>

namespace cli {

namespace {

constexpr int kWriteMarker = 1;

// Notes each remote path the download of the source reports.
int NoteCopied(AS3_Connection *, const AS3_WChar *remoteName, const AS3_WChar *, int32_t,
               int32_t, int32_t, intptr_t userData)
{
    auto *copied = reinterpret_cast<std::set<std::string> *>(userData);
    // The set is later searched with the snapshot's paths, so each name is put in normal form
    // first; a file not found in it is kept at the old name.
    if (remoteName != nullptr)
        copied->insert(NormaliseRemotePath(Narrow(remoteName)));
    return 1;
}

}  // namespace

struct MountFs::MoveSource {
    std::string path;
    Found kind;
    Entry item;
};

int MountFs::Rename(const char *fromPath, const char *toPath, unsigned int flags)
{
    // RENAME_NOREPLACE (1) is the one flag taken: RENAME_EXCHANGE (2) leaves 2 after the mask and
    // ends in -EINVAL.
    if ((flags & ~RENAME_NOREPLACE) != 0)
        return -EINVAL;
    std::string from = tree_.Remote(fromPath), to = tree_.Remote(toPath);
    if (from == to)
        return 0;
    auto open = open_.find(from);
    if (open != open_.end()) {
        // The move copies what the storage holds, not the local copy, so this comes before the
        // lookups, and a failed store ends the rename with nothing moved.
        int rc = Store(*open->second);   // what was written moves too
        if (rc != 0)
            return rc;
    }
    // open_ holds one copy per remote path; moving onto an open target would put another file
    // under its key.
    if (open_.count(to) != 0)
        return -EBUSY;
    Entry item, target;
    Found kind = tree_.Look(from, &item);
    Found there = tree_.Look(to, &target);
    if (kind == Found::Failed || there == Found::Failed)
        return -EIO;
    if (kind == Found::Missing)
        return -ENOENT;
    if (there != Found::Missing && (flags & RENAME_NOREPLACE) != 0)
        return -EEXIST;
    if (kind == Found::Folder) {
        if (RemoteIsWithin(from, to))
            return -EINVAL;
        // Copies of open files are keyed by their full path, and just the entry of the moved item
        // itself is re-keyed below, so a folder with open files in it stays.
        for (const auto &o : open_)
            if (RemoteIsWithin(from, o.first))
                return -EBUSY;
        if (there == Found::File)
            return -ENOTDIR;
        const std::map<std::string, Entry> *inside =
            there == Found::Folder ? tree_.Entries(to) : nullptr;
        // An existing folder may be replaced only when its listing is empty; a listing that failed
        // (null) proves nothing and gives -EIO.
        if (there == Found::Folder && (inside == nullptr || !inside->empty()))
            return inside == nullptr ? -EIO : -ENOTEMPTY;
    } else if (there == Found::Folder) {
        return -EISDIR;
    }
    int rc = MoveItem(from, to, kind, item);
    if (rc != 0)
        return rc;
    // A time set on the file goes with it; an open copy follows it.
    Entry moved;
    bool found = tree_.Look(to, &moved) == Found::File;
    auto set = times_.find(from);
    // A set time belongs to one stored version: it is carried over only if the ETag still matched
    // before the move, and is then tied to the ETag of the new item.
    if (set != times_.end() && set->second.etag == item.etag && found)
        times_[to] = SetTime{moved.etag, set->second.mtime};
    times_.erase(from);
    open = open_.find(from);
    if (open != open_.end()) {
        // This reference keeps the copy alive while its map entry is replaced.
        std::shared_ptr<Copy> copy = open->second;
        open_.erase(open);
        copy->remote = to;
        copy->etag = found ? moved.etag : "?";
        open_[to] = copy;
    }
    return 0;
}

int MountFs::MoveItem(const std::string &from, const std::string &to, Found kind,
                      const Entry &item)
{
    MoveSource source{from, kind, item};
    int rc = MoveStoredItem(source, to);
    // Both names are reported after a failure too: a move can return -EIO with the item stored at
    // the new name and the old one partly deleted.
    Changed(from);
    Changed(to);
    if (kind == Found::Folder)
        foldersGone_ = true;
    return rc;
}

int MountFs::MoveStoredItem(const MoveSource &source, const std::string &to)
{
    bool folder = source.kind == Found::Folder;
    SourceTree snapshot;
    // Taken before the download, so that a file stored again at any later point shows a different
    // ETag at deletion: noted as e1 and now e2, it is kept.
    if (!TakeSnapshot(c_, source.path, folder ? Kind::Folder : Kind::File, source.item,
                      snapshot))
        return -EIO;
    // MountTree::Entries hides such names, so a folder can hold one that the mount never showed;
    // the check comes before anything is copied.
    std::string bad = FirstNameNotRoundTripping(snapshot, source.path);
    if (!bad.empty()) {
        Tell("moving " + source.path + " refused: the name of " + bad +
             " would not come back the same from a local copy");
        return -EINVAL;
    }
    std::string temp = MakePrivateFolder(copies_.work(), "move-");
    if (temp.empty())
        return -EIO;
    std::string local = temp + "/item";
    std::set<std::string> copied;
    std::u16string wf = Wide(source.path), wt = Wide(to), wl = Wide(local);
    int itemType = folder ? AS3_ITEM_FOLDER : AS3_ITEM_FILE;
    int result = AS3_DownloadFileTo(c_, wf.c_str(), wl.c_str(), itemType, NoteCopied,
                                    reinterpret_cast<intptr_t>(&copied));
    if (result == 0) {
        if (foldersGone_) {
            AS3_BeginUploadTransaction(c_);
            foldersGone_ = false;
        }
        result = AS3_UploadFile(c_, wt.c_str(), wl.c_str(), nullptr, 0);
        // A folder upload that failed midway may have left some items at the new name. The result
        // of this deletion is not looked at, so the upload's error still decides.
        if (result != 0 && folder)
            AS3_DeleteFile(c_, wt.c_str(), AS3_ITEM_FOLDER, kWriteMarker, nullptr, 0);
    }
    RemoveLocalTree(temp);
    if (result != 0) {
        Tell("moving " + source.path + " to " + to + " failed; " + source.path +
             " is left as it was");
        return -EIO;
    }
    CleanupResult done = DeleteCopiedSource(c_, snapshot, copied, false);
    if (done.status != 0) {
        Tell("moving " + source.path + ": deleting it failed after " + to + " was stored");
        return -EIO;
    }
    for (const auto &path : done.kept)
        Tell("moving " + source.path + ": " + path +
             " changed or appeared during the move; it stays");
    // Anything kept makes the rename fail although the new name is stored; Rename then leaves the
    // set time and the open copy under the old name.
    return done.kept.empty() ? 0 : -EIO;
}

}  // namespace cli
