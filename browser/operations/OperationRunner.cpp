#include "OperationRunner.h"

#include "../app/FailureReport.h"

#include "EntryName.h"
#include "LocalFiles.h"
#include "StorageLibrary.h"

#include "../app/MessageService.h"
#include "ActionFailure.h"
#include "../dialogs/ProgressDlg.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QMetaObject>
#include <QThread>
#include <QTimer>

#include <sys/stat.h>
#include <time.h>

namespace {

// Dialog updates are applied at most this often while the worker reports.
constexpr int64_t kFlushIntervalMs = 30;
// Cancel is forwarded to the library again at this interval while pressed.
constexpr int kCancelRepeatMs = 50;
constexpr uint64_t kWrap = uint64_t(1) << 32;

OperationRunner::IdleHandler &CurrentIdleHandler()
{
    static OperationRunner::IdleHandler handler;
    return handler;
}

void RunIdleHandler()
{
    static bool running = false;
    const OperationRunner::IdleHandler &idle = CurrentIdleHandler();
    if (!idle || running)
        return;
    running = true;
    // A handler that never answers false is cut off after a bounded number of
    // rounds; the next idle moment runs it again.
    for (int count = 0; count < 64; ++count) {
        if (!idle(count))
            break;
    }
    running = false;
}

int64_t NowMs()
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return int64_t(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

const AS3_WChar *Arg(const QString &text)
{
    return ToLibraryText(text);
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

ProgressUnwrapper::Counts ProgressUnwrapper::Add(int32_t fileIndex, const QString &remoteName,
                                                 int32_t bytesDone, int32_t bytesTotal,
                                                 uint64_t knownSize)
{
    const uint32_t done32 = static_cast<uint32_t>(bytesDone);
    if (!m_valid || fileIndex != m_index || remoteName != m_name) {
        m_valid = true;
        m_index = fileIndex;
        m_name = remoteName;
        m_done = done32;
    } else {
        uint64_t candidate = (m_done & ~(kWrap - 1)) | done32;
        if (candidate < m_done)
            candidate += kWrap;
        m_done = candidate;
    }
    Counts counts;
    counts.done = m_done;
    if (bytesTotal == -1 && knownSize == 0)
        return counts;   // not known yet
    const uint32_t total32 = static_cast<uint32_t>(bytesTotal);
    counts.totalKnown = true;
    if (knownSize != 0 && static_cast<uint32_t>(knownSize) == total32 && knownSize >= m_done) {
        counts.total = knownSize;
        return counts;
    }
    uint64_t total = (m_done & ~(kWrap - 1)) | total32;
    if (total < m_done)
        total += kWrap;
    counts.total = total;
    return counts;
}

OperationRunner &OperationRunner::Instance()
{
    static OperationRunner runner;
    return runner;
}

void OperationRunner::SetIdleHandler(IdleHandler handler)
{
    CurrentIdleHandler() = std::move(handler);
}

void OperationRunner::NoteLargeObject(const QString &remotePath, uint64_t size)
{
    if (size < kWrap)
        return;
    std::lock_guard<std::mutex> guard(m_largeLock);
    m_largeObjects.insert(remotePath, size);
}

int ProgressPercent(int32_t bytesDone, int32_t bytesTotal)
{
    if (bytesTotal == 0)
        return 0;
    double done = static_cast<double>(static_cast<uint32_t>(bytesDone));
    double total = static_cast<double>(static_cast<uint32_t>(bytesTotal));
    return static_cast<int>(done / total * 100.0);
}

int ProgressPercent64(uint64_t bytesDone, uint64_t bytesTotal)
{
    if (bytesTotal == 0)
        return 0;
    if (bytesDone >= bytesTotal)
        return 100;
    return static_cast<int>(static_cast<double>(bytesDone) / static_cast<double>(bytesTotal) * 100.0);
}

int OperationRunner::RunOperation(const QString &failureMessage)
{
    doneFlag.store(0);
    lastFileIndex = -1;
    m_unwrapper.Reset();
    m_localSizeName.clear();
    {
        std::lock_guard<std::mutex> guard(m_pendingLock);
        m_pending = Pending();
    }
    m_initialTotal = progressDialog ? progressDialog->GetTotal() : 0;
    WaitForWorker();
    FlushProgress();

    // Copied before the message: a handler that runs while the box is up may
    // start another operation, which rewrites the runner's fields.
    const int outcome = result;
    if (outcome == -1 && !ActionFailure::Note(failureMessage)) {
        QWidget *parent = progressDialog && progressDialog->isVisible() ? progressDialog : nullptr;
        const QString cause = failureCause;
        MessageService::Show(parent, failureMessage, QMessageBox::Ok, QMessageBox::Warning,
                             QMessageBox::NoButton, cause);
    }
    return outcome;
}

void OperationRunner::WaitForWorker()
{
    QEventLoop loop;
    QTimer cancelTimer;
    cancelTimer.setInterval(kCancelRepeatMs);
    QObject::connect(&cancelTimer, &QTimer::timeout, &loop, [this] {
        ForwardCancel();
        FlushProgress();
    });
    QMetaObject::Connection idle;
    if (QAbstractEventDispatcher *dispatcher = QAbstractEventDispatcher::instance())
        idle = QObject::connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, &loop,
                                &RunIdleHandler);
    cancelTimer.start();

    worker = new std::thread([this, &loop] {
        OperationWorker();
        doneFlag.store(1);
        QMetaObject::invokeMethod(&loop, [&loop] { loop.quit(); }, Qt::QueuedConnection);
    });
    // An application-wide quit ends every event loop; this one goes on until
    // the worker is done (the main loop still ends afterwards).
    while (doneFlag.load() != 1)
        loop.exec();
    worker->join();
    delete worker;
    worker = nullptr;
    // The queued quit may still wait in the queue: it goes with the loop.
    QCoreApplication::removePostedEvents(&loop);
    QObject::disconnect(idle);
}

void OperationRunner::ForwardCancel()
{
    // Several library steps clear the abort flag when they start, so the
    // request is repeated for as long as Cancel stays pressed.
    if (progressDialog && progressDialog->IsCancelRequested() && connection)
        Storage().Abort(connection);
}

void OperationRunner::QueueProgress(bool urgent)
{
    // Called with m_pendingLock held.
    const int64_t now = NowMs();
    if (m_pending.flushQueued || !progressDialog)
        return;
    if (!urgent && now - m_pending.lastPostMs < kFlushIntervalMs)
        return;   // the cancel timer or a later report brings it
    m_pending.flushQueued = true;
    m_pending.lastPostMs = now;
    QMetaObject::invokeMethod(progressDialog, [this] { FlushProgress(); }, Qt::QueuedConnection);
}

void OperationRunner::FlushProgress()
{
    Pending p;
    {
        std::lock_guard<std::mutex> guard(m_pendingLock);
        p = std::move(m_pending);
        m_pending = Pending();
        m_pending.lastPostMs = p.lastPostMs;
    }
    CProgressDlg *dlg = progressDialog;
    if (!dlg)
        return;
    if (p.hasTotal)
        dlg->SetTotal(p.total);
    // The item first: its progress is that of the item now in flight.
    if (p.newFiles)
        dlg->SetCurrentIndex(dlg->GetCurrentIndex() + p.newFiles);
    if (p.percent >= 0)
        dlg->SetPercent(p.percent);
    if (p.hasBytes)
        dlg->SetItemBytes(p.itemDone, p.itemSize);
    if (p.hasRemote)
        dlg->SetRemoteText(p.remote);
    if (p.hasLocal)
        dlg->SetLocalText(p.local);
}

void OperationRunner::SizeJob(int countMarkers)
{
    if (m_initialTotal != 0)
        return;
    int count = Storage().GetFileCount(connection, Arg(remotePath), itemType, countMarkers);
    if (count < 0) {
        result = -1;
        return;
    }
    std::lock_guard<std::mutex> guard(m_pendingLock);
    m_pending.hasTotal = true;
    m_pending.total = static_cast<unsigned>(count);
    QueueProgress(true);
}

void OperationRunner::Enumerate()
{
    const StorageFunctions &lib = Storage();
    AS3_FindHandle *find = lib.FindFirst(connection, Arg(remotePath));
    if (!find) {
        result = -1;
        return;
    }
    const QString prefix = remotePath.isNull() || remotePath.endsWith(QLatin1Char('/'))
                             ? remotePath
                             : remotePath + QLatin1Char('/');
    for (;;) {
        AS3_FileInfo info = {};
        if (!lib.FindNext(find, &info))
            break;
        // A name no command could address again is not shown: the empty
        // name of keys holding "//" would stand for the folder itself (its
        // deletion, the folder's), one with "\\" for a path of folders. A
        // whole key with "\\" is reached by its requests as the key with "/"
        // there: its deletion would delete that other item.
        const QString name = FromLibraryText(info.name);
        if (remotePath.isNull() ? name.contains(QLatin1Char('\\')) : !IsEntryName(name)) {
            lib.FreeFileInfo(&info);
            continue;
        }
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
        item->name = name;
        if (item->GetKind() == kFileKind)
            NoteLargeObject(prefix + item->name, static_cast<FileItem *>(item)->size);
        items.append(item);
        lib.FreeFileInfo(&info);
    }
    lib.FindClose(find);
    result = 0;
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
    case OperationEnumerate:
        Enumerate();
        break;
    case OperationDownloadToTemp: {
        SizeJob(0);
        if (result == -1)
            break;
        AS3_WChar *local = nullptr;
        result = lib.DownloadFile(connection, Arg(remotePath), itemType, &local, ReportProgress, 0);
        if (local)
            tempCopy = TakeLibraryText(local);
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
        if (m_initialTotal == 0 && !localPath.isNull()) {
            std::lock_guard<std::mutex> guard(m_pendingLock);
            m_pending.hasTotal = true;
            m_pending.total = static_cast<unsigned>(CountLocalItems(localPath, true));
            QueueProgress(true);
        }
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
    // The cause is kept per thread: it is read here, on the worker.
    failureCause.clear();
    if (result == -1 && lib.GetLastFailure != nullptr)
        failureCause = TakeLibraryText(lib.GetLastFailure());
}

int OperationRunner::ReportProgress(AS3_Connection *, const AS3_WChar *remoteName,
                                    const AS3_WChar *localName, int32_t bytesDone,
                                    int32_t bytesTotal, int32_t fileIndex, intptr_t)
{
    OperationRunner &runner = Instance();
    const QString remote = FromLibraryText(remoteName);
    const QString local = FromLibraryText(localName);

    // The full size of the object, where it can be known: the local file of
    // an upload, or a large object seen in a listing.
    uint64_t knownSize = 0;
    if (runner.operation == OperationUpload && localName) {
        if (local != runner.m_localSizeName) {
            runner.m_localSizeName = local;
            struct stat st;
            runner.m_localSize = stat(QFile::encodeName(local).constData(), &st) == 0 && S_ISREG(st.st_mode)
                                     ? static_cast<uint64_t>(st.st_size)
                                     : 0;
        }
        knownSize = runner.m_localSize;
    } else if (remoteName && static_cast<uint32_t>(bytesTotal) != static_cast<uint32_t>(-1)) {
        std::lock_guard<std::mutex> guard(runner.m_largeLock);
        knownSize = runner.m_largeObjects.value(remote, 0);
    }
    const ProgressUnwrapper::Counts counts =
        runner.m_unwrapper.Add(fileIndex, remote, bytesDone, bytesTotal, knownSize);
    const int percent = counts.totalKnown ? ProgressPercent64(counts.done, counts.total) : 0;

    const bool newFile = fileIndex != runner.lastFileIndex;
    runner.lastFileIndex = fileIndex;
    std::lock_guard<std::mutex> guard(runner.m_pendingLock);
    Pending &p = runner.m_pending;
    p.percent = percent;
    p.hasBytes = counts.totalKnown;
    p.itemDone = counts.done;
    p.itemSize = counts.total;
    if (newFile)
        ++p.newFiles;
    if (remoteName) {
        p.hasRemote = true;
        p.remote = remote;
    }
    if (localName) {
        p.hasLocal = true;
        p.local = local;
    }
    runner.QueueProgress(false);
    return 1;
}
