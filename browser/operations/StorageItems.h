// The item records of the remote folders and files that the program shows.
// The folder tree owns them; the file list borrows the file records of the
// folder it shows.
#pragma once

#include <QList>
#include <QString>
#include <QtGlobal>

class FolderItem;

// A tree-control node as the folder tree keeps it (an opaque handle).
using TreeNodeHandle = void *;

// What StorageItem::GetKind gives. Not the library's item types: there a
// file is AS3_ITEM_FILE (1) and a folder AS3_ITEM_FOLDER (2).
constexpr int kRootKind = 0;
constexpr int kFolderKind = 1;
constexpr int kFileKind = 2;

class StorageItem {
public:
    StorageItem() = default;
    StorageItem(const StorageItem &) = delete;
    StorageItem &operator=(const StorageItem &) = delete;
    virtual ~StorageItem() = default;

    // kRootKind, kFolderKind or kFileKind.
    virtual int GetKind() const = 0;

    QString name;                     // own name, without "/"; empty for the root
    FolderItem *parent = nullptr;     // set when the tree adopts the item
    TreeNodeHandle treeNode = nullptr;
    int smallIconIndex = -1;          // -1 until looked up
    int largeIconIndex = -1;
};

class FolderItem : public StorageItem {
public:
    // root true: the root item of the folder tree (GetKind gives kRootKind).
    explicit FolderItem(bool root = false) : m_root(root) {}
    ~FolderItem() override { DeleteChildren(); }

    int GetKind() const override { return m_root ? kRootKind : kFolderKind; }

    // Destroys each child, then empties the array.
    void DeleteChildren()
    {
        for (StorageItem *child : children)
            delete child;
        children.clear();
    }

    int enumerated = 0;                       // 1 once the children were listed
    TreeNodeHandle placeholderNode = nullptr; // empty child that gives the expand button
    QList<StorageItem *> children;            // owned

private:
    bool m_root;
};

class FileItem : public StorageItem {
public:
    int GetKind() const override { return kFileKind; }

    quint64 modified = 0;   // 100-ns intervals since 1601-01-01 UTC
    quint64 size = 0;       // bytes
    QString etag;
    QString ownerId;
    QString ownerDisplayName;
};

// The records an enumeration appends; the caller owns them.
using StorageItemList = QList<StorageItem *>;
