// The rename and move of a remote item, and the checks that guard them.
#include "RemoteMove.h"

#include "EntryName.h"
#include "MessageService.h"
#include "ResourceIds.h"
#include "StorageLibrary.h"
#include "Wrappers.h"

#include "../dialogs/ProgressDlg.h"
#include "../views/Formatters.h"

#include <memory>

namespace {

QString Quoted(const QString &text)
{
    return QLatin1Char('"') + text + QLatin1Char('"');
}

QString JoinRemote(const QString &folder, const QString &name)
{
    return folder.endsWith(QLatin1Char('/')) ? folder + name : folder + QLatin1Char('/') + name;
}

// The first entry of wanted that held lacks or holds with another kind or
// size (or ETag, with sameEtag); empty when held has all of them.
QString FirstEntryNotIn(const QList<RemoteTreeEntry> &wanted, const QList<RemoteTreeEntry> &held, bool sameEtag)
{
    QHash<QString, const RemoteTreeEntry *> found;
    for (const RemoteTreeEntry &entry : held)
        found.insert(entry.path, &entry);
    for (const RemoteTreeEntry &entry : wanted) {
        const RemoteTreeEntry *match = found.value(entry.path);
        if (!match || match->folder != entry.folder || match->size != entry.size
            || (sameEtag && match->etag != entry.etag))
            return entry.path.isEmpty() ? QStringLiteral("/") : entry.path;
    }
    return QString();
}

RemoteTreeEntry FileEntry(const QString &path, const FileItem *file)
{
    return RemoteTreeEntry{path, false, file->size, file->etag};
}

// Lists the children of folder and, depth first, the folders below them.
int ListBelow(AS3_Connection *connection, CProgressDlg *dlg, const QString &folder,
              const QString &prefix, QList<RemoteTreeEntry> &entries)
{
    StorageItemList items;
    const int result = RunEnumerate(connection, dlg, folder, items);
    if (result != 0)
        return result;
    QStringList folders;
    for (const StorageItem *item : items) {
        if (item->GetKind() == kFileKind) {
            entries.append(FileEntry(prefix + item->name, static_cast<const FileItem *>(item)));
        } else {
            folders.append(item->name);
            entries.append(RemoteTreeEntry{prefix + item->name, true, 0, QString()});
        }
    }
    qDeleteAll(items);
    for (const QString &name : folders) {
        if (dlg->IsCancelRequested())
            return 1;
        const int below = ListBelow(connection, dlg, JoinRemote(folder, name), prefix + name + QLatin1Char('/'), entries);
        if (below != 0)
            return below;
    }
    return 0;
}

// The listed children of the folder that holds remotePath.
int ListParent(AS3_Connection *connection, CProgressDlg *dlg, const QString &remotePath,
               StorageItemList &items)
{
    return RunEnumerate(connection, dlg, RemoteParent(remotePath), items);
}

// A listing dialog that lives as long as the checks of one move.
std::unique_ptr<CProgressDlg> ShowListingDialog()
{
    auto dlg = std::make_unique<CProgressDlg>(IDD_LISTING_PROGRESS);
    dlg->Show();
    return dlg;
}

// 0 when nothing in the destination's folder has newPath's name (letter
// case aside); -1 (with a message) when something has, or the listing failed.
int CheckNameFree(AS3_Connection *connection, CProgressDlg *dlg, const QString &newPath)
{
    StorageItemList items;
    const int result = ListParent(connection, dlg, newPath, items);
    if (result != 0)
        return result;
    const QString name = RemoteName(newPath);
    bool taken = false;
    for (const StorageItem *item : items)
        taken = taken || SameNameNoCase(item->name, name);
    qDeleteAll(items);
    if (!taken)
        return 0;
    MessageService::Show(nullptr, QStringLiteral("The name %1 is already used in this folder. Please use a different name.")
                                      .arg(Quoted(name)));
    return -1;
}

// CheckNameFree under a listing dialog of its own.
int CheckNameStillFree(AS3_Connection *connection, const QString &newPath)
{
    auto dlg = ShowListingDialog();
    const int result = CheckNameFree(connection, dlg.get(), newPath);
    dlg->Close();
    return result;
}

// The listing of the source, with every name checked for the local copy.
int ListSource(AS3_Connection *connection, CProgressDlg *dlg, const QString &oldPath, int itemType,
               QList<RemoteTreeEntry> &entries)
{
    const int result = ListRemoteTree(connection, dlg, oldPath, itemType, entries);
    if (result != 0)
        return result;
    const QString lost = FirstNameLostLocally(entries);
    if (lost.isEmpty())
        return 0;
    MessageService::Show(nullptr, QStringLiteral("%1 cannot be moved: the name of %2 in it would not come back "
                                                 "unchanged from its local copy. Nothing was changed.")
                                      .arg(Quoted(oldPath), Quoted(lost)));
    return -1;
}

// 0 when the destination holds every entry of the source; -1 (with a
// message) otherwise.
int CheckAllStored(AS3_Connection *connection, const QString &oldPath, const QString &newPath,
                   int itemType, const QList<RemoteTreeEntry> &source)
{
    auto dlg = ShowListingDialog();
    QList<RemoteTreeEntry> stored;
    int result = ListRemoteTree(connection, dlg.get(), newPath, itemType, stored);
    dlg->Close();
    if (result == 0 && FirstEntryNotStored(source, stored).isEmpty())
        return 0;
    MessageService::Show(nullptr, QStringLiteral("Not every item of %1 was stored at %2. %1 was kept.")
                                      .arg(Quoted(oldPath), Quoted(newPath)));
    return -1;
}

// 0 when the source still holds exactly what was copied; -1 (with a
// message) when another client stored or replaced something in it since it
// was listed, or it cannot be listed again; 1 when cancelled.
int CheckSourceUnchanged(AS3_Connection *connection, const QString &oldPath, const QString &newPath,
                         int itemType, const QList<RemoteTreeEntry> &source)
{
    auto dlg = ShowListingDialog();
    QList<RemoteTreeEntry> now;
    const int result = ListRemoteTree(connection, dlg.get(), oldPath, itemType, now);
    dlg->Close();
    if (result == 1)
        return 1;
    if (result == 0 && FirstEntryChanged(source, now).isEmpty())
        return 0;
    MessageService::Show(nullptr, ChangedWhileMovedMessage(oldPath, newPath));
    return -1;
}

} // namespace

