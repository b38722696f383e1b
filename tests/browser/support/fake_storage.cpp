/*
 * Keeps one bucket in memory, which the Fake... setters change and the library-style calls list.
 * FindFirst copies a folder's entries into a FindState, FindNext hands them out one at a time and
 * FindClose deletes the state. The strings of each filled info are the caller's to release through
 * FreeFileInfo. InstallFakeListing() starts a new bucket, so entries are added after it.
 */
#include "fake_storage.h"

#include <QHash>
#include <QList>
#include <QSet>

#include <cstdlib>
#include <cstring>

namespace {

struct Bucket {
    QHash<QString, QList<FakeEntry>> folders;
    QSet<QString> failing;
    QStringList rawKeys;
    QStringList listed;
    QStringList created;
};

Bucket &TheBucket()
{
    static Bucket bucket;
    return bucket;
}

// Holds a copy of the entries, so adding or removing some while a listing is open does not shift
// its position.
struct FindState {
    QList<FakeEntry> entries;
    qsizetype next = 0;
};

AS3_WChar *Dup(const QString &text)
{
    auto *out = static_cast<AS3_WChar *>(std::malloc((text.size() + 1) * sizeof(AS3_WChar)));
    std::memcpy(out, text.utf16(), (text.size() + 1) * sizeof(AS3_WChar));
    return out;
}

// Makes the empty path and "/" the same key; every folder lookup has to go through it.
QString Folder(const QString &path)
{
    return path.isEmpty() ? QStringLiteral("/") : path;
}

AS3_FindHandle *FakeFindFirst(AS3_Connection *, const AS3_WChar *folder)
{
    Bucket &bucket = TheBucket();
    auto *state = new FindState;
    if (!folder) {
        bucket.listed << QString();
        // Raw keys are kept apart from the folders and are listed as files of size 1.
        for (const QString &key : bucket.rawKeys)
            state->entries.append(FakeEntry{key, false, 1, 0});
    } else {
        const QString path = Folder(FromLibraryText(folder));
        // Recorded before the failure check, so a listing that fails is still among those asked
        // for.
        bucket.listed << path;
        if (bucket.failing.contains(path)) {
            delete state;
            return nullptr;
        }
        // A folder nobody added lists as empty; it does not fail.
        state->entries = bucket.folders.value(path);
    }
    return reinterpret_cast<AS3_FindHandle *>(state);
}

int FakeFindNext(AS3_FindHandle *handle, AS3_FileInfo *info)
{
    auto *state = reinterpret_cast<FindState *>(handle);
    if (state->next >= state->entries.size())
        return 0;
    const FakeEntry &entry = state->entries[state->next++];
    // Zeroing leaves a folder's etag and owner strings null, which free() accepts later.
    std::memset(info, 0, sizeof *info);
    info->name = Dup(entry.name);
    info->attributes = entry.folder ? 1 : 0;
    // The 64-bit values are split in halves: a size of 0x100000002 gives low 2 and high 1.
    info->sizeLow = uint32_t(entry.size);
    info->sizeHigh = uint32_t(entry.size >> 32);
    info->modifiedLow = uint32_t(entry.modified);
    info->modifiedHigh = uint32_t(entry.modified >> 32);
    if (!entry.folder) {
        info->etag = Dup(QStringLiteral("\"0123456789abcdef0123456789abcdef\""));
        info->ownerId = Dup(QStringLiteral("owner-id"));
        info->ownerDisplayName = Dup(QStringLiteral("Owner"));
    }
    return 1;
}

int FakeFindClose(AS3_FindHandle *handle)
{
    delete reinterpret_cast<FindState *>(handle);
    return 1;
}

void FakeFreeFileInfo(AS3_FileInfo *info)
{
    if (!info)
        return;
    std::free(info->name);
    std::free(info->etag);
    std::free(info->ownerId);
    std::free(info->ownerDisplayName);
    // Nulled so that freeing the same info twice does no harm.
    info->name = info->etag = info->ownerId = info->ownerDisplayName = nullptr;
}

int FakeCreateFolder(AS3_Connection *, const AS3_WChar *remotePath)
{
    const QString path = FromLibraryText(remotePath);
    TheBucket().created << path;
    // "/Music/Live" splits at 6 into "/Music" and "Live"; "/Music" splits at 0, and its empty
    // parent becomes "/".
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    FakeAddFolder(Folder(path.left(slash)), path.mid(slash + 1));
    return 0;
}

} // namespace

void FakeAddEntry(const QString &folder, const FakeEntry &entry)
{
    // Creates the folder's list when missing, but does not show the folder in its parent; that
    // takes a FakeAddFolder() there.
    TheBucket().folders[Folder(folder)].append(entry);
}

void FakeAddFile(const QString &folder, const QString &name, quint64 size, quint64 modified)
{
    FakeAddEntry(folder, FakeEntry{name, false, size, modified});
}

void FakeAddFolder(const QString &folder, const QString &name)
{
    FakeAddEntry(folder, FakeEntry{name, true, 0, 0});
}

void FakeRemoveEntry(const QString &folder, const QString &name)
{
    QList<FakeEntry> &entries = TheBucket().folders[Folder(folder)];
    entries.removeIf([&name](const FakeEntry &e) { return e.name == name; });
}

const FakeEntry *FakeFindEntry(const QString &folder, const QString &name)
{
    // constFind adds no empty folder for a miss. The pointer returned leads into the bucket's own
    // list, so it holds only until that folder changes.
    const auto found = TheBucket().folders.constFind(Folder(folder));
    if (found == TheBucket().folders.constEnd())
        return nullptr;
    for (const FakeEntry &entry : *found)
        if (entry.name == name)
            return &entry;
    return nullptr;
}

void FakeFailListing(const QString &folder, bool fail)
{
    if (fail)
        TheBucket().failing.insert(Folder(folder));
    else
        TheBucket().failing.remove(Folder(folder));
}

void FakeSetRawKeys(const QStringList &keys)
{
    TheBucket().rawKeys = keys;
}

const QStringList &FakeListedFolders()
{
    return TheBucket().listed;
}

const QStringList &FakeCreatedFolders()
{
    return TheBucket().created;
}

void InstallFakeListing(StorageFunctions &table)
{
    TheBucket() = Bucket();
    table.FindFirst = &FakeFindFirst;
    table.FindNext = &FakeFindNext;
    table.FindClose = &FakeFindClose;
    table.FreeFileInfo = &FakeFreeFileInfo;
    table.CreateFolder = &FakeCreateFolder;
}
