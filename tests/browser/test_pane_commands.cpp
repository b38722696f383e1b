// The storage commands of both panes against the in-memory stand-in library:
// the enable rules, the context menus, Create Folder, Delete with its
// question and count, Delete All, and Rename by in-place editing with its
// refusals and failures.
#include "BrowserSettings.h"
#include "FileListModel.h"
#include "FileView.h"
#include "FolderView.h"
#include "ItemPaths.h"
#include "LocalCopyWatcher.h"
#include "MainFrame.h"
#include "MainWindow.h"
#include "MessageService.h"
#include "ProgressDlg.h"
#include "ResourceIds.h"
#include "support/fake_sign_in.h"
#include "support/fake_storage.h"

#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QTreeView>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <cstring>
#include <set>

namespace {

// The transfers of the stand-in: deletions remove entries from its bucket,
// downloads make a local file of the listed size, uploads store a file (or,
// when told, answer success without storing, or fail).
enum class UploadMode { Store, Fail, Drop };
// One instance lives in the fixture of each test. The fakes below are plain functions without a
// context argument, so they reach it through g_transfers.
struct Transfers {
    // Kept in call order across the three kinds, so one comparison can check that a rename
    // downloads, uploads and then deletes. Failed calls are listed too, because each fake records
    // before it decides its result.
    QStringList calls;          // "delete PATH TYPE MARKER", "download PATH", "upload PATH"
    QString failDelete;         // this path's deletion fails
    bool failDownload = false;  // every download fails
    UploadMode upload = UploadMode::Store;
    // Holds the downloaded copies; the directory goes away together with the fixture.
    QTemporaryDir temp;
    // An empty function is skipped. Code put here must not touch widgets and may share only
    // thread-safe data with the test.
    std::function<void()> duringDelete;   // on the worker, before each deletion
};
// Points at the running test's Transfers from SetUp to TearDown and is null otherwise. The fakes
// use it without a check, so no transfer may run outside that span.
Transfers *g_transfers = nullptr;
// Handed over by its address in SetUp, so it lives at namespace scope instead of on the stack
// there.
StorageFunctions g_table;

// Copies the text into a malloc block whose ownership goes out with the pointer. The extra unit
// takes the terminating zero that utf16() provides, and the copy relies on AS3_WChar being as wide
// as a UTF-16 unit.
AS3_WChar *Dup(const QString &text)
{
    auto *out = static_cast<AS3_WChar *>(std::malloc((text.size() + 1) * sizeof(AS3_WChar)));
    std::memcpy(out, text.utf16(), (text.size() + 1) * sizeof(AS3_WChar));
    return out;
}
// "/Music/a.mp3" gives "/Music". A slash at position 0, as in "/Music", or no slash at all (-1)
// gives the root "/".
QString Parent(const QString &path)
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    return slash <= 0 ? QStringLiteral("/") : path.left(slash);
}
// Without a slash lastIndexOf gives -1, so mid(0) returns the whole text; "/Music/" gives an empty
// name.
QString Name(const QString &path)
{
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

// Answers 0 for success and -1 for failure. The order inside matters: the call is recorded first,
// then the hook runs, then failure is decided, so a test sees even a failing or cancelled deletion
// in the calls.
int FakeDelete(AS3_Connection *, const AS3_WChar *remotePath, int type, int marker, AS3_ProgressCallback, intptr_t)
{
    const QString path = FromLibraryText(remotePath);
    g_transfers->calls << QStringLiteral("delete %1 %2 %3").arg(path).arg(type).arg(marker);
    if (g_transfers->duringDelete)
        g_transfers->duringDelete();
    if (path == g_transfers->failDelete)
        return -1;
    // A key without a leading slash belongs to no folder, so it goes over with an empty parent:
    // "del:/x" becomes parent "" and name "x". Parent() alone would give "del:" there.
    FakeRemoveEntry(path.startsWith(QLatin1Char('/')) ? Parent(path) : QString(), Name(path));
    return 0;
}
// Writes a local file and hands its path back through localPath, which is set on success alone. A
// caller must therefore look at the result before it reads the path.
int FakeDownload(AS3_Connection *, const AS3_WChar *remoteName, int, AS3_WChar **localPath, AS3_ProgressCallback,
                 intptr_t)
{
    const QString path = FromLibraryText(remoteName);
    g_transfers->calls << QStringLiteral("download %1").arg(path);
    if (g_transfers->failDownload)
        return -1;
    // The last part of the remote path alone names the copy, so "/Music/a.mp3" lands as "a.mp3" in
    // the temporary directory and a second download of it overwrites the first.
    const QString local = g_transfers->temp.filePath(Name(path));
    QFile file(local);
    if (!file.open(QIODevice::WriteOnly))
        return -1;
    // Seven bytes, the size SetUp lists for its files, so a copy that is uploaded again ends up
    // with the size of its source.
    file.write(QByteArray(7, 'x'));
    *localPath = Dup(local);
    return 0;
}
// Drop shares the success answer with Store but adds no entry. This lets a test tell a caller that
// trusts the return value from one that looks whether the item has really arrived.
int FakeUpload(AS3_Connection *, const AS3_WChar *remotePath, const AS3_WChar *localPath, AS3_ProgressCallback,
               intptr_t)
{
    const QString path = FromLibraryText(remotePath);
    g_transfers->calls << QStringLiteral("upload %1").arg(path);
    if (g_transfers->upload == UploadMode::Fail)
        return -1;
    // The size is read from the local file, so the new entry reflects what was really handed over.
    if (g_transfers->upload == UploadMode::Store)
        FakeAddFile(Parent(path), Name(path), QFileInfo(FromLibraryText(localPath)).size());
    return 0;
}
// Here 1 means success and 0 failure, the reverse of the transfer fakes above, where 0 is success.
int FakeDeleteDownloaded(AS3_Connection *, const AS3_WChar *localPath)
{
    return QFile::remove(FromLibraryText(localPath)) ? 1 : 0;
}
// Gives one item for every path, so the counts in the tests' questions cannot come from this call.
int FakeCount(AS3_Connection *, const AS3_WChar *, int, int) { return 1; }
// Does nothing to the running call. A cancelled job stops in these tests because the caller passes
// on no further files.
AS3_Connection *FakeAbort(AS3_Connection *c) { return c; }
void FakeBegin(AS3_Connection *) {}

// Each test starts with a shown main window over a fresh bucket: the folders Music, Videos and
// Photos, and in Music the folder Old and three files. Tests act through commands, keys and
// clicks, then compare the recorded calls, the messages and what the panes show.
class PaneCommandsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        InstallFakeSignIn("bucket");
        g_table = Storage();
        g_table.DeleteFile = &FakeDelete;
        g_table.DownloadFile = &FakeDownload;
        g_table.UploadFile = &FakeUpload;
        g_table.DeleteDownloadedFile = &FakeDeleteDownloaded;
        g_table.GetFileCount = &FakeCount;
        g_table.Abort = &FakeAbort;
        g_table.BeginUploadTransaction = &FakeBegin;
        SetStorageFunctionsForTest(&g_table);
        g_transfers = &transfers;
        for (const char *name : {"Music", "Videos", "Photos"})
            FakeAddFolder("/", QString::fromLatin1(name));
        FakeAddFolder("/Music", "Old");
        for (const char *name : {"a.mp3", "b.mp3", "c.mp3"})
            FakeAddFile("/Music", QString::fromLatin1(name), 7);
        g_browserSettings = &settings;
        // Takes the place of the message boxes, which would otherwise wait for a user. A request
        // with a Yes button counts as a question and gets the test's answer; a plain notice gets
        // Ok. The handler captures the fixture, so TearDown has to remove it.
        MessageService::SetRequestHandler([this](const MessageService::Request &request) {
            messages << request.text;
            requests << request;
            return request.buttons.testFlag(QMessageBox::Yes) ? answer : QMessageBox::Ok;
        });
        // A failure here ends SetUp, and the test body is then skipped; TearDown still runs.
        ASSERT_TRUE(frame.Create());
        SetMainWindow(&frame);
        frame.show();
        Activate();
        frame.FolderView()->SetConnection(QStringLiteral("bucket"), kFakeConnection);
    }
    void TearDown() override
    {
        frame.FolderView()->SetConnection(QString(), nullptr);
        frame.close();
        // The installed handler refers to this fixture's members and must not outlive them.
        MessageService::SetHandler({});
        RemoveFakeSignIn();
        g_transfers = nullptr;
        g_browserSettings = nullptr;
        SetMainWindow(nullptr);
    }

    // ASSERT_TRUE leaves just this function: a caller goes on after a failed activation, with the
    // failure already reported.
    void Activate()
    {
        frame.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&frame));
    }
    CFolderView *Tree() { return frame.FolderView(); }
    CFileView *List() { return frame.FileView(); }
    // Null when the path is not known to the tree or its item has no node, so tests use it to
    // check that a folder is gone. The pointer should be fetched anew after a listing, which may
    // rebuild the nodes.
    QTreeWidgetItem *NodeOf(const QString &path)
    {
        StorageItem *item = FindItemByPath(Tree()->RootItem(), path);
        return item ? static_cast<QTreeWidgetItem *>(item->treeNode) : nullptr;
    }
    // Selects the folder in the tree and makes the tree the active pane. The path needs a node
    // already: for an unknown one NodeOf gives null and the tree is left without a current item.
    void FocusTree(const QString &path)
    {
        // Progress dialogs take the activation with them (no window manager).
        Activate();
        Tree()->TreeControl()->setCurrentItem(NodeOf(path));
        FocusPane(Tree()->TreeControl(), Tree());
    }
    // Gives the control the focus once the window is active again, and
    // waits until the frame takes its pane for the active one.
    void FocusPane(QWidget *control, CCommandTarget *pane)
    {
        Activate();
        control->setFocus();
        // Both conditions are needed: commands go to the frame's active view, while keys go to the
        // widget with the focus. A timeout is reported but does not stop the test.
        EXPECT_TRUE(QTest::qWaitFor([&] { return frame.ActiveView() == pane && control->hasFocus(); }, 2000));
        // Item positions are read right after: lay the views out now, which
        // a busy machine may not have done yet.
        Tree()->TreeControl()->doItemsLayout();
        List()->CurrentControl()->doItemsLayout();
    }
    // The tree comes first because its selection decides which folder the list shows; the rows
    // would mean nothing before that. An empty list of rows leaves the list active with nothing
    // selected.
    void FocusList(const QString &folder, std::initializer_list<int> rows)
    {
        FocusTree(folder);
        FocusPane(List()->CurrentControl(), List());
        List()->SelectionModel()->clearSelection();
        for (int row : rows)
            List()->SelectionModel()->select(List()->Model()->index(row, 0),
                                             QItemSelectionModel::Select | QItemSelectionModel::Rows);
        // Select leaves the current index alone, so it is set separately. NoUpdate keeps the
        // selection as built: {0, 2} ends with both rows selected and row 0 current.
        if (rows.size() > 0)
            List()->SelectionModel()->setCurrentIndex(List()->Model()->index(*rows.begin(), 0),
                                                      QItemSelectionModel::NoUpdate);
        // Lets reactions that were posted to the event queue run before the test goes on.
        QApplication::processEvents();
    }
    QStringList Rows()
    {
        QStringList names;
        for (int r = 0; r < List()->Model()->rowCount(); ++r)
            names << List()->Model()->data(List()->Model()->index(r, 0)).toString();
        return names;
    }
    // Gives the calls of one kind without the kind: "delete /Music/a.mp3 1 1" comes out as
    // "/Music/a.mp3 1 1". Type and marker stay in the text, so comparisons cover them as well.
    QStringList Calls(const QString &kind) const
    {
        QStringList out;
        for (const QString &call : transfers.calls) {
            if (call.startsWith(kind + QLatin1Char(' ')))
                out << call.mid(kind.size() + 1);
        }
        return out;
    }

    // Right-clicks the viewport point; gives the popup's entries ("text" with
    // "+" when enabled, "-" when not, "|" for a separator) and chooses the
    // entry `choose` when given.
    QStringList RightClick(QAbstractItemView *control, const QPoint &pos, const QString &choose = QString())
    {
        // The popup runs its own event loop inside sendEvent below, so nothing after that line
        // executes while it is open. The timer works within that loop: it reads the entries,
        // chooses one and closes the popup.
        QStringList shown;
        bool seen = false;
        auto *timer = new QTimer(&frame);
        timer->setInterval(10);
        QObject::connect(timer, &QTimer::timeout, timer, [&] {
            auto *popup = qobject_cast<QMenu *>(QApplication::activePopupWidget());
            if (!popup)
                return;
            // Stopped before an entry is triggered, since the command may open a dialog with its
            // own event loop, in which the timer would fire again.
            timer->stop();
            seen = true;
            for (QAction *action : popup->actions()) {
                shown << (action->isSeparator() ? QStringLiteral("|")
                                                : action->text() + (action->isEnabled() ? "+" : "-"));
                if (!choose.isEmpty() && action->text() == choose)
                    action->trigger();
            }
            popup->close();
            // The timer is still delivering its signal here, so it must not be deleted directly.
            timer->deleteLater();
        });
        // Has to run before the click is sent, as sendEvent returns after the popup has closed.
        timer->start();
        // On the offscreen platform a loaded machine now and then closes the
        // popup before the timer sees it: the click is given again then.
        for (int attempt = 0; attempt < 3 && !seen; ++attempt) {
            QContextMenuEvent event(QContextMenuEvent::Mouse, pos, control->viewport()->mapToGlobal(pos));
            QApplication::sendEvent(control->viewport(), &event);
        }
        // The timer's function holds references to this function's locals. If no popup came, the
        // timer is still running and would later use them after they are gone.
        if (!seen)
            delete timer;
        return shown;
    }
    // The menu without the states of Copy and Paste, whose rules depend on
    // the clipboard.
    static QStringList WithoutClipboardStates(QStringList shown)
    {
        // Drops the last character, the state: "&Copy+" and "&Copy-" both become "&Copy". The
        // entry itself stays, so its presence and place are still compared.
        for (QString &entry : shown) {
            if (entry.startsWith("&Copy") || entry.startsWith("&Paste"))
                entry.chop(1);
        }
        return shown;
    }
    // Answers the New Folder dialog with the name as soon as it is up.
    void AnswerNewFolder(const QString &name)
    {
        // To be called before the command that opens the dialog, because the command does not
        // return until the dialog closes. This function returns long before the timer acts, so the
        // timer's function holds copies and no references.
        auto *timer = new QTimer(&frame);
        timer->setInterval(10);
        QObject::connect(timer, &QTimer::timeout, timer, [timer, name] {
            auto *dlg = qobject_cast<QDialog *>(QApplication::activeModalWidget());
            auto *edit = dlg ? dlg->findChild<QLineEdit *>(QStringLiteral("id1017")) : nullptr;
            // No dialog yet, or a modal one without this field: try again at the next tick.
            if (!edit)
                return;
            timer->stop();
            edit->setText(name);
            dlg->findChild<QPushButton *>(QStringLiteral("id1"))->click();
            timer->deleteLater();
        });
        timer->start();
    }
    // Types text into the open in-place editor and presses Enter.
    bool TypeIntoEditor(QWidget *control, const QString &text)
    {
        // Returns false when no editor is open, so a caller can tell a rename that never started
        // from one that was refused.
        auto *edit = control->findChild<QLineEdit *>();
        if (!edit || !edit->isVisible())
            return false;
        // Replaces the whole name, as typing over a fully selected text would.
        edit->setText(text);
        QTest::keyClick(edit, Qt::Key_Return);
        // The rename runs once the editor has closed.
        QApplication::processEvents();
        // The second round also delivers what the first one posted.
        QApplication::processEvents();
        return true;
    }

    // Declared before the window, and settings likewise, so both are destroyed after it.
    Transfers transfers;
    BrowserSettings settings;
    CMainFrame frame;
    // The texts alone, in order, for short comparisons; requests keeps the same messages with
    // their buttons and default button.
    QStringList messages;
    QList<MessageService::Request> requests;
    // Yes unless a test says otherwise, so a deletion runs through when a test does not set it.
    QMessageBox::StandardButton answer = QMessageBox::Yes;
};

