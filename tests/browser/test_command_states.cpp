// Command states of the main window: the rules of the frame and of the active
// pane, the check marks of the view commands, the toolbar, the idle refresh
// of the actions and of the selection summary in status pane 1.
#include "BrowserSettings.h"
#include "FileListModel.h"
#include "FileView.h"
#include "FolderView.h"
#include "ItemPaths.h"
#include "MainFrame.h"
#include "MainWindow.h"
#include "MessageService.h"
#include "PaneSplitter.h"
#include "ResourceIds.h"
#include "support/fake_sign_in.h"
#include "support/fake_storage.h"

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QPushButton>
#include <QStatusBar>
#include <QTest>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QTreeView>
#include <QTreeWidget>

#include <gtest/gtest.h>

namespace {

// Runs during static initialisation, before any test builds a widget, so number formats do not
// depend on the machine's locale. The comma expression calls setDefault for its effect and yields
// true, which gives the constant something to hold.
const bool kLocaleSet = (QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedKingdom)), true);

// Shows a disconnected main window over a fake storage with three folders in the root and two
// files in /Music. Tests that need a connection call SignIn themselves, after adding any further
// fake items they want in the first listing.
class CommandStateTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        InstallFakeSignIn("bucket");
        for (const char *name : {"Music", "Videos", "Photos"})
            FakeAddFolder("/", QString::fromLatin1(name));
        // The sizes sit on either side of a kilobyte boundary. 1024 bytes show as 1 KB, and both
        // files together, 2049 bytes, show as 3 KB; rounding down would give 2.
        FakeAddFile("/Music", "a.mp3", 1024);
        FakeAddFile("/Music", "b.mp3", 1025);
        // The settings, the message handler and the fake storage are in place before Create, so
        // the frame finds them from its first step on.
        g_browserSettings = &settings;
        MessageService::SetHandler([](const QString &, QMessageBox::StandardButtons) { return QMessageBox::Ok; });
        ASSERT_TRUE(frame.Create());
        SetMainWindow(&frame);
        frame.show();
        frame.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&frame));
    }
    void TearDown() override
    {
        // Closed while the fakes and the message handler are still installed, so that a message
        // shown on closing is answered by the handler and not by a real box. The frame object
        // itself outlives TearDown, which is why the global pointers are cleared here.
        frame.close();
        MessageService::SetHandler({});
        RemoveFakeSignIn();
        g_browserSettings = nullptr;
        SetMainWindow(nullptr);
    }

    // Connects through the real dialog. ExecuteCommand does not return until the modal dialog has
    // closed, so the fields are filled in from a timer that fires inside the dialog's own event
    // loop.
    void SignIn()
    {
        auto *timer = new QTimer(&frame);
        timer->setInterval(20);
        QObject::connect(timer, &QTimer::timeout, timer, [timer] {
            auto *dlg = qobject_cast<QDialog *>(QApplication::activeModalWidget());
            // Until the dialog is up, or while another modal window is, the timer just tries again
            // 20 ms later. The password field id1001 tells the sign-in dialog apart.
            if (!dlg || !dlg->findChild<QLineEdit *>(QStringLiteral("id1001")))
                return;
            // Stopped before the click, since the click may run further events and a second tick
            // would then fill in the dialog again.
            timer->stop();
            dlg->findChild<QLineEdit *>(QStringLiteral("id1002"))->setText(QStringLiteral("me@example.com"));
            dlg->findChild<QLineEdit *>(QStringLiteral("id1001"))->setText(QStringLiteral("pw"));
            dlg->findChild<QPushButton *>(QStringLiteral("id1"))->click();
            // The timer is still delivering this very signal, so it is deleted later from the
            // event loop and not on the spot.
            timer->deleteLater();
        });
        timer->start();
        ASSERT_TRUE(frame.ExecuteCommand(ID_FILE_CONNECT));
        ASSERT_NE(frame.Connection(), nullptr);
        Activate();
    }
    // The window is active again once a dialog is gone (the offscreen
    // platform has no window manager to do it).
    void Activate()
    {
        frame.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&frame));
    }
    // Selects through the tree control, so the frame reacts as it does to a user's choice. The
    // path must name an item that is already in the tree.
    void SelectFolder(const QString &path)
    {
        auto *node = static_cast<QTreeWidgetItem *>(FindItemByPath(frame.FolderView()->RootItem(), path)->treeNode);
        frame.FolderView()->TreeControl()->setCurrentItem(node);
        Activate();
    }
    // Replaces the selection with the given model rows. Each select call adds to what is there, so
    // {0, 1} ends with two rows selected, and an empty list would leave none.
    void SelectRows(std::initializer_list<int> rows)
    {
        CFileView *list = frame.FileView();
        list->SelectionModel()->clearSelection();
        for (int row : rows)
            list->SelectionModel()->select(list->Model()->index(row, 0),
                                           QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
    // Runs the idle refresh by hand, so the answer reflects the present selection and not the last
    // idle pass. The same pass rewrites status pane 1, and the tests rely on that when they read
    // its text straight after a call to this.
    bool Enabled(int id)
    {
        frame.OnIdle();
        return frame.CommandAction(id)->isEnabled();
    }

    // Declared before the frame and so destroyed after it: the frame can reach the settings
    // through g_browserSettings for as long as it exists.
    BrowserSettings settings;
    CMainFrame frame;
};

TEST_F(CommandStateTest, AtStartDetailsIsCheckedAndStatusPaneOneHasSixBlanks)
{
    frame.OnIdle();
    for (int id : {ID_VIEW_LARGEICONS, ID_VIEW_SMALLICONS, ID_VIEW_LIST, ID_VIEW_DETAILS}) {
        EXPECT_TRUE(frame.CommandAction(id)->isEnabled()) << id;
        // Comparing with the ID checks both sides at once: Details is checked and the other three
        // modes are not.
        EXPECT_EQ(frame.CommandAction(id)->isChecked(), id == ID_VIEW_DETAILS) << id;
    }
    EXPECT_TRUE(frame.CommandAction(ID_VIEW_FOLDER_TREE)->isChecked());
    EXPECT_TRUE(frame.CommandAction(ID_VIEW_TOOLBAR)->isChecked());
    EXPECT_TRUE(frame.CommandAction(ID_VIEW_STATUS_BAR)->isChecked());
    EXPECT_FALSE(frame.CommandAction(ID_VIEW_SHOW_HIDDEN)->isChecked());
    // Disconnected, the pane with the focus has nothing to sum up.
    EXPECT_EQ(frame.StatusPane1()->text(), QStringLiteral("      "));
}

// Separators are left out of the two lists, so they compare buttons alone, in toolbar order. The
// command ID travels in each action's data, which is how a button is matched with its menu
// command.
TEST_F(CommandStateTest, ToolbarHasSevenButtonsWithCaptionsUnderImages)
{
    QToolBar *bar = frame.ToolBar();
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(bar->toolButtonStyle(), Qt::ToolButtonTextUnderIcon);
    EXPECT_EQ(bar->iconSize(), QSize(24, 24));
    QStringList captions;
    QList<int> ids;
    for (QAction *action : bar->actions()) {
        if (action->isSeparator())
            continue;
        captions << action->iconText();
        ids << action->data().toInt();
        EXPECT_FALSE(action->icon().isNull());
        // The same action as the menu's.
        EXPECT_EQ(frame.CommandAction(action->data().toInt()), action);
    }
    EXPECT_EQ(captions, (QStringList{"Connect", "Disconnect", "Copy", "Paste", "Delete", "Refresh", "View mode"}));
    EXPECT_EQ(ids, (QList<int>{32771, 32772, 57634, 57637, 32776, 32775, 32777}));
    // Disabled buttons draw the images of the disabled strip.
    const QIcon icon = frame.CommandAction(ID_FILE_DISCONNECT)->icon();
    EXPECT_NE(icon.pixmap(24, QIcon::Normal).toImage(), icon.pixmap(24, QIcon::Disabled).toImage());
}

// Walks one signed-in window through the root, a folder, an empty list selection, one row and two
// rows. The steps build on each other: each expectation holds for the pane and selection left by
// the step before.
TEST_F(CommandStateTest, PaneCommandsFollowTheActivePaneAndItsSelection)
{
    SignIn();
    frame.OnIdle();
    // After sign-in the tree is the active pane with the root selected.
    EXPECT_EQ(frame.ActiveView(), static_cast<CCommandTarget *>(frame.FolderView()));
    // The root's summary counts its three folders as items, and folders add no bytes.
    EXPECT_EQ(frame.StatusPane1()->text(), QStringLiteral(" Items: 3, Size: 0 KB "));
    // The pane is as wide as its text, so it has to be resized whenever the summary changes.
    EXPECT_EQ(frame.StatusPane1()->width(),
              frame.StatusPane1()->fontMetrics().horizontalAdvance(frame.StatusPane1()->text()));
    EXPECT_TRUE(Enabled(ID_VIEW_REFRESH));
    EXPECT_FALSE(Enabled(ID_EDIT_PROPERTIES));  // the root
    EXPECT_FALSE(Enabled(ID_EDIT_COPY));
    SelectFolder("/Music");
    EXPECT_TRUE(Enabled(ID_EDIT_PROPERTIES));
    EXPECT_TRUE(Enabled(ID_EDIT_COPY));
    // Two files of 1024 and 1025 bytes make 2049 bytes, rounded up to 3 KB. The text is current
    // because Enabled has just run the idle refresh.
    EXPECT_EQ(frame.StatusPane1()->text(), QStringLiteral(" Items: 2, Size: 3 KB "));

    // Focus decides which pane is active; the events are processed so that the frame has seen the
    // change before it is asked.
    frame.FileView()->CurrentControl()->setFocus();
    QApplication::processEvents();
    EXPECT_EQ(frame.ActiveView(), static_cast<CCommandTarget *>(frame.FileView()));
    EXPECT_TRUE(Enabled(ID_VIEW_REFRESH));
    EXPECT_FALSE(Enabled(ID_EDIT_PROPERTIES));
    EXPECT_FALSE(Enabled(ID_EDIT_COPY));  // no row selected
    EXPECT_EQ(frame.StatusPane1()->text(), QStringLiteral("      "));
    SelectRows({0});
    EXPECT_TRUE(Enabled(ID_EDIT_PROPERTIES));
    EXPECT_EQ(frame.StatusPane1()->text(), QStringLiteral(" Selected file: 1, Size: 1 KB "));
    SelectRows({0, 1});
    // Properties takes a single item, whereas Copy and Delete accept several.
    EXPECT_FALSE(Enabled(ID_EDIT_PROPERTIES));
    EXPECT_EQ(frame.StatusPane1()->text(), QStringLiteral(" Selected files: 2, Size: 3 KB "));
    EXPECT_TRUE(Enabled(ID_EDIT_COPY));
    EXPECT_TRUE(Enabled(ID_EDIT_DELETE));
    // Commands whose rules the two rows do not meet stay disabled, and their
    // keys do nothing; an empty clipboard gives nothing to paste.
    for (int id : {ID_EDIT_PASTE, ID_EDIT_RENAME, ID_EDIT_CUT, ID_EDIT_UNDO})
        EXPECT_FALSE(Enabled(id)) << id;
    // Records each command the frame passes on, so an empty vector after F2 and Ctrl+V shows that
    // the keys of disabled commands were not let through.
    std::vector<int> requested;
    QObject::connect(&frame, &CMainFrame::CommandRequested, [&requested](int id) { requested.push_back(id); });
    QTest::keyClick(frame.FileView()->CurrentControl(), Qt::Key_F2);
    QTest::keyClick(frame.FileView()->CurrentControl(), Qt::Key_V, Qt::ControlModifier);
    EXPECT_TRUE(requested.empty());
    EXPECT_FALSE(frame.ExecuteCommand(ID_EDIT_PASTE));
}

TEST_F(CommandStateTest, RefreshKeyListsTheActivePanesFolderAgain)
{
    SignIn();
    SelectFolder("/Music");
    frame.FileView()->CurrentControl()->setFocus();
    QApplication::processEvents();
    // Brings the actions up to date for the list pane before the key is pressed, as the shortcut
    // depends on Refresh being enabled.
    frame.OnIdle();
    const qsizetype before = FakeListedFolders().count("/Music");
    // Added behind the window's back: the third row can appear only if F5 really lists the folder
    // again. The count before and after shows that it does so exactly once.
    FakeAddFile("/Music", "c.mp3", 1);
    QTest::keyClick(frame.FileView()->CurrentControl(), Qt::Key_F5);
    EXPECT_EQ(FakeListedFolders().count("/Music"), before + 1);
    EXPECT_EQ(frame.FileView()->Model()->rowCount(), 3);
}

// The two files in the root give the list rows to select there. The row count of 2 also shows that
// the list holds files alone, since the root has three folders as well.
TEST_F(CommandStateTest, BackspaceInTheListShowsTheParentFolderAndSelectsItsFirstRow)
{
    FakeAddFile("/", "top.txt", 5);
    FakeAddFile("/", "another.txt", 5);
    SignIn();
    SelectFolder("/Music");
    QWidget *list = frame.FileView()->CurrentControl();
    list->setFocus();
    QTest::keyClick(list, Qt::Key_Backspace);
    EXPECT_EQ(frame.FolderView()->GetSelectedItem(), frame.FolderView()->RootItem());
    ASSERT_EQ(frame.FileView()->Model()->rowCount(), 2);
    EXPECT_TRUE(frame.FileView()->SelectionModel()->isRowSelected(0, QModelIndex()));
    EXPECT_TRUE(list->hasFocus());
    // At the root the tree stays as it is; the first row is still selected.
    frame.FileView()->SelectionModel()->clearSelection();
    // The selection was cleared first, so a selected first row now is the work of this key press
    // and not left over from the previous one.
    QTest::keyClick(list, Qt::Key_Backspace);
    EXPECT_EQ(frame.FolderView()->GetSelectedItem(), frame.FolderView()->RootItem());
    EXPECT_TRUE(frame.FileView()->SelectionModel()->isRowSelected(0, QModelIndex()));
}

TEST_F(CommandStateTest, ViewCommandsSwitchTheListAndTheirCheckMarksFollow)
{
    struct Row {
        int id;
        int mode;
    };
    // Details comes last because it is the mode at start; put first, its step would pass without
    // any change. The mode numbers do not follow the menu order: Details is 1, Small Icons 2 and
    // List 3. No idle pass is run before the checks are read.
    for (const Row &row : std::vector<Row>{{ID_VIEW_LARGEICONS, 0}, {ID_VIEW_SMALLICONS, 2}, {ID_VIEW_LIST, 3},
                                           {ID_VIEW_DETAILS, 1}}) {
        frame.CommandAction(row.id)->trigger();
        EXPECT_EQ(frame.FileView()->GetViewMode(), row.mode);
        for (int other : {ID_VIEW_LARGEICONS, ID_VIEW_SMALLICONS, ID_VIEW_LIST, ID_VIEW_DETAILS})
            EXPECT_EQ(frame.CommandAction(other)->isChecked(), other == row.id) << row.id << " " << other;
    }
}

TEST_F(CommandStateTest, ViewModeButtonOffersTheFourModesWithTheirChecks)
{
    QStringList offered;
    // Queued before the trigger, because the popup menu holds up the caller while it is open. The
    // lambda runs in the menu's event loop, notes the entries with "*" for a checked one, and
    // picks the third.
    QTimer::singleShot(50, &frame, [&offered] {
        auto *popup = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        ASSERT_NE(popup, nullptr);
        for (QAction *action : popup->actions())
            offered << action->text() + (action->isChecked() ? "*" : "");
        popup->actions().at(2)->trigger();  // List
        // Triggering an action from code does not close its menu, so the popup is closed
        // explicitly to let the caller go on.
        popup->close();
    });
    frame.CommandAction(ID_VIEW_MODE)->trigger();
    EXPECT_EQ(offered, (QStringList{"Large Icons", "Small Icons", "List", "Details*"}));
    EXPECT_EQ(frame.FileView()->GetViewMode(), CFileView::kList);
}

TEST_F(CommandStateTest, FolderTreeToolbarAndStatusBarToggle)
{
    frame.CommandAction(ID_VIEW_FOLDER_TREE)->trigger();
    EXPECT_FALSE(frame.Splitter()->IsPaneVisible(0));
    // With the tree hidden the list moves to the left edge; shown again, the tree has a width of
    // 300.
    EXPECT_EQ(frame.ListPane()->x(), 0);
    EXPECT_FALSE(frame.CommandAction(ID_VIEW_FOLDER_TREE)->isChecked());
    frame.CommandAction(ID_VIEW_FOLDER_TREE)->trigger();
    EXPECT_TRUE(frame.Splitter()->IsPaneVisible(0));
    EXPECT_EQ(frame.TreePane()->width(), 300);

    frame.CommandAction(ID_VIEW_TOOLBAR)->trigger();
    EXPECT_TRUE(frame.ToolBar()->isHidden());
    EXPECT_FALSE(frame.CommandAction(ID_VIEW_TOOLBAR)->isChecked());
    frame.CommandAction(ID_VIEW_STATUS_BAR)->trigger();
    EXPECT_TRUE(frame.statusBar()->isHidden());
    EXPECT_FALSE(frame.CommandAction(ID_VIEW_STATUS_BAR)->isChecked());
}

// A leading dot makes the folder hidden. It is in the storage from the start, so the tree has
// three children under the root until the option is switched on and four afterwards, with the root
// listed exactly once more.
TEST_F(CommandStateTest, ShowHiddenFilesRebuildsTheTreeAndIsRemembered)
{
    FakeAddFolder("/", ".private");
    SignIn();
    const qsizetype before = FakeListedFolders().count("/");
    auto *tree = frame.FolderView()->TreeControl();
    EXPECT_EQ(tree->topLevelItem(0)->childCount(), 3);
    frame.CommandAction(ID_VIEW_SHOW_HIDDEN)->trigger();
    EXPECT_EQ(settings.showHiddenFiles, 1);
    EXPECT_TRUE(frame.CommandAction(ID_VIEW_SHOW_HIDDEN)->isChecked());
    EXPECT_EQ(FakeListedFolders().count("/"), before + 1);
    // The root item is fetched again from the control, since the rebuild may have replaced the
    // items.
    EXPECT_EQ(tree->topLevelItem(0)->childCount(), 4);
}

// Without a connection the key changes the setting and lists nothing. The flag then takes effect
// at the next sign-in, where the two raw keys set here give a single row in the list.
TEST_F(CommandStateTest, RawListingKeyWhileDisconnectedOnlyTogglesTheFlag)
{
    QTest::keyClick(&frame, Qt::Key_H, Qt::ControlModifier | Qt::AltModifier | Qt::ShiftModifier);
    EXPECT_EQ(settings.rawListing, 1);
    EXPECT_TRUE(FakeListedFolders().isEmpty());
    FakeSetRawKeys({"auth:key", "/Music/"});
    SignIn();
    EXPECT_EQ(FakeListedFolders().first(), QString());
    EXPECT_EQ(frame.FileView()->Model()->rowCount(), 1);
}

} // namespace
