/*
 * Runs storage operations one at a time through the single shared OperationRunner. Each Run
 * wrapper turns away a call while the runner is busy, sets up a dialog, blanks the runner's
 * per-call fields, copies its arguments in, runs the operation and takes the results out again.
 * The order matters: the busy check comes before anything touches the runner, and arguments go in
 * after the blanking. SignIn chains two of these wrappers.
 */
#include "Wrappers.h"

#include "OperationRunner.h"
#include "StorageLibrary.h"

#include "../dialogs/ProgressDlg.h"

#include <memory>

namespace {

// The dialog of one wrapper call: the caller's, or one of the wrapper's own
// that lives exactly as long as the call.
class OperationDialog {
public:
    // The wrapper's own dialog is created even when the caller hands one in, but then it is not
    // shown and Used() gives the caller's.
    OperationDialog(CProgressDlg *callers, int templateId) : m_own(new CProgressDlg(templateId))
    {
        if (!callers)
            m_own->Show(nullptr);
        m_used = callers ? callers : m_own.get();
    }
    // Closes only the wrapper's own dialog; the caller's stays open for the next operation of its
    // job.
    ~OperationDialog() { m_own->Close(); }
    CProgressDlg *Own() const { return m_own.get(); }
    CProgressDlg *Used() const { return m_used; }

private:
    std::unique_ptr<CProgressDlg> m_own;
    CProgressDlg *m_used;
};

// Clears the per-call fields, so nothing of an earlier call leaks into this
// one. The wrappers then copy their arguments into the runner.
OperationRunner &PrepareRunner(StorageOperation operation, CProgressDlg *dlg,
                               AS3_Connection *connection)
{
    OperationRunner &r = OperationRunner::Instance();
    r.operation = operation;
    r.progressDialog = dlg;
    r.connection = connection;
    r.remotePath = QString();
    r.itemType = 0;
    r.localPath = QString();
    r.deletionMarker = 0;
    r.tempCopy = QString();
    // Drops the pointers without deleting the records, so RunEnumerate must have handed over or
    // destroyed them before it returns.
    r.items.clear();
    r.email = QString();
    r.password = QString();
    r.accessKeyIdIn = QString();
    r.secretAccessKeyIn = QString();
    r.bucketIn = QString();
    return r;
}

} // namespace

int RunAuthenticate(CProgressDlg *dlg, const QString &email, const QString &password,
                    QString &accessKeyId, QString &secretAccessKey, QString &bucketName,
                    bool *refused)
{
    // Set before the busy check, so a caller that gets -1 also reads a defined value.
    if (refused)
        *refused = false;
    // Must come first: PrepareRunner would overwrite the arguments of the operation still running.
    if (OperationRunner::Instance().IsBusy())
        return -1;
    OperationDialog dialog(dlg, 141);
    OperationRunner &r = PrepareRunner(OperationAuthenticate, dialog.Used(), nullptr);
    r.email = email;
    r.password = password;
    int result = r.RunOperation(QStringLiteral("Unable to authenticate on server"));
    // Cleared before the result is looked at, so the failure path drops the password too.
    r.password.clear();
    if (result != 0) {
        // Matches the start of the failure text, so a change to that wording in the library must
        // be made in kSignInRefusedCause as well; otherwise a refusal is reported as false.
        if (refused)
            *refused = r.failureCause.startsWith(QLatin1String(kSignInRefusedCause));
        // Any nonzero runner result becomes 0 here, since 1 means success for this wrapper, unlike
        // the transfers, where 0 does.
        return 0;
    }
    accessKeyId = r.accessKeyId;
    secretAccessKey = r.secretAccessKey;
    bucketName = r.bucketName;
    // The runner keeps no copy of the secret longer than needed.
    r.accessKeyId.clear();
    r.secretAccessKey.clear();
    r.bucketName.clear();
    return 1;
}

AS3_Connection *RunConnect(CProgressDlg *dlg, const QString &accessKeyId,
                           const QString &secretAccessKey, const QString &bucketName,
                           const QString &password)
{
    if (OperationRunner::Instance().IsBusy())
        return nullptr;
    OperationDialog dialog(dlg, 138);
    OperationRunner &r = PrepareRunner(OperationConnect, dialog.Used(), nullptr);
    r.accessKeyIdIn = accessKeyId;
    r.secretAccessKeyIn = secretAccessKey;
    r.bucketIn = bucketName;
    r.password = password;
    // PrepareRunner does not reset this field, so a pointer from an earlier connect is removed
    // here.
    r.newConnection = nullptr;
    int result = r.RunOperation(QStringLiteral("Connection failed or invalid password"));
    AS3_Connection *connection = result == 0 ? r.newConnection : nullptr;
    // The pointer has been read out above; from here on the runner holds no reference to the
    // connection and the caller has the only one handed out.
    r.newConnection = nullptr;
    r.secretAccessKeyIn.clear();
    r.password.clear();
    return connection;
}