// Each row names the commands that must be enabled, and the others in ids must then be disabled.
// The root and a folder are opposites: the root has Delete All but neither Delete nor Rename, a
// folder the reverse.
TEST_F(PaneCommandsTest, EachCommandFollowsItsRuleInTheActivePane)
{
    struct Row {
        const char *where;
        bool list;
        std::vector<int> rows;
        std::set<int> enabled;
    };
    const std::vector<int> ids = {ID_CREATE_FOLDER, ID_VIEW_REFRESH, ID_EDIT_DELETE, ID_DELETE_ALL,
                                  ID_EDIT_RENAME, ID_EDIT_PROPERTIES};
    const std::vector<Row> table = {
        {"/", false, {}, {ID_CREATE_FOLDER, ID_VIEW_REFRESH, ID_DELETE_ALL}},
        {"/Music", false, {}, {ID_CREATE_FOLDER, ID_VIEW_REFRESH, ID_EDIT_DELETE, ID_EDIT_RENAME, ID_EDIT_PROPERTIES}},
        {"/Music", true, {}, {ID_CREATE_FOLDER, ID_VIEW_REFRESH}},
        {"/Music", true, {1}, {ID_CREATE_FOLDER, ID_VIEW_REFRESH, ID_EDIT_DELETE, ID_EDIT_RENAME, ID_EDIT_PROPERTIES}},
        {"/Music", true, {0, 2}, {ID_CREATE_FOLDER, ID_VIEW_REFRESH, ID_EDIT_DELETE}},
    };
    for (const Row &row : table) {
        SCOPED_TRACE(std::string(row.where) + (row.list ? " list" : " tree") + " rows " + std::to_string(row.rows.size()));
        FocusTree(row.where);
        if (row.list) {
            FocusPane(List()->CurrentControl(), List());
            List()->SelectionModel()->clearSelection();
            for (int r : row.rows)
                List()->SelectionModel()->select(List()->Model()->index(r, 0),
                                                 QItemSelectionModel::Select | QItemSelectionModel::Rows);
        }
        QApplication::processEvents();
        // The actions take over the state of the active pane when the frame is idle; without this
        // call they would still show the state of the row before.
        frame.OnIdle();
        // The count is 1 for an id in the set and 0 for one missing, so both directions are
        // checked.
        for (int id : ids)
            EXPECT_EQ(frame.CommandAction(id)->isEnabled(), row.enabled.count(id) == 1) << id;
    }
}

