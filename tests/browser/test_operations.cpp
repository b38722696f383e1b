// The operation runner and the wrappers against a stand-in table of library
// functions: busy refusal, Cancel, progress, failure messages, enumeration,
// rename rules and the thread rules of the dialog updates.
#include "LocalCopyWatcher.h"
#include "LocalFiles.h"
#include "OperationRunner.h"
#include "ProgressDlg.h"
#include "StorageLibrary.h"
#include "Wrappers.h"
#include "MessageService.h"
#include "BrowserSettings.h"
#include "ConnectDlg.h"
#include "MainFrame.h"
#include "ResourceIds.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// Made-up addresses that serve as marks of identity: the fakes hand them out and compare them, but
// do not dereference them. A test can thus tell that the connection it passed in is the one that
// reached the library function.
AS3_Connection *const kConnection = reinterpret_cast<AS3_Connection *>(0x5151);
AS3_FindHandle *const kFind = reinterpret_cast<AS3_FindHandle *>(0x6161);

// Null turns into the visible text "<null>", so a recorded call tells a null argument from an
// empty string. The enumeration of the whole bucket is checked through this: it must show as
// FindFirst(<null>).
QString Text(const AS3_WChar *text)
{
    return text ? QString::fromUtf16(text) : QStringLiteral("<null>");
}

AS3_WChar *NewLibraryText(const QString &text)
{
    // The block comes from malloc because FakeFree and FakeFreeFileInfo release it with std::free.
    // The size is counted in UTF-16 units plus one for the terminator, so a character outside the
    // basic plane takes two units and is copied as its surrogate pair.
    auto *block = static_cast<AS3_WChar *>(std::malloc((text.size() + 1) * sizeof(AS3_WChar)));
    for (int i = 0; i < text.size(); ++i)
        block[i] = text.at(i).unicode();
    block[text.size()] = 0;
    return block;
}

