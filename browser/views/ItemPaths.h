// Remote paths of the tree's item records: "/" for the root, "/Music/Old" for
// the folder Old inside Music, "/Music/Old/a.txt" for a file in it.
#pragma once

#include "StorageItems.h"

QString GetItemPath(const StorageItem *item);

// The item at path below start ("/" or "": start itself). A name matches its
// item exactly, else one whose name differs only in ASCII letter case; a
// trailing "/" is ignored; a file in the middle of the path gives null.
StorageItem *FindItemByPath(StorageItem *start, const QString &path);

// A name the tree and the list do not show: it begins with "." and hidden
// files are not shown.
bool IsHiddenName(const QString &name);

// True while the raw listing flag is set (whole keys as names).
bool IsRawListing();
// The remote name of an item as Copy, Delete and Rename use it: its path,
// or its bare name (the raw key) while the raw listing flag is set.
QString CommandPath(const StorageItem *item);
// A remote path as the user sees it in the tree: "Documents/Music/Old" for
// /Music/Old, "Documents" for the root; a raw key as it is.
QString ShownPath(const QString &remotePath);