TEST_F(PaneCommandsTest, ContextMenusOfBothPanes)
{
    FocusTree("/Music");
    QTreeWidget *tree = Tree()->TreeControl();
    // The positions are read after FocusTree, which has laid out both views.
    const QPoint root = tree->visualItemRect(NodeOf("/")).center();
    const QPoint music = tree->visualItemRect(NodeOf("/Music")).center();
    EXPECT_EQ(WithoutClipboardStates(RightClick(tree, root)),
              (QStringList{"&Copy", "&Paste", "C&reate Folder...+", "&Delete All+"}));
    // The node under the click is selected first, and it shows its folder.
    EXPECT_EQ(Tree()->GetSelectedItem(), Tree()->RootItem());
    EXPECT_EQ(WithoutClipboardStates(RightClick(tree, music)),
              (QStringList{"&Copy", "&Paste", "C&reate Folder...+", "&Delete+", "Rena&me+", "|", "&Properties+"}));
    EXPECT_EQ(Tree()->GetSelectedItem(), FindItemByPath(Tree()->RootItem(), "/Music"));
    EXPECT_EQ(List()->Model()->rowCount(), 3);
    // A point near the lower edge, below the last node, opens no menu: RightClick gives up after
    // three clicks and returns an empty list.
    EXPECT_TRUE(RightClick(tree, QPoint(5, tree->viewport()->height() - 3)).isEmpty());

    QAbstractItemView *list = List()->CurrentControl();
    const QPoint row0 = list->visualRect(List()->Model()->index(0, 0)).center();
    const QPoint empty(5, list->viewport()->height() - 3);
    FocusList("/Music", {0});
    EXPECT_EQ(WithoutClipboardStates(RightClick(list, row0)),
              (QStringList{"&Open+", "|", "&Copy", "&Delete+", "&Rename+", "|", "&Properties+"}));
    // A right click on a row that is already selected keeps both rows. The entries that need a
    // single item (Open, Rename and Properties) are then missing.
    FocusList("/Music", {0, 1});
    EXPECT_EQ(WithoutClipboardStates(RightClick(list, row0)), (QStringList{"&Copy", "&Delete+"}));
    EXPECT_EQ(WithoutClipboardStates(RightClick(list, empty)), (QStringList{"&Paste", "C&reate Folder...+"}));
    EXPECT_TRUE(transfers.calls.isEmpty());
}