// Waits (bounded) until pred holds; false on time-out.
bool WaitFor(const std::function<bool()> &pred, int seconds = 10)
{
    // A steady clock keeps the limit independent of changes to the system time. The condition is
    // tested before the deadline, so one that already holds succeeds even with no time left.
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        // This sleeps without handling events. Called on the user-interface thread it therefore
        // blocks that thread's event loop, which one test below uses on purpose; a condition that
        // needs events must run them itself inside pred.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// The state behind the stand-in functions. Each test sets what it needs.
struct Fake {
    // Guards calls alone. The plain fields are set by a test before an operation starts or between
    // two operations, while what a test and the worker touch at the same moment is atomic.
    std::mutex lock;
    std::vector<std::string> calls;          // "Name(arg,...)" in call order
    std::atomic<int> abortCalls{0};
    std::atomic<int> abortFlag{0};
    // Counted here and checked once in TearDown, so every test of the fixture also tests the
    // thread rule without naming it.
    std::atomic<int> onUiThread{0};          // library calls made on the UI thread (Abort excepted)
    std::atomic<int> freed{0};

    int authResult = 1;
    QString authKey = QStringLiteral("AKID"), authSecret = QStringLiteral("SECRET"),
            authBucket = QStringLiteral("bucket-1");
    bool connectOk = true;
    std::vector<QString> connectArgs;
    bool findFirstOk = true;
    // Parallel to listingNames: FakeFindNext reads both at listingPos, so the two must have the
    // same length. The name stored in the record itself is ignored and overwritten with a fresh
    // copy of the entry in listingNames.
    std::vector<AS3_FileInfo> listing;       // names etc. copied on FindNext
    std::vector<QString> listingNames;
    size_t listingPos = 0;
    int freeFileInfoCalls = 0;
    int findCloseCalls = 0;
    int fileCount = 1;
    // The result of FakeDownloadFileTo, the download to a given path. The download to a temporary
    // copy has its own field, downloadResult, so that a move can fail at its download step
    // independently.
    int transferResult = 0;
    int uploadResult = 0;
    int downloadResult = 0;
    int deleteResult = 0;
    int createFolderResult = 0;
    QString tempCopy = QStringLiteral("/tmp/AS3-fake/a.txt");
    // Per-test behaviour of the transfers on the worker.
    std::function<int(AS3_ProgressCallback)> downloadToBody;
    // When set, a body replaces the fixed result of its function: its return value is what the
    // wrapper sees. countBody differs, as it returns nothing and fileCount is still the answer; it
    // serves to make something happen at that point of the sequence.
    std::function<int()> createFolderBody;
    std::function<void()> countBody;
    std::function<int(AS3_ProgressCallback)> uploadBody;
    std::atomic<int> disconnects{0};

    // uiThreadAllowed: the removal of a temporary copy is made directly
    // by the rename, between operations.
    void Record(const QString &call, bool uiThreadAllowed = false)
    {
        // Compares the calling thread with the application's. Disconnect, Abort, FindNext,
        // FindClose and the free functions do not pass through here, so they neither appear in
        // calls nor count against the thread rule.
        if (!uiThreadAllowed && QThread::currentThread() == qApp->thread())
            onUiThread++;
        // The worker appends here while a handler on the user-interface thread may be reading, so
        // both sides take the lock.
        std::lock_guard<std::mutex> guard(lock);
        calls.push_back(call.toStdString());
    }
    std::vector<std::string> Calls()
    {
        // Hands out a copy made under the lock, so the caller can walk through it while later
        // calls are still being added.
        std::lock_guard<std::mutex> guard(lock);
        return calls;
    }
};

// The library table holds plain function pointers with no room for a context argument, so the
// fakes find their state through this global. It points at the fixture's member between SetUp and
// TearDown and is null otherwise.
Fake *g_fake = nullptr;

extern "C" {
void FakeFree(void *block)
{
    // Counts the strings given back through the table, which lets a test prove that each one
    // handed out was released: one after a download to a temporary copy, three after a successful
    // authentication.
    g_fake->freed++;
    std::free(block);
}
int FakeAuthenticate(const AS3_WChar *email, const AS3_WChar *password, AS3_WChar **key,
                     AS3_WChar **secret, AS3_WChar **bucket)
{
    g_fake->Record(QStringLiteral("Authenticate(%1,%2)").arg(Text(email), Text(password)));
    // On failure the three out pointers stay untouched and nothing is allocated, so a caller has
    // nothing to release.
    if (!g_fake->authResult)
        return 0;
    *key = NewLibraryText(g_fake->authKey);
    *secret = NewLibraryText(g_fake->authSecret);
    *bucket = NewLibraryText(g_fake->authBucket);
    return 1;
}
AS3_Connection *FakeConnect(const AS3_WChar *key, const AS3_WChar *secret, const AS3_WChar *bucket,
                            const AS3_WChar *password)
{
    g_fake->Record(QStringLiteral("Connect"));
    // The arguments go to connectArgs and not into the recorded call, which stays a bare
    // "Connect". They are stored as full strings so that a test can compare the key, secret,
    // bucket and password character by character.
    g_fake->connectArgs = {Text(key), Text(secret), Text(bucket), Text(password)};
    return g_fake->connectOk ? kConnection : nullptr;
}
int FakeDisconnect(AS3_Connection *)
{
    // Not recorded, since the connection may be released on the user-interface thread. What
    // matters is the moment: the runner must be idle, or the worker could still be using the
    // connection that goes away.
    g_fake->disconnects++;
    EXPECT_FALSE(OperationRunner::Instance().IsBusy()) << "disconnected under the worker";
    return 1;
}
AS3_Connection *FakeAbort(AS3_Connection *connection)
{
    EXPECT_EQ(connection, kConnection);
    // This can run while the worker is inside another fake, so it touches atomics alone.
    // abortCalls keeps the total, whereas abortFlag is the signal that a body on the worker waits
    // for and clears again.
    g_fake->abortCalls++;
    g_fake->abortFlag = 1;
    return connection;
}
void FakeBeginUploadTransaction(AS3_Connection *)
{
}
int FakeChangePassword(AS3_Connection *, const AS3_WChar *)
{
    return 0;
}
AS3_FindHandle *FakeFindFirst(AS3_Connection *connection, const AS3_WChar *folder)
{
    EXPECT_EQ(connection, kConnection);
    g_fake->Record(QStringLiteral("FindFirst(%1)").arg(Text(folder)));
    // Each FindFirst starts the one listing over, whatever folder is asked for. Tests that list
    // several folders in a row therefore get the same records every time, and two enumerations
    // cannot overlap because they share this position.
    g_fake->listingPos = 0;
    return g_fake->findFirstOk ? kFind : nullptr;
}
int FakeFindNext(AS3_FindHandle *handle, AS3_FileInfo *info)
{
    EXPECT_EQ(handle, kFind);
    // The end of the listing is reported by 0 with info left alone, so there is no record to free
    // for that last call.
    if (g_fake->listingPos >= g_fake->listing.size())
        return 0;
    *info = g_fake->listing[g_fake->listingPos];
    // The record is copied flat: etag and the owner texts still point into strings owned by the
    // test, and the name alone is a new block. FakeFreeFileInfo matches this by freeing just the
    // name.
    info->name = NewLibraryText(g_fake->listingNames[g_fake->listingPos]);
    g_fake->listingPos++;
    return 1;
}
int FakeFindClose(AS3_FindHandle *)
{
    // Counted and not recorded, so a complete enumeration shows up in calls as a single FindFirst
    // entry.
    g_fake->findCloseCalls++;
    return 1;
}
void FakeFreeFileInfo(AS3_FileInfo *info)
{
    g_fake->freeFileInfoCalls++;
    std::free(info->name);
    info->name = nullptr;
}
int FakeGetFileCount(AS3_Connection *, const AS3_WChar *path, int itemType, int countMarkers)
{
    g_fake->Record(QStringLiteral("GetFileCount(%1,%2,%3)").arg(Text(path)).arg(itemType).arg(countMarkers));
    // Runs after the call is recorded and before the count is returned. A test uses this gap to
    // hold the worker, or to change the listing between the first check of a name and the
    // transfer.
    if (g_fake->countBody)
        g_fake->countBody();
    return g_fake->fileCount;
}
int FakeDownloadFile(AS3_Connection *, const AS3_WChar *remote, int itemType, AS3_WChar **local,
                     AS3_ProgressCallback, intptr_t)
{
    g_fake->Record(QStringLiteral("DownloadFile(%1,%2)").arg(Text(remote)).arg(itemType));
    // The path is allocated on success alone. After a failed or stopped download there is no
    // temporary copy, and a move must then not try to delete one.
    if (g_fake->downloadResult == 0)
        *local = NewLibraryText(g_fake->tempCopy);
    return g_fake->downloadResult;
}
int FakeDownloadFileTo(AS3_Connection *, const AS3_WChar *remote, const AS3_WChar *local,
                       int itemType, AS3_ProgressCallback callback, intptr_t userData)
{
    EXPECT_EQ(userData, 0);
    g_fake->Record(QStringLiteral("DownloadFileTo(%1,%2,%3)").arg(Text(remote), Text(local)).arg(itemType));
    if (g_fake->downloadToBody)
        return g_fake->downloadToBody(callback);
    return g_fake->transferResult;
}
int FakeDeleteDownloadedFile(AS3_Connection *, const AS3_WChar *local)
{
    // The flag true exempts this call from the thread count, but it must come between operations,
    // which the next check confirms.
    g_fake->Record(QStringLiteral("DeleteDownloadedFile(%1)").arg(Text(local)), true);
    EXPECT_FALSE(OperationRunner::Instance().IsBusy());
    return 1;
}
int FakeUploadFile(AS3_Connection *, const AS3_WChar *remote, const AS3_WChar *local,
                   AS3_ProgressCallback callback, intptr_t)
{
    g_fake->Record(QStringLiteral("UploadFile(%1,%2)").arg(Text(remote), Text(local)));
    if (g_fake->uploadBody)
        return g_fake->uploadBody(callback);
    return g_fake->uploadResult;
}
int FakeDeleteFile(AS3_Connection *, const AS3_WChar *remote, int itemType, int marker,
                   AS3_ProgressCallback, intptr_t)
{
    g_fake->Record(QStringLiteral("DeleteFile(%1,%2,%3)").arg(Text(remote)).arg(itemType).arg(marker));
    return g_fake->deleteResult;
}
int FakeCreateFolder(AS3_Connection *, const AS3_WChar *remote)
{
    g_fake->Record(QStringLiteral("CreateFolder(%1)").arg(Text(remote)));
    if (g_fake->createFolderBody)
        return g_fake->createFolderBody();
    return g_fake->createFolderResult;
}
// Names map to themselves: every name comes back from its local copy.
AS3_WChar *FakeRemoteToLocal(const AS3_WChar *name)
{
    // The result is a new block for the caller even though the text is unchanged, while null stays
    // null.
    return name ? NewLibraryText(Text(name)) : nullptr;
}
AS3_WChar *FakeLocalToRemote(const AS3_WChar *name)
{
    return name ? NewLibraryText(Text(name)) : nullptr;
}
} // extern "C"

// The entries are matched to the struct by position, so their order is part of the contract. The
// compiler does not catch every swap: ChangePassword, DeleteDownloadedFile and CreateFolder share
// one signature, and so do the two name conversions at the end.
const StorageFunctions kFakeTable = {
    FakeFree, FakeAuthenticate, FakeConnect, FakeDisconnect, FakeAbort,
    FakeBeginUploadTransaction, FakeChangePassword, FakeFindFirst, FakeFindNext, FakeFindClose,
    FakeFreeFileInfo, FakeGetFileCount, FakeDownloadFile, FakeDownloadFileTo,
    FakeDeleteDownloadedFile, FakeUploadFile, FakeDeleteFile, FakeCreateFolder,
    FakeRemoteToLocal, FakeLocalToRemote,
};

QPushButton *CancelButton(QWidget *dlg)
{
    // Button texts carry an ampersand for the keyboard shortcut, which is removed from a copy
    // before comparing; the button itself does not change. Gives null when no such button exists,
    // so callers assert before they click.
    for (QPushButton *button : dlg->findChildren<QPushButton *>())
        if (button->text().remove(QLatin1Char('&')) == QLatin1String("Cancel"))
            return button;
    return nullptr;
}

// Puts the fake library and a recording message handler in place around each test. Operations are
// started on the test's own thread, which is the user-interface thread, and the fakes run on the
// worker. Handlers queued with a zero timer run while a wrapper waits, and that is how the tests
// act in the middle of an operation.
class OperationsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Set before the table is installed, because the fakes use this pointer without checking
        // it.
        g_fake = &fake;
        SetStorageFunctionsForTest(&kFakeTable);
        // Answers in place of a message box, which would otherwise wait for a user and hang the
        // test. Failure messages must offer OK alone; a test that expects a question, or wants to
        // act behind the box, installs its own handler.
        MessageService::SetHandler([this](const QString &text, QMessageBox::StandardButtons buttons) {
            messages.push_back(text);
            EXPECT_EQ(buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
            return QMessageBox::Ok;
        });
    }
    void TearDown() override
    {
        // The handler captures the fixture and the table leads to its state, so both are taken out
        // before the fixture is destroyed. The checks that follow hold for every test: the runner
        // is idle again and no recorded call came from the wrong thread.
        MessageService::SetHandler({});
        SetStorageFunctionsForTest(nullptr);
        EXPECT_FALSE(OperationRunner::Instance().IsBusy());
        EXPECT_EQ(fake.onUiThread.load(), 0) << "a library call ran on the user-interface thread";
        g_fake = nullptr;
    }

    // Signs the frame in through its Connection dialog.
    static void SignInFrame(CMainFrame &frame)
    {
        ASSERT_TRUE(frame.Create());
        frame.show();
        QTimer answer;
        // The connect command below blocks in a modal dialog, so the answer has to come from a
        // timer started beforehand. It fires every 10 ms and does nothing until the active modal
        // widget is the Connection dialog, since another window, or none, may be active first.
        QObject::connect(&answer, &QTimer::timeout, [&] {
            auto *dlg = qobject_cast<CConnectDlg *>(QApplication::activeModalWidget());
            if (!dlg)
                return;
            dlg->findChild<QLineEdit *>(QStringLiteral("id1002"))->setText(QStringLiteral("a@b"));
            dlg->findChild<QLineEdit *>(QStringLiteral("id1001"))->setText(QStringLiteral("pw"));
            dlg->findChild<QPushButton *>(QStringLiteral("id1"))->click();
            answer.stop();
        });
        answer.start(10);
        ASSERT_TRUE(frame.ExecuteCommand(ID_FILE_CONNECT));
    }

    // The create-folder call on the worker waits until release is 1.
    void HoldCreateFolderUntil(std::atomic<int> &release)
    {
        // Keeps a reference to the caller's atomic, which must outlive the operation. The wait has
        // a limit, so a test that fails to set it ends with a failed expectation and not with a
        // hang.
        fake.createFolderBody = [&release] {
            EXPECT_TRUE(WaitFor([&release] { return release.load() == 1; }));
            return 0;
        };
    }

    // The test framework builds a new fixture object for each test, so this state starts from its
    // defaults every time.
    Fake fake;
    std::vector<QString> messages;
};

