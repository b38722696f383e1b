// The listing half of the stand-in storage library: an in-memory bucket of
// folders and files behind FindFirst/FindNext/FindClose/FreeFileInfo and
// CreateFolder, with listings that can be made to fail. InstallFakeSignIn()
// puts these functions in its table and empties the bucket.
#pragma once

#include "StorageLibrary.h"

#include <QString>
#include <QStringList>

struct FakeEntry {
    QString name;
    bool folder = false;
    quint64 size = 0;
    quint64 modified = 0;   // 100-ns intervals since 1601
};

// Adds an entry to a folder ("/" the root, "/Music" ...), at the end.
void FakeAddEntry(const QString &folder, const FakeEntry &entry);
void FakeAddFile(const QString &folder, const QString &name, quint64 size = 0, quint64 modified = 0);
void FakeAddFolder(const QString &folder, const QString &name);
// Removes every entry of that name from a folder.
void FakeRemoveEntry(const QString &folder, const QString &name);
// The first entry of that name in a folder, or nullptr.
const FakeEntry *FakeFindEntry(const QString &folder, const QString &name);
// Listings of the folder fail from now on (false: they work again).
void FakeFailListing(const QString &folder, bool fail = true);
// The whole bucket as one flat listing (a listing without a folder).
void FakeSetRawKeys(const QStringList &keys);

// What the program asked for, in order: listed folders ("" for the flat
// listing) and created folders.
const QStringList &FakeListedFolders();
const QStringList &FakeCreatedFolders();

// Fills the listing functions of a table and empties the bucket.
void InstallFakeListing(StorageFunctions &table);
