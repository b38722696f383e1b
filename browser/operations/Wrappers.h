// One wrapper per storage operation: refuses while another operation runs,
// shows the operation's progress dialog unless the caller hands one in, runs
// the operation on the runner's worker and gives the result back. A failure
// (-1) has already been shown to the user, once, when a wrapper returns.
//
// A caller that runs several operations as one job makes one CProgressDlg,
// shows it, sets its total and passes it to every call; all others pass null.
#pragma once

#include "StorageItems.h"

#include <cirrola.h>

#include <QString>

class CProgressDlg;

// How the library's failure text begins when the account service said no to
// the e-mail address or password (not when it could not be reached).
inline constexpr char kSignInRefusedCause[] = "the account service refused";

// 1 and the three out texts set; 0 (out texts untouched); busy: -1. A
// refused, when given, tells whether the account service said no.
int RunAuthenticate(CProgressDlg *dlg, const QString &email, const QString &password,
                    QString &accessKeyId, QString &secretAccessKey, QString &bucketName,
                    bool *refused = nullptr);

// The new connection; null for a failure and when busy.
AS3_Connection *RunConnect(CProgressDlg *dlg, const QString &accessKeyId,
                           const QString &secretAccessKey, const QString &bucketName,
                           const QString &password);

// Empties items, then appends one record per listed item in the library's
// order (the caller owns them). remoteFolder null (QString()): every key of
// the bucket as one flat list. 0; on failure or busy -1 with the list empty.
int RunEnumerate(AS3_Connection *connection, CProgressDlg *dlg, const QString &remoteFolder,
                 StorageItemList &items);

// The transfers: 0 done, -1 failed or busy, 1 stopped.
int RunDownloadToTemp(AS3_Connection *connection, CProgressDlg *dlg, const QString &remotePath,
                      int itemType, QString &localPath);
int RunDownloadTo(AS3_Connection *connection, CProgressDlg *dlg, const QString &remotePath,
                  const QString &localPath, int itemType);
int RunUpload(AS3_Connection *connection, CProgressDlg *dlg, const QString &remotePath,
              const QString &localPath);
int RunDelete(AS3_Connection *connection, CProgressDlg *dlg, const QString &remotePath,
              int itemType, int deletionMarker);
int RunCreateFolder(AS3_Connection *connection, CProgressDlg *dlg, const QString &remoteFolder);

// Renames a remote item to newName (trimmed; a name that is no item's name,
// see IsEntryName, is refused with a message). A raw key (no leading "/") is
// replaced whole, a backslash in the new key read as the slash its request
// makes of it. 0 on success or when nothing had to be done.
int RenameRemoteItem(AS3_Connection *connection, const QString &oldName, const QString &newName,
                     int itemType);

// Copies oldPath to newPath (download, upload) and deletes the old item.
int MoveRemoteItem(AS3_Connection *connection, const QString &oldPath, const QString &newPath,
                   int itemType);

// The sign-in sequence: authenticate, then connect with the returned keys and
// the same password. The connection, with the bucket name in *bucket; null
// after a failure (its message has been shown).
AS3_Connection *SignIn(const QString &email, const QString &password, QString *bucket);