TEST_F(PaneCommandsTest, CreateFolderFromTheTreeAndFromTheList)
{
    FocusTree("/");
    // Set up before the click, since the dialog blocks inside it. The spaces around the name check
    // the trimming: the folder is stored as "/New".
    AnswerNewFolder(QStringLiteral("  New "));
    std::vector<int> requested;
    QObject::connect(&frame, &CMainFrame::CommandRequested, [&requested](int id) { requested.push_back(id); });
    // The tree's layout may still be pending on a busy machine: the click
    // goes where the root node really is.
    Tree()->TreeControl()->doItemsLayout();
    QTRY_VERIFY(Tree()->TreeControl()->visualItemRect(NodeOf("/")).isValid());
    const QStringList shown = RightClick(Tree()->TreeControl(),
                                         Tree()->TreeControl()->visualItemRect(NodeOf("/")).center(),
                                         "C&reate Folder...");
    EXPECT_EQ(requested, std::vector<int>{ID_CREATE_FOLDER}) << shown.join(QLatin1Char(',')).toStdString();
    ASSERT_FALSE(FakeCreatedFolders().isEmpty()) << messages.join("|").toStdString();
    EXPECT_EQ(FakeCreatedFolders().last(), QStringLiteral("/New"));
    ASSERT_NE(NodeOf("/New"), nullptr);
    // The new folder appears as a node, but the selection stays on the parent.
    EXPECT_EQ(Tree()->GetSelectedItem(), Tree()->RootItem());

    // The list forwards it to the tree, which makes it in the folder shown.
    FocusList("/Music", {});
    AnswerNewFolder(QStringLiteral("Sub"));
    QAbstractItemView *list = List()->CurrentControl();
    RightClick(list, QPoint(5, list->viewport()->height() - 3), "C&reate Folder...");
    ASSERT_FALSE(FakeCreatedFolders().isEmpty());
    EXPECT_EQ(FakeCreatedFolders().last(), QStringLiteral("/Music/Sub"));
    EXPECT_NE(NodeOf("/Music/Sub"), nullptr);
    // The list shows files alone, so the new subfolder appears in the tree and leaves the rows as
    // they were.
    EXPECT_EQ(Rows(), (QStringList{"a.mp3", "b.mp3", "c.mp3"}));
}

TEST_F(PaneCommandsTest, DeleteInTheListAsksWithTheCountAndStopsAtTheFirstFailure)
{
    struct Row {
        QMessageBox::StandardButton answer;
        const char *failing;
        QStringList deleted;
        QStringList left;
    };
    // The third row shows where it stops: a.mp3 is deleted, the try on b.mp3 is recorded and
    // fails, and c.mp3 is never passed on. That leaves b.mp3 and c.mp3.
    const std::vector<Row> table = {
        {QMessageBox::Cancel, "", {}, {"a.mp3", "b.mp3", "c.mp3"}},
        {QMessageBox::No, "", {}, {"a.mp3", "b.mp3", "c.mp3"}},
        {QMessageBox::Yes, "/Music/b.mp3", {"/Music/a.mp3 1 1", "/Music/b.mp3 1 1"}, {"b.mp3", "c.mp3"}},
        {QMessageBox::Yes, "", {"/Music/a.mp3 1 1", "/Music/b.mp3 1 1", "/Music/c.mp3 1 1"}, {}},
    };
    for (const Row &row : table) {
        SCOPED_TRACE(row.answer);
        // Restores the three files whatever the row before has deleted. Removing first avoids a
        // second entry for a file that is still there.
        for (const char *name : {"a.mp3", "b.mp3", "c.mp3"}) {
            FakeRemoveEntry("/Music", QString::fromLatin1(name));
            FakeAddFile("/Music", QString::fromLatin1(name), 7);
        }
        transfers.calls.clear();
        transfers.failDelete = QString::fromLatin1(row.failing);
        messages.clear();
        answer = row.answer;
        FocusList("/Music", {});
        // The bucket was changed directly, which the panes do not notice. The folder is listed
        // again before the rows are selected, as the indexes below refer to the new listing.
        Tree()->RefreshFolder(static_cast<FolderItem *>(FindItemByPath(Tree()->RootItem(), "/Music")), true, true, nullptr);
        FocusList("/Music", {0, 1, 2});
        EXPECT_TRUE(frame.ExecuteCommand(ID_EDIT_DELETE));
        ASSERT_FALSE(messages.isEmpty());
        // Just the first message is compared, because the failing row adds its failure notice
        // after the question.
        EXPECT_EQ(messages.first(), QStringLiteral("Do you want to delete these 3 files?"));
        EXPECT_EQ(Calls("delete"), row.deleted);
        // The folder is listed again after the deletions.
        EXPECT_EQ(Rows(), row.left);
    }
}