int RunEnumerate(AS3_Connection *connection, CProgressDlg *dlg, const QString &remoteFolder,
                 StorageItemList &items)
{
    // Empties the list even when the call is then refused as busy. The old records are not
    // deleted, so a caller that owns them must free them beforehand.
    items.clear();
    if (OperationRunner::Instance().IsBusy())
        return -1;
    OperationDialog dialog(dlg, 140);
    OperationRunner &r = PrepareRunner(OperationEnumerate, dialog.Used(), connection);
    r.remotePath = remoteFolder;
    int result = r.RunOperation(QStringLiteral("File enumeration failed"));
    if (result == 0) {
        // Ownership of the records passes to the caller with the list; the clear() after it leaves
        // the runner's list in a known empty state.
        items = std::move(r.items);
        r.items.clear();
        return 0;
    }
    // A listing that stopped partway may have left records behind. qDeleteAll() destroys them but
    // keeps the pointers in the list, hence the clear() that follows.
    qDeleteAll(r.items);
    r.items.clear();
    return result;
}

int RunDownloadToTemp(AS3_Connection *connection, CProgressDlg *dlg, const QString &remotePath,
                      int itemType, QString &localPath)
{
    if (OperationRunner::Instance().IsBusy())
        return -1;
    OperationDialog dialog(dlg, 133);
    OperationRunner &r = PrepareRunner(OperationDownloadToTemp, dialog.Used(), connection);
    r.remotePath = remotePath;
    r.itemType = itemType;
    const int result = r.RunOperation(QStringLiteral("Downloading failed"));
    // Depends on the path and not on the result: a failed or stopped download that still left a
    // temporary copy reports it too, so the caller can deal with it. Without one, localPath keeps
    // its old value.
    if (!r.tempCopy.isNull())
        localPath = r.tempCopy;
    return result;
}

// Here the local path comes before the item type, while RunDownloadToTemp takes the type first.
int RunDownloadTo(AS3_Connection *connection, CProgressDlg *dlg, const QString &remotePath,
                  const QString &localPath, int itemType)
{
    if (OperationRunner::Instance().IsBusy())
        return -1;
    OperationDialog dialog(dlg, 133);
    OperationRunner &r = PrepareRunner(OperationDownloadTo, dialog.Used(), connection);
    r.remotePath = remotePath;
    r.localPath = localPath;
    r.itemType = itemType;
    return r.RunOperation(QStringLiteral("Downloading failed"));
}

int RunUpload(AS3_Connection *connection, CProgressDlg *dlg, const QString &remotePath,
              const QString &localPath)
{
    if (OperationRunner::Instance().IsBusy())
        return -1;
    OperationDialog dialog(dlg, 132);
    OperationRunner &r = PrepareRunner(OperationUpload, dialog.Used(), connection);
    r.remotePath = remotePath;
    r.localPath = localPath;
    return r.RunOperation(QStringLiteral("Uploading failed"));
}

int RunDelete(AS3_Connection *connection, CProgressDlg *dlg, const QString &remotePath,
              int itemType, int deletionMarker)
{
    if (OperationRunner::Instance().IsBusy())
        return -1;
    OperationDialog dialog(dlg, 134);
    OperationRunner &r = PrepareRunner(OperationDelete, dialog.Used(), connection);
    r.remotePath = remotePath;
    r.itemType = itemType;
    // Handed on as given; PrepareRunner sets it to 0 for the other operations, so a marker does
    // not carry over into a later call.
    r.deletionMarker = deletionMarker;
    return r.RunOperation(QStringLiteral("Deletion failed"));
}

int RunCreateFolder(AS3_Connection *connection, CProgressDlg *dlg, const QString &remoteFolder)
{
    if (OperationRunner::Instance().IsBusy())
        return -1;
    OperationDialog dialog(dlg, 143);
    // The wrapper's own dialog shows the path while the worker runs.
    dialog.Own()->SetRemoteText(remoteFolder);
    OperationRunner &r = PrepareRunner(OperationCreateFolder, dialog.Used(), connection);
    r.remotePath = remoteFolder;
    return r.RunOperation(QStringLiteral("Folder creation failed"));
}

AS3_Connection *SignIn(const QString &email, const QString &password, QString *bucket)
{
    QString accessKeyId;
    QString secretAccessKey;
    QString bucketName;
    // Both 0 (failed) and -1 (busy) end the sign-in here, before any connection is tried.
    if (RunAuthenticate(nullptr, email, password, accessKeyId, secretAccessKey, bucketName) != 1)
        return nullptr;
    // With null for the dialog, each of the two steps shows and closes one of its own.
    AS3_Connection *connection =
        RunConnect(nullptr, accessKeyId, secretAccessKey, bucketName, password);
    // The bucket name is written only with a live connection; after a failed connect *bucket is
    // unchanged although authentication succeeded.
    if (connection && bucket)
        *bucket = bucketName;
    return connection;
}
