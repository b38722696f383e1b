// A close asked for while a command is under way waits until the command has
// ended: a command that shows a box (here one that keeps its own event loop
// running for a while, as a real box does) still has its connection and its
// panes' items when the box returns. The main window is registered as the
// program registers it, so operations disable it as in the program.
#include "BrowserSettings.h"
#include "FolderView.h"
#include "ItemPaths.h"
#include "LocalCopyWatcher.h"
#include "MainFrame.h"
#include "MainWindow.h"
#include "MessageService.h"
#include "ResourceIds.h"
#include "support/fake_sign_in.h"
#include "support/fake_storage.h"

#include <QApplication>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>

namespace {

// The deletion on the worker waits until the test lets it go, then fails.
std::atomic<int> g_releaseDeletion{0};
StorageFunctions g_table;

int FailingDelete(AS3_Connection *, const AS3_WChar *, int, int, AS3_ProgressCallback, intptr_t)
{
    for (int i = 0; i < 1000 && g_releaseDeletion.load() == 0; ++i)
        QThread::msleep(5);
    return -1;
}
int OneItem(AS3_Connection *, const AS3_WChar *, int, int) { return 1; }
AS3_Connection *NoAbort(AS3_Connection *c) { return c; }

// Keeps an event loop running for a while, as a box does while it waits.
void SpinEventLoop(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

class CloseDuringCommandTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        InstallFakeSignIn("bucket");
        g_table = Storage();
        g_table.DeleteFile = &FailingDelete;
        g_table.GetFileCount = &OneItem;
        g_table.Abort = &NoAbort;
        SetStorageFunctionsForTest(&g_table);
        g_releaseDeletion = 0;
        FakeAddFolder("/", QStringLiteral("Music"));
        g_browserSettings = &settings;
        MessageService::SetHandler([this](const QString &text, QMessageBox::StandardButtons) {
            messages << text;
            return onMessage ? onMessage(text) : QMessageBox::Ok;
        });
        ASSERT_TRUE(frame.Create());
        SetMainWindow(&frame);
        frame.show();
        ASSERT_TRUE(SignInThroughConnectDialog(frame, QStringLiteral("a@b"), QStringLiteral("pw")));
        ASSERT_EQ(frame.Connection(), kFakeConnection);
    }
    void TearDown() override
    {
        onMessage = nullptr;
        frame.Disconnect();
        MessageService::SetHandler({});
        RemoveFakeSignIn();
        g_browserSettings = nullptr;
        SetMainWindow(nullptr);
    }

    // The tree pane active with the folder at path selected.
    void SelectFolder(const QString &path)
    {
        frame.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&frame));
        StorageItem *item = FindItemByPath(frame.FolderView()->RootItem(), path);
        ASSERT_NE(item, nullptr);
        QTreeWidget *tree = frame.FolderView()->TreeControl();
        tree->setCurrentItem(static_cast<QTreeWidgetItem *>(item->treeNode));
        tree->setFocus();
        ASSERT_TRUE(QTest::qWaitFor([&] { return frame.ActiveView() == frame.FolderView(); }, 2000));
    }
    // Lets the frame's timer run until the window has closed.
    bool WaitForClose()
    {
        return QTest::qWaitFor([&] { return !frame.isVisible(); }, 3000);
    }

    BrowserSettings settings;
    CMainFrame frame;
    QStringList messages;
    quint32 now = 1000;   // the watcher's clock
    std::function<QMessageBox::StandardButton(const QString &)> onMessage;
};

// Delete of a folder whose deletion fails: the close asked for during the
// operation does not run while "Deletion failed" is up, and the command goes
// on with its folder afterwards; then the window closes.
TEST_F(CloseDuringCommandTest, CloseDuringAFailedDeletionWaitsForTheCommand)
{
    SelectFolder(QStringLiteral("/Music"));
    QTimer::singleShot(0, &frame, [&] {
        frame.close();
        g_releaseDeletion = 1;
    });
    bool connectedUnderTheBox = false;
    const QString failed = QStringLiteral("The folder Documents/Music was not deleted.\n\nDeletion failed.");
    onMessage = [&](const QString &text) {
        if (text != failed)
            return QMessageBox::Yes;
        SpinEventLoop(400);
        connectedUnderTheBox = frame.Connection() == kFakeConnection && g_fakeDisconnects == 0;
        return QMessageBox::Ok;
    };
    EXPECT_TRUE(frame.ExecuteCommand(ID_EDIT_DELETE));
    EXPECT_TRUE(messages.contains(failed));
    EXPECT_TRUE(connectedUnderTheBox) << "the window closed under the command";
    EXPECT_TRUE(WaitForClose());
    EXPECT_EQ(g_fakeDisconnects, 1);
    EXPECT_EQ(frame.Connection(), nullptr);
}

// A close asked for while the watcher asks about a changed copy waits until
// the watcher's check has ended; then it asks about the copy still watched
// (declined, but taken up again by its application meanwhile).
TEST_F(CloseDuringCommandTest, CloseDuringTheWatchersQuestionWaitsForTheCheck)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString copy = dir.filePath(QStringLiteral("a.txt"));
    CLocalCopyWatcher::Hooks hooks;
    hooks.tickCount = [this] { return now; };
    bool heldAgain = false;   // the application takes the copy up again while asked
    hooks.isHeld = [&heldAgain](const LocalCopyRecord &) { return heldAgain; };
    hooks.upload = [](const QString &, const QString &) { return 0; };
    frame.Watcher()->SetHooks(hooks);
    {
        QFile file(copy);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        frame.Watcher()->RegisterLocalCopy(copy, QStringLiteral("/a.txt"), QString());
        file.write("edited");
    }
    now += CLocalCopyWatcher::kGracePeriodMs;

    bool keptUnderTheQuestion = false;
    onMessage = [&](const QString &text) {
        if (!text.contains(QStringLiteral("was modified")))
            return QMessageBox::Yes;
        heldAgain = true;
        frame.close();
        SpinEventLoop(400);
        keptUnderTheQuestion = frame.Connection() == kFakeConnection && frame.Watcher()->Records().size() == 1;
        return QMessageBox::No;
    };
    frame.Watcher()->CheckLocalCopies();
    EXPECT_TRUE(keptUnderTheQuestion) << "the window closed under the watcher's question";
    ASSERT_EQ(frame.Watcher()->Records().size(), 1);
    EXPECT_TRUE(WaitForClose());
    ASSERT_FALSE(messages.isEmpty());
    EXPECT_TRUE(messages.last().startsWith(QStringLiteral("The file a.txt (Documents/a.txt) is still open")))
        << messages.last().toStdString();
    EXPECT_TRUE(frame.Watcher()->Records().isEmpty());
    EXPECT_EQ(g_fakeDisconnects, 1);
}

} // namespace
