// The operation runner: performs one storage call at a time on a worker
// thread while the user-interface thread keeps the windows alive behind a
// progress dialog, forwards Cancel to AS3_Abort and shows one failure message.
//
// The user-interface thread waits in an event loop of its own, so it serves
// every event at once; the worker never waits for it. Progress reports are
// gathered on the worker and applied to the dialog in order on the
// user-interface thread, a few dozen times a second at most.
#pragma once

#include "StorageItems.h"

#include <cirrola.h>

#include <QHash>
#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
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

// The byte counts of the library's progress reports are 32 bits wide. This
// turns the reports of one object back into full counts: the done count only
// grows within an object, and the total is the object's known size when one
// matches the wrapped value, else the smallest value not below the done count.
class ProgressUnwrapper {
public:
    struct Counts {
        uint64_t done = 0;
        uint64_t total = 0;
        bool totalKnown = false;   // false while the library reports -1
    };
    // knownSize: the object's size when known (0: not known).
    Counts Add(int32_t fileIndex, const QString &remoteName, int32_t bytesDone, int32_t bytesTotal,
               uint64_t knownSize);
    void Reset() { m_valid = false; }

private:
    bool m_valid = false;
    int32_t m_index = 0;
    QString m_name;
    uint64_t m_done = 0;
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

    // Idle processing run when the waiting loop has nothing else to do, with
    // the counts 0, 1, 2, ... until it answers false (none: nothing).
    using IdleHandler = std::function<bool(int count)>;
    static void SetIdleHandler(IdleHandler handler);

    // Sizes of remote objects of 4 GiB and more seen in listings, so that
    // their downloads show the right percentages. Filled by the enumeration.
    void NoteLargeObject(const QString &remotePath, uint64_t size);

    // The fields a wrapper sets before RunOperation and reads after it. The
    // texts are the runner's own copies: the worker never touches a caller's
    // strings. A null QString is "none".
    std::thread *worker = nullptr;               // the busy mark
    StorageOperation operation = OperationAuthenticate;
    std::atomic<int> doneFlag{0};
    int result = 0;                               // 0 done, -1 failed, 1 stopped
    int lastFileIndex = -1;
    CProgressDlg *progressDialog = nullptr;
    AS3_Connection *connection = nullptr;         // operations 3 to 8
    QString remotePath;
    int itemType = 0;                             // AS3_ITEM_FILE or AS3_ITEM_FOLDER
    QString localPath;
    int deletionMarker = 0;
    QString email;
    QString password;
    QString accessKeyIdIn;
    QString secretAccessKeyIn;
    QString bucketIn;
    QString tempCopy;                             // result of operation 4
    StorageItemList items;                        // result of operation 3
    QString accessKeyId;                          // results of operation 0
    QString secretAccessKey;
    QString bucketName;
    AS3_Connection *newConnection = nullptr;      // result of operation 2
    QString failureCause;                         // why it failed, as the library says

private:
    OperationRunner() = default;
    void OperationWorker();
    void Enumerate();
    void SizeJob(int countMarkers);
    void WaitForWorker();
    void ForwardCancel();
    // Worker side: records an update and asks for a flush when one is due.
    void QueueProgress(bool urgent);
    // User-interface side: applies what the worker recorded, in order.
    void FlushProgress();
    static int ReportProgress(AS3_Connection *connection, const AS3_WChar *remoteName,
                              const AS3_WChar *localName, int32_t bytesDone,
                              int32_t bytesTotal, int32_t fileIndex, intptr_t userData);

    // Progress recorded by the worker and not yet shown.
    struct Pending {
        bool flushQueued = false;
        int64_t lastPostMs = -1000;
        bool hasTotal = false;
        unsigned total = 0;
        int percent = -1;
        bool hasBytes = false;                    // the item's bytes, when its size is known
        uint64_t itemDone = 0;
        uint64_t itemSize = 0;
        unsigned newFiles = 0;
        bool hasRemote = false;
        QString remote;
        bool hasLocal = false;
        QString local;
    };
    std::mutex m_pendingLock;
    Pending m_pending;
    unsigned m_initialTotal = 0;                  // the dialog's total at the start
    ProgressUnwrapper m_unwrapper;                // worker only
    uint64_t m_localSize = 0;                     // size of the file being uploaded
    QString m_localSizeName;
    std::mutex m_largeLock;
    QHash<QString, uint64_t> m_largeObjects;
};

// The percentage of a progress report: 0 for a total of 0, else done / total
// × 100 with both read as unsigned 32-bit numbers, truncated.
int ProgressPercent(int32_t bytesDone, int32_t bytesTotal);
// The same for full counts; 0 for a total of 0, at most 100.
int ProgressPercent64(uint64_t bytesDone, uint64_t bytesTotal);
