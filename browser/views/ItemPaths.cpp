/*
 * Converts between item records and remote paths in both directions: up the parent links to build
 * a path, down through the folders' children to find an item. The smaller functions decide how
 * names and paths are shown or passed to commands; the browser settings are read anew at each
 * call, and a missing settings object counts as every flag off.
 */
#include "ItemPaths.h"

#include "BrowserSettings.h"
#include "Formatters.h"

QString GetItemPath(const StorageItem *item)
{
    if (!item || item->GetKind() == kRootKind)
        return QStringLiteral("/");
    QString path = item->name;
    // Works from the item upwards and leaves out the root's own name: "a.txt", then "Old/a.txt",
    // then "Music/Old/a.txt".
    for (const StorageItem *up = item->parent; up && up->GetKind() != kRootKind; up = up->parent)
        path = up->name + QLatin1Char('/') + path;
    return QLatin1Char('/') + path;
}

StorageItem *FindItemByPath(StorageItem *start, const QString &path)
{
    qsizetype pos = path.startsWith(QLatin1Char('/')) ? 1 : 0;
    StorageItem *current = start;
    while (current && pos < path.size()) {
        // Reached only while part of the path is left, so a file as the last name is still
        // returned. The cast to a folder below relies on this test.
        if (current->GetKind() == kFileKind)
            return nullptr;
        qsizetype end = path.indexOf(QLatin1Char('/'), pos);
        if (end < 0)
            end = path.size();
        const QString segment = path.mid(pos, end - pos);
        // The item of exactly that name first: the storage tells "Docs" from
        // "docs", and a twin of another case must not stand in for it.
        StorageItem *found = nullptr;
        for (StorageItem *child : static_cast<FolderItem *>(current)->children) {
            if (child->name == segment)
                found = child;
            else if (!found && SameNameNoCase(child->name, segment))
                found = child;
            if (found && found->name == segment)
                break;
        }
        current = found;
        pos = end + 1;
    }
    return current;
}

bool IsHiddenName(const QString &name)
{
    return name.startsWith(QLatin1Char('.')) && !(g_browserSettings && g_browserSettings->showHiddenFiles);
}

bool IsRawListing()
{
    return g_browserSettings && g_browserSettings->rawListing;
}

// The raw branch reads the item directly, so it must not be null there, while GetItemPath takes
// null as the root.
QString CommandPath(const StorageItem *item)
{
    return IsRawListing() ? item->name : GetItemPath(item);
}

QString ShownPath(const QString &remotePath)
{
    if (!remotePath.startsWith(QLatin1Char('/')))
        return remotePath;
    QString shown = QStringLiteral("Documents") + remotePath;
    // For the root, "Documents/" loses its slash here.
    if (shown.endsWith(QLatin1Char('/')))
        shown.chop(1);
    return shown;
}