// Cancel pressed while one file's deletion ends (before it is passed on to
// the library): the next files are not deleted.
TEST_F(PaneCommandsTest, CancelInTheListsDeletionLeavesTheFilesNotYetDeleted)
{
    // Written by the timer on the main thread and read by the hook on the worker, hence atomic.
    std::atomic<bool> cancelled{false};
    QTimer press;
    QObject::connect(&press, &QTimer::timeout, [&cancelled] {
        for (QWidget *w : QApplication::topLevelWidgets()) {
            auto *dlg = qobject_cast<CProgressDlg *>(w);
            if (!cancelled && dlg && dlg->isVisible() && dlg->TemplateId() == IDD_DELETE_PROGRESS) {
                // Called through the base class, where reject is public; it stands for the user's
                // Cancel.
                static_cast<QDialog *>(dlg)->reject();
                cancelled = true;
            }
        }
    });
    // Holds the worker inside the first deletion until Cancel has been pressed, so the outcome
    // does not depend on timing. The limit of 5000 short sleeps lets the test end with a failure
    // if the dialog never shows.
    transfers.duringDelete = [&cancelled] {
        for (int i = 0; i < 5000 && !cancelled; ++i)
            QThread::msleep(1);
    };
    FocusList("/Music", {0, 1, 2});
    press.start(1);
    EXPECT_TRUE(frame.ExecuteCommand(ID_EDIT_DELETE));
    press.stop();
    EXPECT_TRUE(cancelled);
    EXPECT_EQ(Calls("delete"), QStringList{"/Music/a.mp3 1 1"});
    EXPECT_EQ(Rows(), (QStringList{"b.mp3", "c.mp3"}));
}

TEST_F(PaneCommandsTest, DeleteOfAFolderAsksAndListsItsParentAgain)
{
    // The parent is selected first, so that its listing gives the tree the node for Old that the
    // next call looks up.
    FocusTree("/Music");
    FocusTree("/Music/Old");
    ASSERT_NE(NodeOf("/Music/Old"), nullptr);
    answer = QMessageBox::No;
    EXPECT_TRUE(frame.ExecuteCommand(ID_EDIT_DELETE));
    EXPECT_EQ(messages, QStringList{"Do you want to delete the folder Documents/Music/Old and everything in it?"});
    EXPECT_TRUE(transfers.calls.isEmpty());
    answer = QMessageBox::Yes;
    EXPECT_TRUE(frame.ExecuteCommand(ID_EDIT_DELETE));
    // The folder goes in a single call, with type 2 where the list's files have 1, and no separate
    // calls for its contents.
    EXPECT_EQ(Calls("delete"), QStringList{"/Music/Old 2 1"});
    EXPECT_EQ(NodeOf("/Music/Old"), nullptr);
    EXPECT_EQ(Tree()->GetSelectedItem(), FindItemByPath(Tree()->RootItem(), "/Music"));
}

TEST_F(PaneCommandsTest, DeleteAllKeepsTheKeyObject)
{
    // Delete All works on the raw keys and not on the tree, so the test sets them directly.
    // "auth:key" is the one that must survive, and "del:/x" shows that another key without a
    // leading slash is deleted.
    FakeSetRawKeys({"auth:key", "/Music/", "/Music/a.mp3", "del:/x"});
    FocusTree("/");
    EXPECT_TRUE(frame.ExecuteCommand(ID_DELETE_ALL));
    EXPECT_EQ(messages.first(), QStringLiteral("Do you want to delete ALL folders and files in your account?"));
    EXPECT_EQ(Calls("delete"), (QStringList{"/Music/ 1 0", "/Music/a.mp3 1 0", "del:/x 1 0"}));
}

TEST_F(PaneCommandsTest, RenameInTheListMovesTheFileAndRefusesWhatWouldLoseData)
{
    struct Row {
        const char *newName;
        UploadMode upload;
        QStringList calls;
        QStringList rows;
        const char *message;
    };
    // The first three rows leave a.mp3 in place, so row 0 is the same file each time; the
    // successful rename changes the folder and has to come last. "B.MP3" collides with b.mp3, so
    // case does not count, and " d.mp3 " is trimmed before use.
    const std::vector<Row> table = {
        // Another file's name: refused before anything is fetched.
        {"B.MP3", UploadMode::Store, {}, {"a.mp3", "b.mp3", "c.mp3"},
         "The name \"B.MP3\" is already used in this folder. Please use a different name."},
        // The upload fails: the source stays.
        {"d.mp3", UploadMode::Fail, {"download /Music/a.mp3", "upload /Music/d.mp3"}, {"a.mp3", "b.mp3", "c.mp3"},
         "a.mp3 was not renamed.\n\nUploading failed."},
        // The upload answers success but the new file is not there: the source stays.
        {"d.mp3", UploadMode::Drop, {"download /Music/a.mp3", "upload /Music/d.mp3"}, {"a.mp3", "b.mp3", "c.mp3"},
         "Not every item of \"/Music/a.mp3\" was stored at \"/Music/d.mp3\". \"/Music/a.mp3\" was kept."},
        {" d.mp3 ", UploadMode::Store, {"download /Music/a.mp3", "upload /Music/d.mp3", "delete /Music/a.mp3 1 1"},
         {"b.mp3", "c.mp3", "d.mp3"}, ""},
    };
    for (const Row &row : table) {
        SCOPED_TRACE(row.newName);
        transfers.calls.clear();
        transfers.upload = row.upload;
        messages.clear();
        FocusList("/Music", {0});
        ASSERT_TRUE(frame.ExecuteCommand(ID_EDIT_RENAME));
        ASSERT_TRUE(TypeIntoEditor(List()->CurrentControl(), QString::fromLatin1(row.newName)));
        // The whole sequence is compared: the source is deleted last and, in the failing rows, not
        // at all.
        EXPECT_EQ(transfers.calls, row.calls);
        EXPECT_EQ(Rows(), row.rows);
        // Joined into one text, so an extra notice fails the test as well; an empty text means
        // that nothing was said.
        EXPECT_EQ(messages.join("\n"), QString::fromLatin1(row.message));
    }
}