QString RemoteParent(const QString &remotePath)
{
    const qsizetype slash = remotePath.lastIndexOf(QLatin1Char('/'));
    if (!remotePath.startsWith(QLatin1Char('/')))
        return QString();
    return slash <= 0 ? QStringLiteral("/") : remotePath.left(slash);
}

QString RemoteName(const QString &remotePath)
{
    if (!remotePath.startsWith(QLatin1Char('/')))
        return remotePath;
    return remotePath.mid(remotePath.lastIndexOf(QLatin1Char('/')) + 1);
}

bool IsKeyObjectName(const QString &remoteName)
{
    return remoteName.compare(QLatin1String("auth:key"), Qt::CaseInsensitive) == 0;
}

QString KeyObjectKeptMessage()
{
    return QStringLiteral("auth:key holds the account's content key and cannot be moved or replaced.");
}

int ListRemoteTree(AS3_Connection *connection, CProgressDlg *dlg, const QString &remotePath,
                   int itemType, QList<RemoteTreeEntry> &entries)
{
    entries.clear();
    if (itemType == AS3_ITEM_FOLDER)
        return ListBelow(connection, dlg, remotePath, QString(), entries);
    StorageItemList items;
    const int result = ListParent(connection, dlg, remotePath, items);
    if (result != 0)
        return result;
    const QString name = RemoteName(remotePath);
    for (const StorageItem *item : items) {
        if (item->GetKind() == kFileKind && item->name == name)
            entries.append(FileEntry(QString(), static_cast<const FileItem *>(item)));
    }
    qDeleteAll(items);
    return entries.size() == 1 ? 0 : -1;
}

int ListRemoteItems(AS3_Connection *connection, CProgressDlg *dlg, const QStringList &paths,
                    const QList<int> &itemTypes, QList<QList<RemoteTreeEntry>> &trees)
{
    trees.clear();
    QHash<QString, QHash<QString, RemoteTreeEntry>> filesIn;   // by folder, then by name
    for (qsizetype i = 0; i < paths.size(); ++i) {
        QList<RemoteTreeEntry> tree;
        if (itemTypes.value(i) == AS3_ITEM_FOLDER) {
            const int result = ListRemoteTree(connection, dlg, paths[i], AS3_ITEM_FOLDER, tree);
            if (result != 0)
                return result;
        } else {
            const QString folder = RemoteParent(paths[i]);
            if (!filesIn.contains(folder)) {
                StorageItemList items;
                const int result = ListParent(connection, dlg, paths[i], items);
                if (result != 0)
                    return result;
                QHash<QString, RemoteTreeEntry> &files = filesIn[folder];
                for (const StorageItem *item : items)
                    if (item->GetKind() == kFileKind)
                        files.insert(item->name, FileEntry(QString(), static_cast<const FileItem *>(item)));
                qDeleteAll(items);
            }
            const QHash<QString, RemoteTreeEntry> &files = filesIn[folder];
            const auto found = files.constFind(RemoteName(paths[i]));
            if (found == files.constEnd())
                return -1;
            tree.append(*found);
        }
        trees.append(tree);
    }
    return 0;
}

