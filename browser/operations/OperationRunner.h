// The operation runner: performs one storage call at a time on a worker
// thread while the user-interface thread keeps the windows alive behind a
// progress dialog, forwards Cancel to AS3_Abort and shows one failure message.
#pragma once

#include "StorageItems.h"

#include <cirrola.h>

#include <QString>

#include <atomic>
#include <functional>
#include <thread>

class CProgressDlg;

enum StorageOperation {
    OperationAuthenticate = 0,
    OperationConnect = 2,
    OperationEnumerate = 3,
    OperationDownloadToTemp = 4,
    OperationDownloadTo = 5,
    OperationUpload = 6,
    OperationDelete = 7,
    OperationCreateFolder = 8,
};

class OperationRunner {
public:
    // The one runner of the process.
    static OperationRunner &Instance();

    // True while an operation runs (the worker exists).
    bool IsBusy() const { return worker != nullptr; }

    // Runs the operation the fields describe and returns its result; shows
    // failureMessage once when the result is -1. User-interface thread only.
    int RunOperation(const QString &failureMessage);

    // Idle processing run by PumpMessages with the counts 0, 1, 2, ... until
    // it answers false (the application installs its own; none: nothing).
    using IdleHandler = std::function<bool(int count)>;
    static void SetIdleHandler(IdleHandler handler);

    // The fields a wrapper sets before RunOperation and reads after it.
    std::thread *worker = nullptr;               // the busy mark
    StorageOperation operation = OperationAuthenticate;
    std::atomic<int> doneFlag{0};
    int result = 0;                               // 0 done, -1 failed, 1 stopped
    int lastFileIndex = -1;
    CProgressDlg *progressDialog = nullptr;
    AS3_Connection *connection = nullptr;         // operations 3 to 8
    const QString *remotePath = nullptr;          // borrowed; null: none
    int itemType = 0;                             // 1 file, 2 folder
    const QString *localPath = nullptr;           // borrowed
    int deletionMarker = 0;
    QString *tempCopyOut = nullptr;               // caller's
    StorageItemList *itemListOut = nullptr;       // caller's
    const QString *email = nullptr;
    const QString *password = nullptr;
    const QString *accessKeyIdIn = nullptr;
    const QString *secretAccessKeyIn = nullptr;
    const QString *bucketIn = nullptr;
    QString accessKeyId;                          // results of operation 0
    QString secretAccessKey;
    QString bucketName;
    AS3_Connection *newConnection = nullptr;      // result of operation 2

private:
    OperationRunner() = default;
    void OperationWorker();
    void SizeJob(int countMarkers);
    static int ReportProgress(AS3_Connection *connection, const AS3_WChar *remoteName,
                              const AS3_WChar *localName, int32_t bytesDone,
                              int32_t bytesTotal, int32_t fileIndex, intptr_t userData);
};

// Dispatches the waiting events and runs the idle processing.
void PumpMessages();

// The percentage of a progress report: 0 for a total of 0, else done / total
// × 100 with both read as unsigned 32-bit numbers, truncated.
int ProgressPercent(int32_t bytesDone, int32_t bytesTotal);