TEST_F(OperationsTest, SecondWrapperCallWhileOneRunsReturnsBusyAtOnce)
{
    std::atomic<int> release{0};
    HoldCreateFolderUntil(release);
    bool checked = false;
    // Queued before the operation starts and run by the event loop inside RunCreateFolder. The
    // worker is held in the fake until release is set at the end of the handler, so the runner is
    // certain to be busy for every call made here.
    QTimer::singleShot(0, [&] {
        // Inside the pumping loop of the running operation.
        ASSERT_TRUE(OperationRunner::Instance().IsBusy());
        QString key = QStringLiteral("unchanged"), secret, bucket;
        // A refusal gives -1, which a caller can tell from the 0 of a rejected sign-in. The out
        // texts keep their values in both cases.
        EXPECT_EQ(RunAuthenticate(nullptr, QStringLiteral("a@b"), QStringLiteral("pw"), key, secret, bucket), -1);
        EXPECT_EQ(key, QStringLiteral("unchanged"));
        EXPECT_EQ(RunConnect(nullptr, QStringLiteral("k"), QStringLiteral("s"), QStringLiteral("b"), QStringLiteral("p")), nullptr);
        FolderItem earlier;
        // The list holds the address of an object on the stack. A refused enumeration must still
        // empty the list, but must not delete what was in it.
        StorageItemList items{&earlier};
        EXPECT_EQ(RunEnumerate(kConnection, nullptr, QStringLiteral("/docs"), items), -1);
        EXPECT_TRUE(items.isEmpty());
        QString temp;
        EXPECT_EQ(RunDownloadToTemp(kConnection, nullptr, QStringLiteral("/a"), 1, temp), -1);
        EXPECT_EQ(RunDownloadTo(kConnection, nullptr, QStringLiteral("/a"), QStringLiteral("/tmp/x"), 1), -1);
        EXPECT_EQ(RunUpload(kConnection, nullptr, QStringLiteral("/a"), QStringLiteral("/tmp/x")), -1);
        EXPECT_EQ(RunDelete(kConnection, nullptr, QStringLiteral("/a"), 1, 1), -1);
        EXPECT_EQ(RunCreateFolder(kConnection, nullptr, QStringLiteral("/other")), -1);
        checked = true;
        release = 1;
    });
    EXPECT_EQ(RunCreateFolder(kConnection, nullptr, QStringLiteral("/new")), 0);
    EXPECT_TRUE(checked);
    // The refused calls left no trace: the library saw the first operation alone, and no message
    // was shown for being busy.
    EXPECT_EQ(fake.Calls(), std::vector<std::string>({"CreateFolder(/new)"}));
    EXPECT_TRUE(messages.empty());
}

TEST_F(OperationsTest, CancelRepeatsAbortUntilTheWorkerEnds)
{
    // Like the library, the stand-in clears the abort flag when a step
    // starts, so one Abort is not enough: it needs two, with the flag cleared
    // between them.
    fake.downloadToBody = [&](AS3_ProgressCallback) {
        fake.abortFlag = 0;
        // First wait: the click sets the flag through the first Abort. Clearing it then undoes
        // that Abort, and the second wait succeeds only if the runner sends another without a
        // second click. An implementation that aborts once would time out here.
        EXPECT_TRUE(WaitFor([&] { return fake.abortFlag.load() == 1; }));
        fake.abortFlag = 0;   // the next step starts
        EXPECT_TRUE(WaitFor([&] { return fake.abortFlag.load() == 1; }));
        return 1;
    };
    CProgressDlg dlg(133);
    ASSERT_TRUE(dlg.Show(nullptr));
    // A total that is already set marks the job as sized. The wrapper must then leave it at 3 and
    // skip GetFileCount, which the checks after the run confirm.
    dlg.SetTotal(3);
    QTimer::singleShot(0, &dlg, [&] {
        QPushButton *cancel = CancelButton(&dlg);
        ASSERT_NE(cancel, nullptr);
        ASSERT_TRUE(cancel->isEnabled());
        cancel->click();
    });
    // 1 is the result of a stop by the user, as opposed to -1 for a failure; it passes through the
    // wrapper unchanged and without a message.
    EXPECT_EQ(RunDownloadTo(kConnection, &dlg, QStringLiteral("/docs"), QStringLiteral("/tmp/docs"), 2), 1);
    // A lower bound, since Abort is repeated until the worker ends and the exact number depends on
    // timing.
    EXPECT_GE(fake.abortCalls.load(), 2);
    EXPECT_TRUE(messages.empty()) << "a stop shows no message";
    // The caller's dialog stays open and the job was not sized again.
    EXPECT_TRUE(dlg.isVisible());
    EXPECT_EQ(dlg.GetTotal(), 3u);
    for (const std::string &call : fake.Calls())
        EXPECT_EQ(call.rfind("GetFileCount", 0), std::string::npos);
    dlg.Close();
}

TEST_F(OperationsTest, NoAbortWithoutCancel)
{
    fake.transferResult = 0;
    EXPECT_EQ(RunDownloadTo(kConnection, nullptr, QStringLiteral("/a.txt"), QStringLiteral("/tmp/a.txt"), 1), 0);
    EXPECT_EQ(fake.abortCalls.load(), 0);
}

TEST_F(OperationsTest, CounterRisesOnEachNewFileIndex)
{
    struct Report {
        const char *remote;
        const char *local;
        int32_t done, total, index;
    };
    // The item index changes twice after the first report, 5 to 7 to 8, so the counter must end at
    // 3. The indices do not start at 1 and leave gaps, which shows that the counter follows
    // changes and not the index value. The fourth report has no local path.
    const std::vector<Report> reports = {
        {"/d/a", "/l/a", 0, 10, 5}, {"/d/a", "/l/a", 10, 10, 5}, {"/d/b", "/l/b", 0, 0, 7},
        {"/d/b", nullptr, 4, 8, 7}, {"/d/c", "/l/c", 1, 3, 8},
    };
    std::vector<unsigned> counters;
    fake.downloadToBody = [&](AS3_ProgressCallback callback) {
        for (const Report &r : reports) {
            QString remote = QString::fromUtf8(r.remote);
            QString local = r.local ? QString::fromUtf8(r.local) : QString();
            EXPECT_EQ(callback(kConnection, ToLibraryText(remote), r.local ? ToLibraryText(local) : nullptr,
                               r.done, r.total, r.index, 0), 1);
        }
        return 0;
    };
    CProgressDlg dlg(133);
    ASSERT_TRUE(dlg.Show(nullptr));
    dlg.SetTotal(3);
    EXPECT_EQ(RunDownloadTo(kConnection, &dlg, QStringLiteral("/d"), QStringLiteral("/l"), 2), 0);
    EXPECT_EQ(dlg.GetCurrentIndex(), 3u);
    EXPECT_EQ(dlg.ControlText(1007), QStringLiteral("/d/c"));
    EXPECT_EQ(dlg.ControlText(1008), QStringLiteral("/l/c"));
    EXPECT_TRUE(dlg.ControlText(1005).endsWith(QStringLiteral("(3/3)"))) << dlg.ControlText(1005).toStdString();
    QProgressBar *bar = dlg.findChild<QProgressBar *>();
    ASSERT_NE(bar, nullptr);
    // The bar covers the whole job: (2 + 1/3) / 3 is 77.8 percent, cut to 77 and not rounded up.
    EXPECT_EQ(bar->value(), 77);   // two items of three done, the third at 1 of 3 bytes
    dlg.Close();
}

TEST_F(OperationsTest, ProgressPercentReadsCountsAsUnsigned32Bit)
{
    struct Case {
        int32_t done, total;
        int percent;
    };
    // Expected values from python3: int((d & 0xffffffff) / (t & 0xffffffff) * 100).
    const Case cases[] = {
        {0, 0, 0},          {123, 0, 0},       {10, 10, 100},     {1, 3, 33},
        {2, 3, 66},         {0, -1, 0},        {INT32_MIN, -1, 50}, {INT32_MAX, -1, 49},
        {-1294967296, -294967296, 75},
    };
    for (const Case &c : cases)
        EXPECT_EQ(ProgressPercent(c.done, c.total), c.percent) << c.done << "/" << c.total;
}

