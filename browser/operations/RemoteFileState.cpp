#include "RemoteFileState.h"

#include "RemoteMove.h"
#include "StorageItems.h"
#include "Wrappers.h"

int LookUpRemoteEtag(AS3_Connection *connection, const QString &remotePath, QString *etag)
{
    // A raw key (no leading "/") has no folder to list: its version stays unknown.
    const QString folder = RemoteParent(remotePath);
    const QString name = RemoteName(remotePath);
    StorageItemList items;
    if (folder.isEmpty() || name.isEmpty() || RunEnumerate(connection, nullptr, folder, items) != 0)
        return -1;
    etag->clear();
    for (const StorageItem *item : items)
        if (item->GetKind() == kFileKind && item->name == name)
            *etag = static_cast<const FileItem *>(item)->etag;
    qDeleteAll(items);
    return 0;
}
