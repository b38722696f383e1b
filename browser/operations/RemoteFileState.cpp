#include "RemoteFileState.h"

#include "StorageItems.h"
#include "Wrappers.h"

int LookUpRemoteEtag(AS3_Connection *connection, const QString &remotePath, QString *etag)
{
    const int slash = remotePath.lastIndexOf(QLatin1Char('/'));
    const QString folder = slash > 0 ? remotePath.left(slash) : QStringLiteral("/");
    const QString name = remotePath.mid(slash + 1);
    StorageItemList items;
    if (name.isEmpty() || RunEnumerate(connection, nullptr, folder, items) != 0)
        return -1;
    etag->clear();
    for (const StorageItem *item : items)
        if (item->GetKind() == kFileKind && item->name == name)
            *etag = static_cast<const FileItem *>(item)->etag;
    qDeleteAll(items);
    return 0;
}