TEST_F(OperationsTest, DialogUpdatesRunOnTheUserInterfaceThread)
{
    std::vector<bool> barOnUiThread;
    std::atomic<int> workerCalls{0};
    fake.downloadToBody = [&](AS3_ProgressCallback callback) {
        EXPECT_NE(QThread::currentThread(), qApp->thread());
        workerCalls++;
        QString remote = QStringLiteral("/x");
        callback(kConnection, ToLibraryText(remote), nullptr, 0, 0, 1, 0);
        callback(kConnection, ToLibraryText(remote), nullptr, 5, 5, 1, 0);
        return 0;
    };
    CProgressDlg dlg(133);
    ASSERT_TRUE(dlg.Show(nullptr));
    dlg.SetTotal(1);
    QProgressBar *bar = dlg.findChild<QProgressBar *>();
    ASSERT_NE(bar, nullptr);
    // The signal comes only when the value really changes. Starting at 50 makes sure that the
    // final 100 is a change, even if the two reports are merged into one. The handler is connected
    // afterwards, so this call is not counted.
    bar->setValue(50);
    // A direct connection runs the handler on whichever thread changes the bar. A queued one would
    // move it to the user-interface thread and hide a change made by the worker.
    QObject::connect(bar, &QProgressBar::valueChanged, bar, [&](int) {
        barOnUiThread.push_back(QThread::currentThread() == qApp->thread());
    }, Qt::DirectConnection);
    EXPECT_EQ(RunDownloadTo(kConnection, &dlg, QStringLiteral("/x"), QStringLiteral("/tmp/x"), 1), 0);
    EXPECT_EQ(workerCalls.load(), 1);
    // Reports may be merged (the last one wins), but every change of the bar
    // is made on the user-interface thread.
    ASSERT_FALSE(barOnUiThread.empty());
    EXPECT_EQ(std::count(barOnUiThread.begin(), barOnUiThread.end(), false), 0);
    EXPECT_EQ(bar->value(), 100);
    dlg.Close();
}

TEST_F(OperationsTest, SizingSetsTheTotalAndCancelStaysEnabled)
{
    struct Case {
        int count;
        bool cancelEnabled;
    };
    // Each pass uses a new dialog without a total, so the wrapper has to ask the library for the
    // count and store it. Cancel must stay enabled for every count, including an empty job and a
    // single item.
    for (const Case c : {Case{0, true}, Case{1, true}, Case{2, true}, Case{7, true}}) {
        fake.fileCount = c.count;
        CProgressDlg dlg(133);
        ASSERT_TRUE(dlg.Show(nullptr));
        EXPECT_EQ(RunDownloadTo(kConnection, &dlg, QStringLiteral("/d"), QStringLiteral("/tmp/d"), 2), 0);
        EXPECT_EQ(dlg.GetTotal(), static_cast<unsigned>(c.count));
        ASSERT_NE(CancelButton(&dlg), nullptr);
        EXPECT_EQ(CancelButton(&dlg)->isEnabled(), c.cancelEnabled) << c.count;
        dlg.Close();
    }
    // Downloads count files only, deletions count folder markers too.
    CProgressDlg dlg(134);
    ASSERT_TRUE(dlg.Show(nullptr));
    EXPECT_EQ(RunDelete(kConnection, &dlg, QStringLiteral("/d"), 2, 1), 0);
    dlg.Close();
    QString temp;
    // With no dialog from the caller the wrapper still counts first, which shows as
    // GetFileCount(/f,1,0) below.
    EXPECT_EQ(RunDownloadToTemp(kConnection, nullptr, QStringLiteral("/f"), 1, temp), 0);
    const std::vector<std::string> calls = fake.Calls();
    EXPECT_NE(std::find(calls.begin(), calls.end(), "GetFileCount(/d,2,0)"), calls.end());
    EXPECT_NE(std::find(calls.begin(), calls.end(), "GetFileCount(/d,2,1)"), calls.end());
    EXPECT_NE(std::find(calls.begin(), calls.end(), "GetFileCount(/f,1,0)"), calls.end());
    EXPECT_TRUE(messages.empty());
}

TEST_F(OperationsTest, NegativeCountFailsWithoutTransfer)
{
    // A failed count ends the operation before the transfer. The result and message are those of
    // the operation itself, so the user reads that the download or deletion failed and hears
    // nothing of counting.
    fake.fileCount = -1;
    EXPECT_EQ(RunDownloadTo(kConnection, nullptr, QStringLiteral("/d"), QStringLiteral("/tmp/d"), 2), -1);
    EXPECT_EQ(RunDelete(kConnection, nullptr, QStringLiteral("/d"), 2, 1), -1);
    EXPECT_EQ(fake.Calls(), std::vector<std::string>({"GetFileCount(/d,2,0)", "GetFileCount(/d,2,1)"}));
    EXPECT_EQ(messages, std::vector<QString>({QStringLiteral("Downloading failed"), QStringLiteral("Deletion failed")}));
}

TEST_F(OperationsTest, FailureMessageOnceForMinusOneNoneForStopOrSuccess)
{
    struct Case {
        int libraryResult;
        size_t messages;
    };
    // The three results of the library reach the caller as they are: -1 for failure, 1 for a stop,
    // 0 for success. A message belongs to -1 alone, because after a stop the user already knows.
    for (const Case c : {Case{-1, 1}, Case{1, 0}, Case{0, 0}}) {
        messages.clear();
        fake.deleteResult = c.libraryResult;
        EXPECT_EQ(RunDelete(kConnection, nullptr, QStringLiteral("/a.txt"), 1, 1), c.libraryResult);
        ASSERT_EQ(messages.size(), c.messages) << c.libraryResult;
        if (c.messages) {
            EXPECT_EQ(messages[0], QStringLiteral("Deletion failed"));
        }
    }
}

TEST_F(OperationsTest, EachWrapperShowsItsOwnFailureMessage)
{
    fake.authResult = 0;
    fake.connectOk = false;
    fake.findFirstOk = false;
    fake.downloadResult = -1;
    fake.transferResult = -1;
    fake.uploadResult = -1;
    fake.deleteResult = -1;
    fake.createFolderResult = -1;
    struct Case {
        const char *message;
        // The failure value differs between wrappers: 0 for authentication, null for connecting
        // and -1 for the rest. Each entry compares with its own value, and some also check that
        // the out arguments were emptied or left alone.
        std::function<bool()> call;   // true when the result is the failure value
    };
    QString key = QStringLiteral("k0"), secret = QStringLiteral("s0"), bucket = QStringLiteral("b0");
    const std::vector<Case> cases = {
        {"Unable to authenticate on server", [&] { return RunAuthenticate(nullptr, QStringLiteral("e@x"), QStringLiteral("p"), key, secret, bucket) == 0; }},
        {"Connection failed or invalid password", [&] { return RunConnect(nullptr, QStringLiteral("k"), QStringLiteral("s"), QStringLiteral("b"), QStringLiteral("p")) == nullptr; }},
        {"File enumeration failed", [&] { StorageItemList items; return RunEnumerate(kConnection, nullptr, QStringLiteral("/d"), items) == -1 && items.isEmpty(); }},
        {"Downloading failed", [&] { QString t = QStringLiteral("before"); return RunDownloadToTemp(kConnection, nullptr, QStringLiteral("/a"), 1, t) == -1 && t == QStringLiteral("before"); }},
        {"Downloading failed", [&] { return RunDownloadTo(kConnection, nullptr, QStringLiteral("/a"), QStringLiteral("/tmp/a"), 1) == -1; }},
        {"Uploading failed", [&] { return RunUpload(kConnection, nullptr, QStringLiteral("/a"), QStringLiteral("/nonexistent/a")) == -1; }},
        {"Deletion failed", [&] { return RunDelete(kConnection, nullptr, QStringLiteral("/a"), 1, 0) == -1; }},
        {"Folder creation failed", [&] { return RunCreateFolder(kConnection, nullptr, QStringLiteral("/n")) == -1; }},
    };
    for (const Case &c : cases) {
        messages.clear();
        EXPECT_TRUE(c.call()) << c.message;
        EXPECT_EQ(messages, std::vector<QString>({QString::fromUtf8(c.message)}));
    }
    // A failed authentication leaves the out texts as they were.
    EXPECT_EQ(key, QStringLiteral("k0"));
    EXPECT_EQ(secret, QStringLiteral("s0"));
    EXPECT_EQ(bucket, QStringLiteral("b0"));
}