QString ChangedWhileMovedMessage(const QString &oldPath, const QString &newPath)
{
    return QStringLiteral("%1 changed while it was being moved, or could not be listed again. %1 was kept; "
                          "its copy is at %2.").arg(Quoted(oldPath), Quoted(newPath));
}

bool NameSurvivesLocalCopy(const QString &name)
{
    const StorageFunctions &storage = Storage();
    std::unique_ptr<AS3_WChar, void (*)(void *)> local(storage.RemoteToLocal(ToLibraryText(name)), storage.Free);
    if (!local)
        return false;
    std::unique_ptr<AS3_WChar, void (*)(void *)> back(storage.LocalToRemote(local.get()), storage.Free);
    return back && FromLibraryText(back.get()) == name;
}

QString FirstNameLostLocally(const QList<RemoteTreeEntry> &entries)
{
    for (const RemoteTreeEntry &entry : entries) {
        if (!entry.path.isEmpty() && !NameSurvivesLocalCopy(RemoteName(QLatin1Char('/') + entry.path)))
            return entry.path;
    }
    return QString();
}

QString FirstEntryNotStored(const QList<RemoteTreeEntry> &source, const QList<RemoteTreeEntry> &destination)
{
    return FirstEntryNotIn(source, destination, false);
}

QString FirstEntryChanged(const QList<RemoteTreeEntry> &before, const QList<RemoteTreeEntry> &now)
{
    return FirstEntryNotIn(now, before, true);
}

int RenameRemoteItem(AS3_Connection *connection, const QString &oldName, const QString &newName,
                     int itemType)
{
    const QString name = newName.trimmed();
    if (name.isEmpty())
        return -1;
    const bool rawKey = !oldName.startsWith(QLatin1Char('/'));
    // A new name is one item's name; a raw key is replaced whole.
    if (!rawKey && !IsEntryName(name)) {
        MessageService::Show(nullptr, RefusedNameMessage(name));
        return -1;
    }
    QString newPath;
    if (rawKey)   // as its request reaches it: a backslash is a slash there
        newPath = QString(name).replace(QLatin1Char('\\'), QLatin1Char('/'));
    else
        newPath = oldName.left(oldName.lastIndexOf(QLatin1Char('/')) + 1) + name;
    return MoveRemoteItem(connection, oldName, newPath, itemType);
}

int MoveRemoteItem(AS3_Connection *connection, const QString &oldPath, const QString &newPath,
                   int itemType)
{
    if (newPath.compare(oldPath, Qt::CaseInsensitive) == 0)
        return 0;
    if (IsKeyObjectName(oldPath) || IsKeyObjectName(newPath)) {
        MessageService::Show(nullptr, KeyObjectKeptMessage());
        return -1;
    }
    QList<RemoteTreeEntry> source;
    {
        auto dlg = ShowListingDialog();
        int result = CheckNameFree(connection, dlg.get(), newPath);
        if (result == 0)
            result = dlg->IsCancelRequested() ? 1 : ListSource(connection, dlg.get(), oldPath, itemType, source);
        if (result != 0)
            return result;
    }
    QString tempCopy;
    int result = RunDownloadToTemp(connection, nullptr, oldPath, itemType, tempCopy);
    // Another client may have stored under the new name during the download:
    // what it stored is never replaced.
    if (result == 0)
        result = CheckNameStillFree(connection, newPath);
    if (result == 0)
        result = RunUpload(connection, nullptr, newPath, tempCopy);
    // The source goes only once every item of it is stored at the destination.
    if (result == 0)
        result = CheckAllStored(connection, oldPath, newPath, itemType, source);
    // What another client stored into the source meanwhile was not copied:
    // the source is then kept whole.
    if (result == 0)
        result = CheckSourceUnchanged(connection, oldPath, newPath, itemType, source);
    if (result == 0)
        result = RunDelete(connection, nullptr, oldPath, itemType, 1);
    if (!tempCopy.isEmpty())
        Storage().DeleteDownloadedFile(connection, ToLibraryText(tempCopy));
    return result;
}