// "docs/.." would be stored as the folder that holds docs, found there and the
// source deleted: such names are refused in both panes before anything runs.
TEST_F(PaneCommandsTest, RenameInBothPanesRefusesNamesThatAreNoItemsName)
{
    const QString rule = QStringLiteral(": a name must not be \".\" or \"..\", nor hold \"/\" or \"\\\".");
    for (const char *typed : {".", "..", " .. ", "a/b", "a\\b"}) {
        SCOPED_TRACE(typed);
        // The refusal quotes the trimmed name: " .. " is reported as "..".
        const QString name = QString::fromLatin1(typed).trimmed();
        for (bool inList : {true, false}) {
            SCOPED_TRACE(inList ? "list" : "tree");
            // A name let through would be stored there: each pane meets the
            // folder without it.
            FakeRemoveEntry("/Music", name);
            transfers.calls.clear();
            messages.clear();
            QWidget *control = nullptr;
            if (inList) {
                FocusList("/Music", {0});
                control = List()->CurrentControl();
            } else {
                FocusTree("/Music/Old");
                control = Tree()->TreeControl();
            }
            ASSERT_TRUE(frame.ExecuteCommand(ID_EDIT_RENAME));
            ASSERT_TRUE(TypeIntoEditor(control, QString::fromLatin1(typed)));
            EXPECT_TRUE(transfers.calls.isEmpty()) << transfers.calls.join("|").toStdString();
            EXPECT_EQ(messages, QStringList{"\"" + name + "\" cannot be used as a name" + rule})
                << messages.join("|").toStdString();
        }
    }
    FocusList("/Music", {});
    EXPECT_EQ(Rows(), (QStringList{"a.mp3", "b.mp3", "c.mp3"}));
    EXPECT_NE(NodeOf("/Music/Old"), nullptr);
}

// A label edit ended by a click on a folder not listed yet: the click lists
// that folder, and the rename waits until the listing is over instead of
// running (and listing the tree again) under it.
TEST_F(PaneCommandsTest, RenameEndedByAClickOnAnUnlistedFolderRunsAfterItsListing)
{
    FocusTree("/Photos");
    ASSERT_TRUE(frame.ExecuteCommand(ID_EDIT_RENAME));
    auto *edit = Tree()->TreeControl()->findChild<QLineEdit *>();
    ASSERT_NE(edit, nullptr);
    // Enter is not pressed; the click below ends the editing by taking the focus away.
    edit->setText(QStringLiteral("Pictures"));
    QTreeWidget *control = Tree()->TreeControl();
    const QPoint videos = control->visualItemRect(NodeOf("/Videos")).center();
    QTest::mouseClick(control->viewport(), Qt::LeftButton, {}, videos);
    // Deleting the source is the last step of the move, so waiting for it covers the upload too.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !Calls("delete").isEmpty(); }, 3000));
    QApplication::processEvents();
    // Photos is empty, so a single upload under the new name moves it.
    EXPECT_EQ(Calls("upload"), QStringList{"/Pictures"});
    EXPECT_EQ(Calls("delete"), QStringList{"/Photos 2 1"});
    EXPECT_EQ(NodeOf("/Photos"), nullptr);
    ASSERT_NE(NodeOf("/Videos"), nullptr);
    EXPECT_TRUE(messages.isEmpty()) << messages.join("|").toStdString();
}

TEST_F(PaneCommandsTest, EditingDoesNotStartWithTwoRowsOrOnTheRoot)
{
    FocusList("/Music", {0, 1});
    // Brings the actions up to date with the two selected rows, so that F2 meets Rename in its
    // disabled state.
    frame.OnIdle();
    QTest::keyClick(List()->CurrentControl(), Qt::Key_F2);
    EXPECT_EQ(List()->CurrentControl()->findChild<QLineEdit *>(), nullptr);
    EXPECT_FALSE(frame.ExecuteCommand(ID_EDIT_RENAME));
    // A slow second click on one of two selected rows does not edit it; on
    // the one selected row it does.
    QAbstractItemView *control = List()->CurrentControl();
    const QPoint row0 = control->visualRect(List()->Model()->index(0, 0)).center();
    QTest::mouseClick(control->viewport(), Qt::LeftButton, {}, row0);
    // A click on a selected row starts editing after the double-click interval, when no second
    // click can follow. Checking earlier would pass even if an editor were about to open.
    QTest::qWait(QApplication::doubleClickInterval() + 200);
    EXPECT_EQ(control->findChild<QLineEdit *>(), nullptr);
    // Takes row 1 out explicitly, so row 0 is the one selected row whatever the click before has
    // left.
    List()->SelectionModel()->select(List()->Model()->index(1, 0), QItemSelectionModel::Deselect | QItemSelectionModel::Rows);
    QTest::mouseClick(control->viewport(), Qt::LeftButton, {}, row0);
    EXPECT_TRUE(QTest::qWaitFor([&] { return control->findChild<QLineEdit *>() != nullptr; }, 3000));
    // If no editor came, the line above has already reported it, and the test goes on with the
    // tree.
    if (auto *edit = control->findChild<QLineEdit *>())
        QTest::keyClick(edit, Qt::Key_Escape);
    QApplication::processEvents();
    FocusTree("/");
    EXPECT_FALSE(frame.ExecuteCommand(ID_EDIT_RENAME));
    EXPECT_EQ(Tree()->TreeControl()->findChild<QLineEdit *>(), nullptr);
    FocusTree("/Music");
    frame.OnIdle();
    QTest::keyClick(Tree()->TreeControl(), Qt::Key_F2);
    auto *edit = Tree()->TreeControl()->findChild<QLineEdit *>();
    ASSERT_NE(edit, nullptr);
    EXPECT_EQ(edit->text(), QStringLiteral("Music"));
    // Escape ends the editing without a rename.
    QTest::keyClick(edit, Qt::Key_Escape);
    QApplication::processEvents();
    EXPECT_TRUE(transfers.calls.isEmpty());
    // The label and the empty call list together show that Escape left both the view and the
    // storage alone.
    EXPECT_EQ(NodeOf("/Music")->text(0), QStringLiteral("Music"));
}

} // namespace