TEST_F(OperationsTest, EnumerationAppendsRecordsInLibraryOrder)
{
    // Builds a file record from its 32-bit halves, low half first; attributes stay 0, which means
    // a file.
    auto file = [](uint32_t mlo, uint32_t mhi, uint32_t slo, uint32_t shi) {
        AS3_FileInfo info = {};
        info.modifiedLow = mlo;
        info.modifiedHigh = mhi;
        info.sizeLow = slo;
        info.sizeHigh = shi;
        return info;
    };
    AS3_FileInfo folder = {};
    folder.attributes = 1;
    AS3_FileInfo f1 = file(0x89abcdefu, 0x01d9a0b1u, 0x00000010u, 0x00000002u);
    QString etag = QStringLiteral("\"e1\""), owner = QStringLiteral("oid"), display = QStringLiteral("Ünïcode ☃");
    // The record borrows these texts. The strings must live unchanged until the enumeration is
    // over, and nobody may free them through the record.
    f1.etag = const_cast<AS3_WChar *>(ToLibraryText(etag));
    f1.ownerId = const_cast<AS3_WChar *>(ToLibraryText(owner));
    f1.ownerDisplayName = const_cast<AS3_WChar *>(ToLibraryText(display));
    AS3_FileInfo folderWithOtherBits = {};
    // Bit 0 alone decides between folder and file: the value 3 has another bit set as well and
    // must still give a folder.
    folderWithOtherBits.attributes = 3;
    fake.listing = {file(1, 0, 5, 0), folder, f1, folderWithOtherBits, file(0, 0, 0, 0)};
    fake.listingNames = {QStringLiteral("z.txt"), QStringLiteral("Music"), QStringLiteral("big.bin"),
                         QStringLiteral("Photos"), QStringLiteral("empty")};

    FileItem earlier;   // the caller's; emptying the list does not destroy it
    StorageItemList items{&earlier};
    // The earlier entry must be gone afterwards, so five records give a list of 5 and not 6. The
    // order is that of the library, with folders and files mixed and not sorted.
    ASSERT_EQ(RunEnumerate(kConnection, nullptr, QStringLiteral("/docs"), items), 0);
    ASSERT_EQ(items.size(), 5);
    const int kinds[] = {kFileKind, kFolderKind, kFileKind, kFolderKind, kFileKind};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(items[i]->GetKind(), kinds[i]) << i;
        EXPECT_EQ(items[i]->name, fake.listingNames[i]) << i;
        EXPECT_EQ(items[i]->parent, nullptr);
        EXPECT_EQ(items[i]->treeNode, nullptr);
        EXPECT_EQ(items[i]->smallIconIndex, -1);
        EXPECT_EQ(items[i]->largeIconIndex, -1);
    }
    auto *big = static_cast<FileItem *>(items[2]);
    // The halves are joined as high times 2^32 plus low. For the size that is 2 * 4294967296 + 16
    // = 8589934608 bytes, a value that would be cut to 16 if the high half were lost.
    EXPECT_EQ(big->modified, 0x01d9a0b189abcdefULL);
    EXPECT_EQ(big->size, 0x0000000200000010ULL);
    EXPECT_EQ(big->etag, etag);
    EXPECT_EQ(big->ownerId, owner);
    EXPECT_EQ(big->ownerDisplayName, display);
    EXPECT_EQ(static_cast<FileItem *>(items[0])->size, 5u);
    EXPECT_EQ(static_cast<FolderItem *>(items[1])->enumerated, 0);
    // One release for each of the five records and one close for the handle, so neither texts nor
    // the search are left open.
    EXPECT_EQ(fake.freeFileInfoCalls, 5);
    EXPECT_EQ(fake.findCloseCalls, 1);
    EXPECT_EQ(fake.Calls(), std::vector<std::string>({"FindFirst(/docs)"}));
    // The items now belong to the caller. The list still holds the deleted addresses, which is
    // harmless for the next enumeration because it empties the list without looking at the
    // entries.
    qDeleteAll(items);

    // No folder: the whole bucket, a null argument.
    fake.listing.clear();
    fake.listingNames.clear();
    ASSERT_EQ(RunEnumerate(kConnection, nullptr, QString(), items), 0);
    EXPECT_TRUE(items.isEmpty());
    EXPECT_EQ(fake.Calls().back(), "FindFirst(<null>)");
    EXPECT_TRUE(messages.empty());
}

// Names no command could address again are not shown in a folder: the empty
// name that keys holding "//" give would stand for the folder itself (its
// deletion would delete the folder), "a\\b" for a path of folders. The whole
// bucket's list shows keys as they are.
TEST_F(OperationsTest, EnumerationLeavesOutNamesNoCommandCanAddress)
{
    AS3_FileInfo folder = {};
    folder.attributes = 1;
    AS3_FileInfo file = {};
    fake.listing = {folder, file, folder, file, file};
    fake.listingNames = {QString(), QStringLiteral("a\\b.txt"), QStringLiteral(".."), QStringLiteral("ok.txt"),
                         QStringLiteral(".")};
    StorageItemList items;
    // Of five records one remains: the empty name, the one with a backslash and both dot names are
    // dropped. The dropped ones have to be released as well, which the count of 5 checks.
    ASSERT_EQ(RunEnumerate(kConnection, nullptr, QStringLiteral("/docs"), items), 0);
    ASSERT_EQ(items.size(), 1);
    EXPECT_EQ(items[0]->name, QStringLiteral("ok.txt"));
    EXPECT_EQ(fake.freeFileInfoCalls, 5) << "every record the library filled is released";
    qDeleteAll(items);

    // Whole keys: one whose requests reach "/docs/b.txt" is left out.
    fake.listing = {file, file};
    fake.listingNames = {QStringLiteral("/docs/a.txt"), QStringLiteral("\\docs\\b.txt")};
    ASSERT_EQ(RunEnumerate(kConnection, nullptr, QString(), items), 0);
    ASSERT_EQ(items.size(), 1);
    EXPECT_EQ(items[0]->name, QStringLiteral("/docs/a.txt"));
    qDeleteAll(items);
}

TEST_F(OperationsTest, DownloadToTempHandsBackTheLibraryPathAndReleasesIt)
{
    QString local;
    EXPECT_EQ(RunDownloadToTemp(kConnection, nullptr, QStringLiteral("/docs/a.txt"), 1, local), 0);
    EXPECT_EQ(local, fake.tempCopy);
    // The library's string is copied to the caller's text and then released exactly once.
    EXPECT_EQ(fake.freed.load(), 1);
}

TEST_F(OperationsTest, UploadTotalCountsLocalItemsWithFolders)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QFile a(dir.filePath(QStringLiteral("a"))), b(dir.filePath(QStringLiteral("b")));
    ASSERT_TRUE(a.open(QIODevice::WriteOnly));
    ASSERT_TRUE(b.open(QIODevice::WriteOnly));
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("sub")));
    CProgressDlg dlg(132);
    ASSERT_TRUE(dlg.Show(nullptr));
    EXPECT_EQ(RunUpload(kConnection, &dlg, QStringLiteral("/up"), dir.path()), 0);
    // The folder itself, the files a and b, and the folder sub make 4. The count comes from the
    // local disk: the recorded calls hold the upload alone and no GetFileCount.
    EXPECT_EQ(dlg.GetTotal(), 4u);
    dlg.Close();
    EXPECT_EQ(fake.Calls(), std::vector<std::string>({("UploadFile(/up," + dir.path() + ")").toStdString()}));
}

TEST_F(OperationsTest, CreateFolderShowsThePathInItsOwnDialog)
{
    QString shown;
    // The worker is held until the second timer fires, so the wrapper's dialog is still open when
    // this first one looks for it among the top-level windows. With no visible progress dialog the
    // text would stay empty and the test fail.
    QTimer::singleShot(0, [&] {
        for (QWidget *w : QApplication::topLevelWidgets())
            if (auto *dlg = qobject_cast<CProgressDlg *>(w); dlg && dlg->isVisible())
                shown = dlg->ControlText(1007);
    });
    std::atomic<int> release{0};
    HoldCreateFolderUntil(release);
    QTimer::singleShot(0, [&] { release = 1; });
    EXPECT_EQ(RunCreateFolder(kConnection, nullptr, QStringLiteral("/Music/New")), 0);
    EXPECT_EQ(shown, QStringLiteral("/Music/New"));
    // The wrapper's own dialog is closed when it returns.
    for (QWidget *w : QApplication::topLevelWidgets()) {
        if (qobject_cast<CProgressDlg *>(w)) {
            // A closed dialog may still exist for a while, so the test asks that it is hidden and
            // not that it is gone.
            EXPECT_FALSE(w->isVisible());
        }
    }
}

