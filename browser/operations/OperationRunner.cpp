#include "OperationRunner.h"

#include "../app/FailureReport.h"

#include "LocalFiles.h"
#include "StorageLibrary.h"

#include "../app/MessageService.h"
#include "../dialogs/ProgressDlg.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

#include <chrono>

namespace {

OperationRunner::IdleHandler &CurrentIdleHandler()
{
    static OperationRunner::IdleHandler handler;
    return handler;
}

// Carries out f on the dialog's (user-interface) thread and waits for it. The
// worker never touches a widget itself.
template <typename Function>
void OnDialogThread(CProgressDlg *dlg, Function f)
{
    if (!dlg)
        return;
    if (QThread::currentThread() == dlg->thread())
        f();
    else
        QMetaObject::invokeMethod(dlg, f, Qt::BlockingQueuedConnection);
}

unsigned DialogTotal(CProgressDlg *dlg)
{
    unsigned total = 0;
    OnDialogThread(dlg, [dlg, &total] { total = dlg->GetTotal(); });
    return total;
}

void SetDialogTotal(CProgressDlg *dlg, unsigned total)
{
    OnDialogThread(dlg, [dlg, total] { dlg->SetTotal(total); });
}

const AS3_WChar *Arg(const QString *text)
{
    return text ? ToLibraryText(*text) : nullptr;
}

// Takes a string the library handed out: copies it and releases the block.
QString TakeLibraryText(AS3_WChar *text)
{
    QString copy = FromLibraryText(text);
    if (text)
        Storage().Free(text);
    return copy;
}

} // namespace

OperationRunner &OperationRunner::Instance()
{
    static OperationRunner runner;
    return runner;
}

void OperationRunner::SetIdleHandler(IdleHandler handler)
{
    CurrentIdleHandler() = std::move(handler);
}

void PumpMessages()
{
    // Qt keeps a quit request for the main loop by itself: processEvents does
    // not consume it, so there is nothing to post again.
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    const OperationRunner::IdleHandler &idle = CurrentIdleHandler();
    if (!idle)
        return;
    // A handler that never answers false is cut off after a bounded number of
    // rounds; the next pump runs it again.
    for (int count = 0; count < 64; ++count) {
        if (!idle(count))
            break;
    }
}

int ProgressPercent(int32_t bytesDone, int32_t bytesTotal)
{
    if (bytesTotal == 0)
        return 0;
    double done = static_cast<double>(static_cast<uint32_t>(bytesDone));
    double total = static_cast<double>(static_cast<uint32_t>(bytesTotal));
    return static_cast<int>(done / total * 100.0);
}

int OperationRunner::RunOperation(const QString &failureMessage)
{
    doneFlag.store(0);
    lastFileIndex = -1;
    worker = new std::thread([this] { OperationWorker(); });

    for (;;) {
        PumpMessages();
        // Several library steps clear the abort flag when they start, so the
        // request is repeated for as long as Cancel stays pressed.
        if (progressDialog && progressDialog->IsCancelRequested() && connection)
            Storage().Abort(connection);
        if (doneFlag.load() == 1)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }

    worker->join();
    delete worker;
    worker = nullptr;

    if (result == -1) {
        QWidget *parent = progressDialog && progressDialog->isVisible() ? progressDialog : nullptr;
        MessageService::Show(parent, failureMessage, QMessageBox::Ok);
    }
    return result;
}

void OperationRunner::SizeJob(int countMarkers)
{
    if (DialogTotal(progressDialog) != 0)
        return;
    int count = Storage().GetFileCount(connection, Arg(remotePath), itemType, countMarkers);
    if (count < 0) {
        result = -1;
        return;
    }
    SetDialogTotal(progressDialog, static_cast<unsigned>(count));
}