// Every question whose Yes deletes: it names what it deletes, No is its
// default button (Enter deletes nothing), and No deletes nothing. The Delete
// key asks the same question as the command.
TEST_F(PaneCommandsTest, QuestionsThatDeleteNameTheItemsAndDefaultToNo)
{
    // Selecting and asking are separate steps, because the frame has to go idle between them
    // before the keys and commands match the selection.
    struct Row {
        const char *what;
        std::function<void()> select;
        std::function<void()> ask;
        QString question;
    };
    // Builds the step for later: the command runs when the row's turn comes, not while the table
    // is made.
    auto command = [this](int id) { return [this, id] { EXPECT_TRUE(frame.ExecuteCommand(id)); }; };
    // Goes to whichever widget has the focus at that moment, so it depends on the row's select
    // step having moved it.
    auto deleteKey = [this] { QTest::keyClick(QApplication::focusWidget(), Qt::Key_Delete); };
    const std::vector<Row> table = {
        {"one file", [this] { FocusList("/Music", {1}); }, command(ID_EDIT_DELETE),
         "Do you want to delete b.mp3?"},
        {"one file, Delete key", [this] { FocusList("/Music", {2}); }, deleteKey, "Do you want to delete c.mp3?"},
        {"three files", [this] { FocusList("/Music", {0, 1, 2}); }, command(ID_EDIT_DELETE),
         "Do you want to delete these 3 files?"},
        {"a folder, Delete key", [this] { FocusTree("/Music"); FocusTree("/Music/Old"); }, deleteKey,
         "Do you want to delete the folder Documents/Music/Old and everything in it?"},
        {"everything", [this] { FocusTree("/"); }, command(ID_DELETE_ALL),
         "Do you want to delete ALL folders and files in your account?"},
    };
    answer = QMessageBox::No;
    for (const Row &row : table) {
        SCOPED_TRACE(row.what);
        row.select();
        frame.OnIdle();
        // Cleared after the selection, so the size check below counts the question alone.
        requests.clear();
        row.ask();
        ASSERT_EQ(requests.size(), 1);
        EXPECT_EQ(requests.first().text, row.question);
        EXPECT_EQ(requests.first().defaultButton, QMessageBox::No);
        EXPECT_TRUE(requests.first().buttons.testFlag(QMessageBox::Yes));
        // The calls are not cleared between rows, so this also covers the rows before.
        EXPECT_TRUE(Calls("delete").isEmpty());
    }
}

// The keys of the desktop's file managers: F2 edits the name in both panes,
// Alt+Enter opens Properties, and Open in the list's menu opens the file.
TEST_F(PaneCommandsTest, KeysOfTheFileManagersActInBothPanes)
{
    FocusTree("/Music");
    FocusTree("/Music/Old");
    frame.OnIdle();   // the actions' state follows the active pane when idle
    QTest::keyClick(Tree()->TreeControl(), Qt::Key_F2);
    auto *treeEditor = Tree()->TreeControl()->findChild<QLineEdit *>();
    ASSERT_NE(treeEditor, nullptr);
    EXPECT_TRUE(treeEditor->isVisible());
    EXPECT_EQ(treeEditor->text(), QStringLiteral("Old"));
    QTest::keyClick(treeEditor, Qt::Key_Escape);

    FocusList("/Music", {1});
    frame.OnIdle();
    QTest::keyClick(List()->CurrentControl(), Qt::Key_F2);
    auto *listEditor = List()->CurrentControl()->findChild<QLineEdit *>();
    ASSERT_NE(listEditor, nullptr);
    EXPECT_TRUE(listEditor->isVisible());
    EXPECT_EQ(listEditor->text(), QStringLiteral("b.mp3"));
    // Del inside the editor edits the text: nothing is asked or deleted.
    listEditor->setCursorPosition(0);
    // With the cursor at 0, Delete takes the "b" of "b.mp3" and leaves ".mp3". Had the key reached
    // the list's Delete command, a question would have been recorded.
    QTest::keyClick(listEditor, Qt::Key_Delete);
    EXPECT_EQ(listEditor->text(), QStringLiteral(".mp3"));
    EXPECT_TRUE(requests.isEmpty());
    QTest::keyClick(listEditor, Qt::Key_Escape);

    QStringList shown;
    // The Properties dialog blocks inside keyClick below, so the timer has to notice and close it.
    // It notes the class name, which proves that the right dialog opened, and then stops.
    auto *timer = new QTimer(&frame);
    QObject::connect(timer, &QTimer::timeout, timer, [&shown, timer] {
        if (QWidget *modal = QApplication::activeModalWidget()) {
            shown << QString::fromLatin1(modal->metaObject()->className());
            static_cast<QDialog *>(modal)->reject();
            timer->stop();
        }
    });
    timer->start(10);
    FocusList("/Music", {1});
    frame.OnIdle();
    QTest::keyClick(List()->CurrentControl(), Qt::Key_Return, Qt::AltModifier);
    EXPECT_EQ(shown, QStringList{"CPropertiesDlg"});
    delete timer;

    QStringList opened;
    // Takes away the frame's own handling of the signal, so the file is not really opened and the
    // test just notes the requested path.
    QObject::disconnect(List(), &CFileView::OpenRequested, &frame, nullptr);
    QObject::connect(List(), &CFileView::OpenRequested, &frame, [&opened](const QString &path) { opened << path; });
    QAbstractItemView *list = List()->CurrentControl();
    RightClick(list, list->visualRect(List()->Model()->index(1, 0)).center(), "&Open");
    EXPECT_EQ(opened, QStringList{"/Music/b.mp3"});
}