TEST_F(OperationsTest, SignInHandsTheKeysAndPasswordOnUnchanged)
{
    // Characters outside any narrow code page, a surrogate pair among them.
    const QString email = QStringLiteral("jürgen@exämple.org");
    // Written as UTF-8 bytes so that the source encoding has no influence. The last four bytes
    // form one character that becomes two UTF-16 units, which a conversion working on single units
    // could damage.
    const QString password = QString::fromUtf8("p\xC3\xA4ss \xE2\x82\xAC \xF0\x9D\x84\x9E");
    fake.authKey = QStringLiteral("AKIDÄ");
    fake.authBucket = QStringLiteral("büc");
    QString bucket;
    // Signing in takes two operations: authentication yields the key, secret and bucket, and
    // connecting passes those on with the password as typed. The bucket is also handed to the
    // caller.
    EXPECT_EQ(SignIn(email, password, &bucket), kConnection);
    EXPECT_EQ(bucket, QStringLiteral("büc"));
    EXPECT_EQ(fake.connectArgs, std::vector<QString>({QStringLiteral("AKIDÄ"), QStringLiteral("SECRET"), QStringLiteral("büc"), password}));
    EXPECT_EQ(fake.Calls().front(), QStringLiteral("Authenticate(%1,%2)").arg(email, password).toStdString());
    EXPECT_EQ(fake.freed.load(), 3);   // the three library strings
    EXPECT_TRUE(messages.empty());

    // Cleared directly, without the lock, which is fine here because no operation is running.
    fake.calls.clear();
    fake.authResult = 0;
    bucket = QStringLiteral("kept");
    EXPECT_EQ(SignIn(email, QStringLiteral("wrong"), &bucket), nullptr);
    EXPECT_EQ(bucket, QStringLiteral("kept"));
    EXPECT_EQ(fake.Calls().size(), 1u) << "no connect after a failed authentication";
    EXPECT_EQ(messages, std::vector<QString>({QStringLiteral("Unable to authenticate on server")}));

    messages.clear();
    fake.authResult = 1;
    fake.connectOk = false;
    // Here authentication succeeds and the second step fails, so the message must be that of the
    // connection and not of the sign-in.
    EXPECT_EQ(SignIn(email, password, &bucket), nullptr);
    EXPECT_EQ(messages, std::vector<QString>({QStringLiteral("Connection failed or invalid password")}));
}

// A file of 5 bytes in the stand-in's listing.
void ListFile(Fake &fake, const QString &name)
{
    AS3_FileInfo info = {};
    info.sizeLow = 5;
    fake.listing.push_back(info);
    fake.listingNames.push_back(name);
}

TEST_F(OperationsTest, RenameRules)
{
    // itemType is 1 for a file and 2 for a folder. An empty list in calls means that the name was
    // settled without asking the library: either refused with -1, or accepted with 0 because it
    // differs from the old one in letter case alone.
    struct Case {
        const char *oldName;
        const char *newName;
        int itemType;
        int result;
        std::vector<std::string> calls;
    };
    const std::string temp = fake.tempCopy.toStdString();
    // Each move lists the destination's folder (the name must be free), the
    // source, the destination's folder again after the download, and after
    // the upload the destination and the source again.
    const std::vector<Case> cases = {
        {"/docs/a.txt", "  b.txt \t", 1, 0,
         {"FindFirst(/docs)", "FindFirst(/docs)", "GetFileCount(/docs/a.txt,1,0)", "DownloadFile(/docs/a.txt,1)",
          "FindFirst(/docs)", "UploadFile(/docs/b.txt," + temp + ")", "FindFirst(/docs)", "FindFirst(/docs)", "GetFileCount(/docs/a.txt,1,1)",
          "DeleteFile(/docs/a.txt,1,1)", "DeleteDownloadedFile(" + temp + ")"}},
        {"/docs/a.txt", "A.TXT", 1, 0, {}},
        {"/docs/a.txt", "x/y", 1, -1, {}},
        {"/docs/a.txt", "x\\y", 1, -1, {}},
        {"/docs/a.txt", " .. ", 1, -1, {}},
        {"/Music/Old", ".", 2, -1, {}},
        {"/docs/a.txt", "   ", 1, -1, {}},
        {"abc", "x/y", 1, 0,
         {"FindFirst(<null>)", "FindFirst(<null>)", "GetFileCount(abc,1,0)", "DownloadFile(abc,1)",
          "FindFirst(<null>)", "UploadFile(x/y," + temp + ")", "FindFirst(<null>)", "FindFirst(<null>)", "GetFileCount(abc,1,1)",
          "DeleteFile(abc,1,1)",
          "DeleteDownloadedFile(" + temp + ")"}},
        {"/Music/Old", "New", 2, 0,
         {"FindFirst(/Music)", "FindFirst(/Music/Old)", "GetFileCount(/Music/Old,2,0)", "DownloadFile(/Music/Old,2)",
          "FindFirst(/Music)", "UploadFile(/Music/New," + temp + ")", "FindFirst(/Music/New)", "FindFirst(/Music/Old)",
          "GetFileCount(/Music/Old,2,1)",
          "DeleteFile(/Music/Old,2,1)", "DeleteDownloadedFile(" + temp + ")"}},
    };
    for (const Case &c : cases) {
        const QString oldName = QString::fromUtf8(c.oldName);
        fake.calls.clear();
        fake.listing.clear();
        fake.listingNames.clear();
        // The listing holds names without their folder: "/docs/a.txt" gives "a.txt". For "abc" the
        // search for a slash returns -1, so the cut starts at 0 and the whole key is used.
        ListFile(fake, oldName.mid(oldName.lastIndexOf(QLatin1Char('/')) + 1));
        // The upload of a file stores the new name beside the old one. The
        // stand-in lists every folder alike: the copy of a folder holds what
        // the source does, and the source nothing more.
        const QString newName = QString::fromUtf8(c.newName).trimmed();
        // Takes copies of the new name and the case, since the body runs later on the worker.
        // Adding the file only now matters: were it listed from the start, the check for a free
        // name would refuse the rename.
        fake.uploadBody = [this, newName, c](AS3_ProgressCallback) {
            if (c.itemType == 1)
                ListFile(fake, newName);
            return 0;
        };
        EXPECT_EQ(RenameRemoteItem(kConnection, oldName, QString::fromUtf8(c.newName), c.itemType), c.result)
            << c.oldName << " -> " << c.newName;
        // Compares the complete sequence and so fixes the order: the copy is looked up at its new
        // place and the source checked again before DeleteFile, and the temporary copy is removed
        // last.
        EXPECT_EQ(fake.Calls(), c.calls) << c.oldName << " -> " << c.newName;
    }
    // Each name that is no item's name is refused with a message.
    std::vector<QString> refused;
    // Only four refusals speak up. The blank name gives -1 silently, and "x/y" is accepted for
    // "abc", because an item without a slash is named by its whole key.
    for (const char *name : {"x/y", "x\\y", "..", "."})
        refused.push_back(QStringLiteral("\"%1\" cannot be used as a name: a name must not be \".\" or \"..\", nor "
                                         "hold \"/\" or \"\\\".").arg(QString::fromLatin1(name)));
    EXPECT_EQ(messages, refused);
}