void OperationRunner::OperationWorker()
{
    // An unhandled fault here ends the process through the failure report
    // (installed process-wide by the application); the thread's own signal
    // stack lets it catch a stack overflow here too.
    PrepareThreadForFailureReport();
    const StorageFunctions &lib = Storage();
    result = 0;
    switch (operation) {
    case OperationAuthenticate: {
        AS3_WChar *key = nullptr;
        AS3_WChar *secret = nullptr;
        AS3_WChar *bucket = nullptr;
        if (lib.AuthenticateHTTP(Arg(email), Arg(password), &key, &secret, &bucket)) {
            accessKeyId = TakeLibraryText(key);
            secretAccessKey = TakeLibraryText(secret);
            bucketName = TakeLibraryText(bucket);
            result = 0;
        } else {
            result = -1;
        }
        break;
    }
    case OperationConnect:
        newConnection = lib.Connect(Arg(accessKeyIdIn), Arg(secretAccessKeyIn), Arg(bucketIn),
                                    Arg(password));
        result = newConnection ? 0 : -1;
        break;
    case OperationEnumerate: {
        AS3_FindHandle *find = lib.FindFirst(connection, Arg(remotePath));
        if (!find) {
            result = -1;
            break;
        }
        for (;;) {
            AS3_FileInfo info = {};
            if (!lib.FindNext(find, &info))
                break;
            StorageItem *item;
            if (info.attributes & 1) {
                item = new FolderItem;
            } else {
                FileItem *file = new FileItem;
                file->modified = (static_cast<quint64>(info.modifiedHigh) << 32) | info.modifiedLow;
                file->size = (static_cast<quint64>(info.sizeHigh) << 32) | info.sizeLow;
                file->etag = FromLibraryText(info.etag);
                file->ownerId = FromLibraryText(info.ownerId);
                file->ownerDisplayName = FromLibraryText(info.ownerDisplayName);
                item = file;
            }
            item->name = FromLibraryText(info.name);
            if (itemListOut)
                itemListOut->append(item);
            else
                delete item;
            lib.FreeFileInfo(&info);
        }
        lib.FindClose(find);
        result = 0;
        break;
    }
    case OperationDownloadToTemp: {
        SizeJob(0);
        if (result == -1)
            break;
        AS3_WChar *local = nullptr;
        result = lib.DownloadFile(connection, Arg(remotePath), itemType, &local, ReportProgress, 0);
        if (local) {
            QString copy = TakeLibraryText(local);
            if (tempCopyOut)
                *tempCopyOut = copy;
        }
        break;
    }
    case OperationDownloadTo:
        SizeJob(0);
        if (result == -1)
            break;
        result = lib.DownloadFileTo(connection, Arg(remotePath), Arg(localPath), itemType,
                                    ReportProgress, 0);
        break;
    case OperationUpload:
        if (DialogTotal(progressDialog) == 0 && localPath)
            SetDialogTotal(progressDialog, static_cast<unsigned>(CountLocalItems(*localPath, true)));
        result = lib.UploadFile(connection, Arg(remotePath), Arg(localPath), ReportProgress, 0);
        break;
    case OperationDelete:
        SizeJob(1);
        if (result == -1)
            break;
        result = lib.DeleteFile(connection, Arg(remotePath), itemType, deletionMarker,
                                ReportProgress, 0);
        break;
    case OperationCreateFolder:
        result = lib.CreateFolder(connection, Arg(remotePath));
        break;
    default:
        result = -1;
        break;
    }
    doneFlag.store(1);
}

int OperationRunner::ReportProgress(AS3_Connection *, const AS3_WChar *remoteName,
                                    const AS3_WChar *localName, int32_t bytesDone,
                                    int32_t bytesTotal, int32_t fileIndex, intptr_t)
{
    OperationRunner &runner = Instance();
    CProgressDlg *dlg = runner.progressDialog;
    const int percent = ProgressPercent(bytesDone, bytesTotal);
    const bool newFile = fileIndex != runner.lastFileIndex;
    runner.lastFileIndex = fileIndex;
    const QString remote = FromLibraryText(remoteName);
    const QString local = FromLibraryText(localName);
    OnDialogThread(dlg, [=] {
        dlg->SetPercent(percent);
        if (newFile)
            dlg->SetCurrentIndex(dlg->GetCurrentIndex() + 1);
        if (remoteName)
            dlg->SetRemoteText(remote);
        if (localName)
            dlg->SetLocalText(local);
    });
    return 1;
}
