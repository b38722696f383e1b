// The checks that keep a move of a remote item (download, upload under the
// new path, delete at the old one) from losing data: the destination name is
// free, every name inside the item comes back unchanged from its local copy,
// every item is stored at the destination before the source goes, and the
// source then still holds just what was copied.
#pragma once

#include <cirrola.h>

#include <QList>
#include <QString>

class CProgressDlg;

// One item of a remote file or folder tree, by its path below the listed item
// ("" for a listed file itself, "Old/a.txt" inside a listed folder).
struct RemoteTreeEntry {
    QString path;
    bool folder = false;
    quint64 size = 0;
    QString etag;   // files only
};

// Lists the item at remotePath (AS3_ITEM_FILE or AS3_ITEM_FOLDER; a raw key
// has no leading "/") with everything below it. 0; -1 when a listing failed
// (its message has been shown) or the item is not there; 1 when dlg was
// cancelled.
int ListRemoteTree(AS3_Connection *connection, CProgressDlg *dlg, const QString &remotePath,
                   int itemType, QList<RemoteTreeEntry> &entries);

// ListRemoteTree of each item at paths (of kinds itemTypes), in order; the
// files are looked up in one listing of each folder that holds them.
int ListRemoteItems(AS3_Connection *connection, CProgressDlg *dlg, const QStringList &paths,
                    const QList<int> &itemTypes, QList<QList<RemoteTreeEntry>> &trees);

// The message that keeps a source another client changed during its move.
QString ChangedWhileMovedMessage(const QString &oldPath, const QString &newPath);

// True when a remote name component is the same after its trip to a local
// name and back (AS3_RemoteToLocal, then AS3_LocalToRemote).
bool NameSurvivesLocalCopy(const QString &name);

// The first entry with a name component that does not survive the local
// copy; empty when every one does.
QString FirstNameLostLocally(const QList<RemoteTreeEntry> &entries);

// The first entry of source that destination lacks or holds with another
// size; empty when destination holds all of them.
QString FirstEntryNotStored(const QList<RemoteTreeEntry> &source,
                            const QList<RemoteTreeEntry> &destination);

// The first entry of now that before lacks or holds with another kind, size
// or ETag (a file stored or replaced by another client meanwhile); empty
// when there is none.
QString FirstEntryChanged(const QList<RemoteTreeEntry> &before, const QList<RemoteTreeEntry> &now);

// The folder that holds remotePath ("/docs" for "/docs/a.txt", "/" for
// "/a.txt") and its own name; a raw key lies in the flat listing (null folder).
QString RemoteParent(const QString &remotePath);
QString RemoteName(const QString &remotePath);

// The name of the key object, which holds the account's content key.
bool IsKeyObjectName(const QString &remoteName);
// The message that refuses to move or replace the key object.
QString KeyObjectKeptMessage();