// Unreachable storage: each action says once what did not happen, and a
// listing that fails after it adds nothing.
TEST_F(PaneCommandsTest, AFailedActionSaysOnceWhatDidNotHappen)
{
    struct Row {
        const char *what;
        bool unreachable;       // listings fail too
        QStringList messages;
    };
    // Both rows expect the same two messages: a listing that fails after the deletion must stay
    // silent. b.mp3 survives each failed deletion, so row 1 is the same file both times.
    const std::vector<Row> table = {
        {"the deletion fails", false, {"Do you want to delete b.mp3?", "b.mp3 was not deleted.\n\nDeletion failed."}},
        {"the deletion and the listing fail", true,
         {"Do you want to delete b.mp3?", "b.mp3 was not deleted.\n\nDeletion failed."}},
    };
    for (const Row &row : table) {
        SCOPED_TRACE(row.what);
        // Has to come before the listing is made to fail, since it relies on the folder being
        // shown with its rows.
        FocusList("/Music", {1});
        transfers.failDelete = QStringLiteral("/Music/b.mp3");
        FakeFailListing("/Music", row.unreachable);
        messages.clear();
        EXPECT_TRUE(frame.ExecuteCommand(ID_EDIT_DELETE));
        EXPECT_EQ(messages, row.messages);
        // Lets the next row list the folder again.
        FakeFailListing("/Music", false);
    }
}

// Open while the storage cannot be reached: one message that says the file
// was not opened (the version looked up first and the download both fail).
TEST_F(PaneCommandsTest, OpenOfAnUnreachableFileSaysOnceThatItWasNotOpened)
{
    // A private desktop configuration that makes a viewer the default for text/plain, so the
    // result does not depend on the programs installed on the machine. Its command is "true",
    // which exits at once without showing anything.
    QTemporaryDir desktop;
    ASSERT_TRUE(desktop.isValid());
    QDir(desktop.path()).mkpath(QStringLiteral("data/applications"));
    QDir(desktop.path()).mkpath(QStringLiteral("config"));
    for (const auto &[name, text] : {std::pair{"data/applications/viewer.desktop",
                                               "[Desktop Entry]\nType=Application\nName=Viewer\nExec=true %f\n"
                                               "MimeType=text/plain;\n"},
                                     std::pair{"config/mimeapps.list",
                                               "[Default Applications]\ntext/plain=viewer.desktop\n"}}) {
        QFile file(desktop.filePath(QString::fromLatin1(name)));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
    }
    // The desktop lookup reads these two variables, so they must be set before the file is opened.
    qputenv("XDG_DATA_HOME", QFile::encodeName(desktop.filePath(QStringLiteral("data"))));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(desktop.filePath(QStringLiteral("config"))));
    FakeAddFile("/Music", "notes.txt", 7);
    // SetUp gives a connection to the tree alone; opening a file goes through the frame, which
    // gets its own by signing in.
    ASSERT_TRUE(SignInThroughConnectDialog(frame, QStringLiteral("me@example.com"), QStringLiteral("pw")));
    ASSERT_EQ(frame.Connection(), kFakeConnection);
    // Shows the folder while it can still be listed; from the next line on the storage counts as
    // unreachable.
    FocusList("/Music", {});
    FakeFailListing("/Music");
    transfers.failDownload = true;
    messages.clear();
    frame.OnOpenFile(QStringLiteral("/Music/notes.txt"));
    EXPECT_EQ(Calls("download"), QStringList{"/Music/notes.txt"});
    // Both the lookup and the download fail, yet one message appears, and its reason is that of
    // the lookup.
    EXPECT_EQ(messages, QStringList{"notes.txt was not opened.\n\nFile enumeration failed."});
    // A file that was not opened must not be watched for changes.
    EXPECT_TRUE(frame.Watcher()->Records().isEmpty());
    FakeFailListing("/Music", false);
    // The variables belong to the whole process; left set, they would point later tests at a
    // directory that is removed when this test ends.
    qunsetenv("XDG_DATA_HOME");
    qunsetenv("XDG_CONFIG_HOME");
}

// After a store-back the list shows the file as stored now; the focus comes
// back to the pane that had it once a job's progress window has closed.
TEST_F(PaneCommandsTest, StoreBackShowsTheNewDateAndTheFocusComesBack)
{
    FocusList("/Music", {0});
    const quint64 later = 134429758800000000ULL;
    // Replaces the entry directly, as a store-back would: the size goes from 7 to 9 and the date
    // changes. The list knows nothing of it yet.
    FakeRemoveEntry("/Music", "a.mp3");
    FakeAddEntry("/Music", FakeEntry{QStringLiteral("a.mp3"), false, 9, later});
    // Emitted by hand in place of a real store-back; the signal alone must make the list read the
    // file's entry again.
    emit frame.Watcher()->CopyStored(QStringLiteral("/Music/a.mp3"));
    EXPECT_TRUE(QTest::qWaitFor([this] { return List()->Model()->ItemAt(0)->modified == 134429758800000000ULL; }, 2000));
    EXPECT_EQ(List()->Model()->ItemAt(0)->size, 9u);

    FocusList("/Music", {2});
    answer = QMessageBox::Yes;
    EXPECT_TRUE(frame.ExecuteCommand(ID_EDIT_DELETE));
    // The progress window took the activation with it, and the focus can return only to an active
    // window.
    Activate();
    frame.OnIdle();
    // The test does not set the focus itself after the deletion, so this passes when the frame has
    // given it back to the list.
    EXPECT_TRUE(QTest::qWaitFor([this] { return List()->CurrentControl()->hasFocus(); }, 2000));
    EXPECT_EQ(frame.ActiveView(), List());
}