TEST_F(OperationsTest, MoveStopsAtTheFailingStep)
{
    const std::string temp = fake.tempCopy.toStdString();
    ListFile(fake, QStringLiteral("a"));
    // Download fails: nothing else happens.
    fake.downloadResult = -1;
    // Nothing was downloaded, so the sequence ends without DeleteDownloadedFile.
    EXPECT_EQ(MoveRemoteItem(kConnection, QStringLiteral("/a"), QStringLiteral("/b"), 1), -1);
    EXPECT_EQ(fake.Calls(), std::vector<std::string>({"FindFirst(/)", "FindFirst(/)", "GetFileCount(/a,1,0)",
                                                       "DownloadFile(/a,1)"}));
    // Upload fails: the old item stays, the temporary copy goes.
    fake.calls.clear();
    fake.downloadResult = 0;
    fake.uploadResult = -1;
    EXPECT_EQ(MoveRemoteItem(kConnection, QStringLiteral("/a"), QStringLiteral("/b"), 1), -1);
    EXPECT_EQ(fake.Calls(), std::vector<std::string>({"FindFirst(/)", "FindFirst(/)", "GetFileCount(/a,1,0)",
                                                       "DownloadFile(/a,1)", "FindFirst(/)", "UploadFile(/b," + temp + ")",
                                                       "DeleteDownloadedFile(" + temp + ")"}));
    // Upload reports success but the new item is not listed: the old one stays.
    fake.calls.clear();
    fake.uploadResult = 0;
    // A result of 0 from the upload is not enough. The destination is listed again, "b" is not in
    // it, and so the source must not be deleted; the temporary copy still goes.
    EXPECT_EQ(MoveRemoteItem(kConnection, QStringLiteral("/a"), QStringLiteral("/b"), 1), -1);
    const std::vector<std::string> calls = fake.Calls();
    EXPECT_EQ(calls.back(), "DeleteDownloadedFile(" + temp + ")");
    EXPECT_EQ(std::count(calls.begin(), calls.end(), std::string("DeleteFile(/a,1,1)")), 0);
    // Deletion stopped: its result comes back.
    fake.calls.clear();
    fake.deleteResult = 1;
    // From here on the upload makes "b" appear, so the check passes and the move reaches its
    // deletion. The stop there comes back as 1 and shows no message, and the copy stays listed for
    // the next step.
    fake.uploadBody = [this](AS3_ProgressCallback) {
        ListFile(fake, QStringLiteral("b"));
        return 0;
    };
    EXPECT_EQ(MoveRemoteItem(kConnection, QStringLiteral("/a"), QStringLiteral("/b"), 1), 1);
    EXPECT_EQ(fake.Calls().back(), "DeleteDownloadedFile(" + temp + ")");
    // A taken name: refused before anything is fetched.
    fake.calls.clear();
    // "b" is listed from the move before, and "/B" is refused because of it: names that differ in
    // letter case alone count as taken. One listing is enough to find out, so no transfer starts.
    EXPECT_EQ(MoveRemoteItem(kConnection, QStringLiteral("/a"), QStringLiteral("/B"), 1), -1);
    EXPECT_EQ(fake.Calls(), std::vector<std::string>({"FindFirst(/)"}));
    // The source replaced by another client during the upload: it stays.
    fake.calls.clear();
    fake.listing.clear();
    fake.listingNames.clear();
    ListFile(fake, QStringLiteral("a"));
    fake.deleteResult = 0;
    fake.uploadBody = [this](AS3_ProgressCallback) {
        ListFile(fake, QStringLiteral("c"));
        // The source grows from 5 to 6 bytes while the copy is being stored. The listing made
        // after the upload no longer matches the one from the start, so deleting the source would
        // lose the newer content.
        fake.listing[0].sizeLow = 6;
        return 0;
    };
    EXPECT_EQ(MoveRemoteItem(kConnection, QStringLiteral("/a"), QStringLiteral("/c"), 1), -1);
    EXPECT_EQ(fake.Calls().back(), "DeleteDownloadedFile(" + temp + ")");
    EXPECT_EQ(std::count_if(fake.calls.begin(), fake.calls.end(),
                            [](const std::string &call) { return call.rfind("DeleteFile(", 0) == 0; }),
              0);
    // The new name taken by another client during the download: nothing is
    // stored over it.
    fake.calls.clear();
    // The name appears during the count, after the first check found it free. The listing made
    // after the download catches it, so no upload follows and the temporary copy is removed.
    fake.countBody = [this] { ListFile(fake, QStringLiteral("d")); };
    EXPECT_EQ(MoveRemoteItem(kConnection, QStringLiteral("/a"), QStringLiteral("/d"), 1), -1);
    EXPECT_EQ(fake.Calls(), std::vector<std::string>({"FindFirst(/)", "FindFirst(/)", "GetFileCount(/a,1,0)",
                                                       "DownloadFile(/a,1)", "FindFirst(/)",
                                                       "DeleteDownloadedFile(" + temp + ")"}));
    // Seven moves give six messages, in this order; the stopped deletion is the silent one.
    EXPECT_EQ(messages, std::vector<QString>({QStringLiteral("Downloading failed"), QStringLiteral("Uploading failed"),
                                              QStringLiteral("Not every item of \"/a\" was stored at \"/b\". \"/a\" was kept."),
                                              QStringLiteral("The name \"B\" is already used in this folder. Please use a different name."),
                                              QStringLiteral("\"/a\" changed while it was being moved, or could not be listed "
                                                             "again. \"/a\" was kept; its copy is at \"/c\"."),
                                              QStringLiteral("The name \"d\" is already used in this folder. Please use a different name.")}));
}

// The worker never waits for the user-interface thread: its progress reports
// go on while that thread is busy, and all of them reach the dialog in the end.
TEST_F(OperationsTest, ReportsNeverWaitForTheUserInterfaceThread)
{
    // 20000 reports make 200 items of 100 steps each: report 250, for example, has index 2 and 51
    // of 100 done.
    constexpr int kReports = 20000;
    std::atomic<int> reported{0};
    fake.downloadToBody = [&](AS3_ProgressCallback callback) {
        for (int i = 0; i < kReports; ++i) {
            const QString remote = QStringLiteral("/d/%1").arg(i / 100);
            callback(kConnection, ToLibraryText(remote), nullptr, i % 100 + 1, 100, i / 100, 0);
            reported++;
        }
        return 0;
    };
    bool finishedWhileBusy = false;
    // The handler blocks the event loop until all reports have been made. If a report needed an
    // answer from this thread, neither side could go on, the wait would run out and the flag would
    // stay false.
    QTimer::singleShot(0, [&] {
        // The user-interface thread is held here until the worker is through.
        finishedWhileBusy = WaitFor([&] { return reported.load() == kReports; });
    });
    CProgressDlg dlg(133);
    ASSERT_TRUE(dlg.Show(nullptr));
    dlg.SetTotal(kReports / 100);
    EXPECT_EQ(RunDownloadTo(kConnection, &dlg, QStringLiteral("/d"), QStringLiteral("/tmp/d"), 2), 0);
    EXPECT_TRUE(finishedWhileBusy) << "the worker waited for the user-interface thread";
    // Reports may be merged on their way to the dialog, but the change of index must not be lost
    // with them: all 200 items are counted although the thread was held while they came in.
    EXPECT_EQ(dlg.GetCurrentIndex(), unsigned(kReports / 100));
    EXPECT_EQ(dlg.ControlText(1007), QStringLiteral("/d/%1").arg(kReports / 100 - 1));
    EXPECT_EQ(dlg.findChild<QProgressBar *>()->value(), 100);
    dlg.Close();
}

TEST_F(OperationsTest, UnwrapsByteCountsOfObjectsOverFourGiB)
{
    const uint64_t GiB = uint64_t(1) << 30;
    // Cuts a count to its low 32 bits, the form in which the library reports it. 3 GiB turns
    // negative, 5 GiB arrives as 1 GiB and 6 GiB as 2 GiB.
    auto w = [](uint64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(v)); };
    struct Case {
        const char *name;
        uint64_t knownSize;
        std::vector<std::pair<uint64_t, int64_t>> reports;   // done, total (-1: unknown)
        std::vector<int> percents;
    };
    const Case cases[] = {
        {"6 GiB, size known", 6 * GiB,
         {{0, 6 * GiB}, {3 * GiB, 6 * GiB}, {5 * GiB, 6 * GiB}, {6 * GiB, 6 * GiB}}, {0, 50, 83, 100}},
        {"6 GiB, size unknown: the total follows the done count", 0,
         {{GiB, 6 * GiB}, {3 * GiB, 6 * GiB}, {5 * GiB, 6 * GiB}, {6 * GiB, 6 * GiB}}, {50, 50, 83, 100}},
        {"total not known yet", 0, {{5, -1}, {10, -1}}, {0, 0}},
        {"small file", 0, {{1, 4}, {4, 4}}, {25, 100}},
    };
    for (const Case &c : cases) {
        // A new one for each case, because it remembers earlier reports of an item. With the size
        // unknown, 1 of 6 GiB looks like 1 of 2 and gives 50. At 3 GiB done the total of 2 is too
        // small and rises to 6, again 50. Then 5 GiB arrives as 1, less than before, so 4 GiB are
        // added: 83.
        ProgressUnwrapper unwrapper;
        std::vector<int> percents;
        for (const auto &r : c.reports) {
            const auto counts = unwrapper.Add(1, QStringLiteral("/big.iso"), w(r.first),
                                              r.second < 0 ? -1 : w(uint64_t(r.second)), c.knownSize);
            // While the total is unknown the percentage is taken as 0, so nothing is divided by a
            // guessed total.
            percents.push_back(counts.totalKnown ? ProgressPercent64(counts.done, counts.total) : 0);
        }
        EXPECT_EQ(percents, c.percents) << c.name;
    }

    // Through the runner: the upload's size comes from the local file (a
    // sparse one of 5 GiB), a download's from the listing it appeared in.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString big = dir.filePath(QStringLiteral("big.iso"));
    {
        QFile file(big);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // Sets the length without writing any data, so the file reports 5 GiB to whoever asks for
        // its size while taking up little space.
        ASSERT_TRUE(file.resize(qint64(5 * GiB)));
    }
    std::vector<int> bars;
    CProgressDlg dlg(132);
    ASSERT_TRUE(dlg.Show(nullptr));
    dlg.SetTotal(1);
    QProgressBar *bar = dlg.findChild<QProgressBar *>();
    fake.uploadBody = [&](AS3_ProgressCallback callback) {
        const QString remote = QStringLiteral("/big.iso");
        callback(kConnection, ToLibraryText(remote), ToLibraryText(big), w(GiB), w(5 * GiB), 1, 0);
        // 4 GiB arrives as 0 and the total of 5 GiB as 1 GiB. With the size of the local file and
        // the wrap noticed since the report before, this is 4 of 5, so the bar shows 80. Taken as
        // they arrive, the counts would give 0.
        callback(kConnection, ToLibraryText(remote), ToLibraryText(big), w(4 * GiB), w(5 * GiB), 1, 0);
        return 0;
    };
    EXPECT_EQ(RunUpload(kConnection, &dlg, QStringLiteral("/big.iso"), big), 0);
    EXPECT_EQ(bar->value(), 80);

    fake.listing = {AS3_FileInfo{}};
    fake.listing[0].sizeHigh = 1;   // 4 GiB + 2 GiB
    fake.listing[0].sizeLow = uint32_t(2 * GiB);
    // The listing has the bare name, and the folder passed to RunEnumerate completes it to
    // "/films/big.iso", the path the download below uses to find the size.
    fake.listingNames = {QStringLiteral("big.iso")};
    StorageItemList items;
    ASSERT_EQ(RunEnumerate(kConnection, nullptr, QStringLiteral("/films"), items), 0);
    // The items are deleted before the download begins, so the known size has to be kept apart
    // from them.
    qDeleteAll(items);
    fake.downloadToBody = [&](AS3_ProgressCallback callback) {
        const QString remote = QStringLiteral("/films/big.iso");
        callback(kConnection, ToLibraryText(remote), ToLibraryText(big), w(0), w(6 * GiB), 2, 0);
        callback(kConnection, ToLibraryText(remote), ToLibraryText(big), w(3 * GiB), w(6 * GiB), 2, 0);
        return 0;
    };
    EXPECT_EQ(RunDownloadTo(kConnection, &dlg, QStringLiteral("/films/big.iso"), big, 1), 0);
    EXPECT_EQ(bar->value(), 50);
    dlg.Close();
}

// The worker works on copies: a caller's string changed while the operation
// runs (here by a handler on the user-interface thread) does not reach it.
TEST_F(OperationsTest, TextArgumentsAreCopiedForTheWorker)
{
    auto remote = std::make_unique<QString>(QStringLiteral("/docs/original.txt"));
    std::atomic<int> changed{0};
    // Holds the worker in its first step until the caller's string has been changed. The download
    // that follows would therefore show the new text if the worker still read from that string.
    fake.countBody = [&] { EXPECT_TRUE(WaitFor([&] { return changed.load() == 1; })); };
    QTimer::singleShot(0, [&] {
        *remote = QStringLiteral("/docs/CHANGED-BY-THE-CALLER");
        changed = 1;
    });
    QString temp;
    EXPECT_EQ(RunDownloadToTemp(kConnection, nullptr, *remote, 1, temp), 0);
    EXPECT_EQ(fake.Calls(), std::vector<std::string>({"GetFileCount(/docs/original.txt,1,0)",
                                                      "DownloadFile(/docs/original.txt,1)"}));
}

// The failure message's box may run another operation (a timer, a queued
// command): the wrapper still gives its own result.
TEST_F(OperationsTest, ResultSurvivesAnOperationStartedBehindTheMessage)
{
    fake.uploadResult = -1;
    // Replaces the fixture's handler to start a new operation from inside the message. That it
    // returns 0 and not -1 shows that the runner is already idle when a failure is announced.
    MessageService::SetHandler([this](const QString &text, QMessageBox::StandardButtons) {
        messages.push_back(text);
        EXPECT_EQ(RunCreateFolder(kConnection, nullptr, QStringLiteral("/other")), 0);
        return QMessageBox::Ok;
    });
    // The operation behind the message ended with 0. The -1 of the upload must survive it, so a
    // wrapper may not read its result from shared state after showing the message.
    EXPECT_EQ(RunUpload(kConnection, nullptr, QStringLiteral("/a"), QStringLiteral("/tmp/a")), -1);
    EXPECT_EQ(messages, std::vector<QString>({QStringLiteral("Uploading failed")}));
}

// A main frame signed in to the stand-in library.
class SignedInFrameTest : public OperationsTest {
protected:
    void SetUp() override
    {
        // The base comes first, as signing in already calls the fake library and the message
        // handler. The settings are made known before the frame is created.
        OperationsTest::SetUp();
        g_browserSettings = &settings;
        SignInFrame(frame);
        // An assertion that fails inside SignInFrame leaves only that function, so the connection
        // is checked again here to stop the test if signing in did not work.
        ASSERT_EQ(frame.Connection(), kConnection);
    }
    void TearDown() override
    {
        // The frame lets go of its connection while the fakes are still installed, because
        // FakeDisconnect works on the fixture's state. The base takes them out last.
        frame.Disconnect();
        g_browserSettings = nullptr;
        OperationsTest::TearDown();
    }
    // Declared ahead of the frame, so the settings are destroyed after it.
    BrowserSettings settings;
    CMainFrame frame;
};

// Closing the window while an operation runs waits for it: the connection
// is released after the worker has ended, never under it.
TEST_F(SignedInFrameTest, CloseWhileAnOperationRunsWaitsForIt)
{

    std::atomic<int> release{0};
    HoldCreateFolderUntil(release);
    bool closedAtOnce = true;
    // Tries to close the window in the middle of the operation. It must still be visible straight
    // after close(), and only then is the worker let go.
    QTimer::singleShot(0, [&] {
        frame.close();
        closedAtOnce = !frame.isVisible();
        release = 1;
    });
    EXPECT_EQ(RunCreateFolder(frame.Connection(), nullptr, QStringLiteral("/new")), 0);
    EXPECT_FALSE(closedAtOnce);
    // The wrapper has returned, yet nothing is disconnected: the close was put off and needs the
    // event loop. The wait below handles events itself for that reason, since WaitFor does not.
    EXPECT_EQ(fake.disconnects.load(), 0);
    EXPECT_TRUE(WaitFor([&] {
        QCoreApplication::processEvents();
        return !frame.isVisible();
    }));
    EXPECT_EQ(fake.disconnects.load(), 1);
    EXPECT_EQ(frame.Connection(), nullptr);
}

// Disconnect and Close ask about every watched copy; any No keeps the
// connection (or the window) and the records.
TEST_F(SignedInFrameTest, DisconnectAndCloseAskAboutWatchedCopies)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    for (const char *name : {"a.txt", "b.txt"}) {
        QFile file(dir.filePath(QLatin1String(name)));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        frame.Watcher()->RegisterLocalCopy(file.fileName(), QStringLiteral("/docs/") + QLatin1String(name),
                                             QString());
    }
    // Four answers for exactly four questions, used from the front: Yes and No for the disconnect,
    // then Yes and Yes for closing. A further question would find the list empty.
    std::vector<QMessageBox::StandardButton> answers = {QMessageBox::Yes, QMessageBox::No,
                                                        QMessageBox::Yes, QMessageBox::Yes};
    MessageService::SetHandler([&](const QString &text, QMessageBox::StandardButtons buttons) {
        messages.push_back(text);
        EXPECT_EQ(buttons, QMessageBox::Yes | QMessageBox::No);
        const QMessageBox::StandardButton answer = answers.front();
        answers.erase(answers.begin());
        return answer;
    });
    EXPECT_TRUE(frame.ExecuteCommand(ID_FILE_DISCONNECT));
    // Both files were asked about and the No for the second cancels everything: the Yes for the
    // first neither drops its record nor disconnects.
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_TRUE(messages[1].startsWith(QStringLiteral("The file b.txt (Documents/docs/b.txt) is still open")));
    EXPECT_TRUE(messages[1].endsWith(QStringLiteral("close connection? (not recommended)")));
    EXPECT_EQ(frame.Connection(), kConnection);
    EXPECT_EQ(frame.Watcher()->Records().size(), 2);
    EXPECT_EQ(fake.disconnects.load(), 0);

    // Closing asks about both files anew, since the earlier Yes is not remembered. With two more
    // Yes answers the window closes, the connection is released once and the records are cleared.
    frame.close();
    ASSERT_EQ(messages.size(), 4u);
    EXPECT_TRUE(messages[3].endsWith(QStringLiteral("close application? (not recommended)")));
    EXPECT_FALSE(frame.isVisible());
    EXPECT_EQ(fake.disconnects.load(), 1);
    EXPECT_TRUE(frame.Watcher()->Records().isEmpty());
}

} // namespace
