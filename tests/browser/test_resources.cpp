// Resource set 128 as data: the menu, accelerator table, toolbar and string
// table as read from the compiled-in resources, and the main frame's menu bar
// and keys built from them. The expected tables below are written out by
// hand from the program's resource definition, not taken from the loader.
#include "AboutDlg.h"
#include "MainFrame.h"
#include "MainWindow.h"
#include "Resources.h"
#include "StorageLibrary.h"
#include "support/fake_sign_in.h"

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <functional>
#include <vector>

#include <gtest/gtest.h>

namespace {

struct ItemRow {
    int id;  // 0: separator
    const char *text;
};
// One top-level menu. The items are compared by index, so separators need rows of their own and
// the order counts.
struct PopupRow {
    const char *text;
    std::vector<ItemRow> items;
};

// The texts are kept raw, with the & of the mnemonic and the tab before the key name, because both
// the loaded resource and the built actions are compared character for character.
const std::vector<PopupRow> kMenu128 = {
    {"&File",
     {{32771, "Connect..."},
      {32772, "Disconnect"},
      {32782, "Change Password..."},
      {0, nullptr},
      {104, "New &Folder..."},
      {0, nullptr},
      {57665, "E&xit"}}},
    {"&Edit",
     {{57634, "&Copy\tCtrl+C"},
      {57637, "&Paste\tCtrl+V"},
      {32776, "Delete\tDel"},
      {32785, "Rename\tF2"},
      {0, nullptr},
      {32784, "Properties...\tAlt+Enter"}}},
    {"&View",
     {{59392, "&Toolbar"},
      {59393, "&Status Bar"},
      {32786, "Folder Tree"},
      {0, nullptr},
      {32778, "Large Icons"},
      {32779, "Small Icons"},
      {32780, "List"},
      {32781, "Details"},
      {0, nullptr},
      {32783, "Show Hidden Files"},
      {0, nullptr},
      {32775, "Refresh\tF5"}}},
    {"&Help", {{32788, "&Help"}, {0, nullptr}, {57664, "&About Tavix File Browser..."}}},
};

// One key chord and the command it sends. A command may have several rows: 57634 has both Ctrl+C
// and Ctrl+Insert.
struct AccelRow {
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
    int command;
};

// Return and Enter are separate keys in Qt, the second being the one on the keypad, so Alt+Enter
// takes two rows. Commands such as 32787, 57635 and 57680 appear here but in no menu.
const std::vector<AccelRow> kAccel128 = {
    {Qt::Key_C, Qt::ControlModifier, 57634},
    {Qt::Key_Insert, Qt::ControlModifier, 57634},
    {Qt::Key_V, Qt::ControlModifier, 57637},
    {Qt::Key_Insert, Qt::ShiftModifier, 57637},
    {Qt::Key_F2, Qt::NoModifier, 32785},
    {Qt::Key_Delete, Qt::NoModifier, 32776},
    {Qt::Key_Return, Qt::AltModifier, 32784},
    {Qt::Key_Enter, Qt::AltModifier, 32784},
    {Qt::Key_F5, Qt::NoModifier, 32775},
    {Qt::Key_H, Qt::ControlModifier | Qt::AltModifier | Qt::ShiftModifier, 32787},
    {Qt::Key_X, Qt::ControlModifier, 57635},
    {Qt::Key_Delete, Qt::ShiftModifier, 57635},
    {Qt::Key_Z, Qt::ControlModifier, 57643},
    {Qt::Key_Backspace, Qt::AltModifier, 57643},
    {Qt::Key_F6, Qt::NoModifier, 57680},
    {Qt::Key_F6, Qt::ShiftModifier, 57681},
};

// Commands the frame enables while disconnected with no pane active: Connect,
// the view commands, the bars, Help, About and Exit.
const std::vector<int> kEnabledDisconnected = {32771, 32778, 32779, 32780, 32781, 32783, 32786,
                                               59392, 59393, 32788, 57664, 57665};

QString Text(const char *s) { return QString::fromUtf8(s); }

// ---- The data as read by the loader ----

TEST(ResourceData, Menu128HasFourPopupsWithTheirItemsInOrder)
{
    MenuResource menu;
    ASSERT_TRUE(LoadMenuResource(128, menu));
    EXPECT_EQ(menu.id, 128);
    // The sizes are asserted before the loops index both lists side by side; a shorter list would
    // otherwise be read past its end.
    ASSERT_EQ(menu.popups.size(), qsizetype(kMenu128.size()));
    for (size_t p = 0; p < kMenu128.size(); ++p) {
        SCOPED_TRACE(kMenu128[p].text);
        const MenuPopupResource &popup = menu.popups[qsizetype(p)];
        EXPECT_EQ(popup.text, Text(kMenu128[p].text));
        // Only Help is the right-aligned popup.
        EXPECT_EQ(popup.rightAligned, p == kMenu128.size() - 1);
        ASSERT_EQ(popup.items.size(), qsizetype(kMenu128[p].items.size()));
        for (size_t i = 0; i < kMenu128[p].items.size(); ++i) {
            const ItemRow &row = kMenu128[p].items[i];
            const MenuItemResource &item = popup.items[qsizetype(i)];
            SCOPED_TRACE(i);
            EXPECT_EQ(item.id, row.id);
            EXPECT_EQ(item.IsSeparator(), row.id == 0);
            // Separator rows have a null text, so nothing is compared for them.
            if (row.text) {
                EXPECT_EQ(item.text, Text(row.text));
            }
        }
    }
}

TEST(ResourceData, AcceleratorTable128HasAllSixteenEntries)
{
    QList<AcceleratorResource> table;
    ASSERT_TRUE(LoadAcceleratorTable(128, table));
    ASSERT_EQ(table.size(), qsizetype(kAccel128.size()));
    for (size_t i = 0; i < kAccel128.size(); ++i) {
        SCOPED_TRACE(i);
        // The modifiers and the key form one chord, so the expected sequence has a single step.
        const QKeySequence expected(QKeyCombination(kAccel128[i].modifiers, kAccel128[i].key));
        EXPECT_EQ(table[qsizetype(i)].keys, expected) << table[qsizetype(i)].keys.toString().toStdString();
        EXPECT_EQ(table[qsizetype(i)].command, kAccel128[i].command);
    }
}

TEST(ResourceData, Toolbar128ButtonsAndSeparatorsInOrder)
{
    ToolbarResource toolbar;
    ASSERT_TRUE(LoadToolbarResource(128, toolbar));
    EXPECT_EQ(toolbar.buttonWidth, 16);
    EXPECT_EQ(toolbar.buttonHeight, 16);
    // The order is that of the buttons on the bar. The view mode button, 32777, has no menu item,
    // and 32782 has a button text although the string table holds no string for it.
    const std::vector<ItemRow> expected = {
        {32771, "Connect"}, {32772, "Disconnect"}, {32782, "Password"}, {0, nullptr},
        {57634, "Copy"},    {57637, "Paste"},      {32776, "Delete"},   {0, nullptr},
        {32775, "Refresh"}, {0, nullptr},          {32777, "View mode"},
    };
    ASSERT_EQ(toolbar.buttons.size(), qsizetype(expected.size()));
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(toolbar.buttons[qsizetype(i)].id, expected[i].id);
        EXPECT_EQ(toolbar.buttons[qsizetype(i)].IsSeparator(), expected[i].id == 0);
        if (expected[i].text) {
            EXPECT_EQ(toolbar.buttons[qsizetype(i)].text, Text(expected[i].text));
        }
    }
}

TEST(ResourceData, UnknownResourceIdsAreNotFound)
{
    MenuResource menu;
    QList<AcceleratorResource> table;
    ToolbarResource toolbar;
    // A failed load returns false and leaves the output object empty, as the checks below confirm
    // for all three kinds.
    EXPECT_FALSE(LoadMenuResource(129, menu));
    EXPECT_FALSE(LoadAcceleratorTable(129, table));
    EXPECT_FALSE(LoadToolbarResource(147, toolbar));
    EXPECT_TRUE(menu.popups.isEmpty());
    EXPECT_TRUE(table.isEmpty());
    EXPECT_TRUE(toolbar.buttons.isEmpty());
}

TEST(ResourceData, StringTableHasEveryId)
{
    // Command strings hold two parts split by a newline: a long prompt for the status bar and a
    // short name.
    const std::vector<std::pair<int, const char *>> strings = {
        {104, "Windows sockets initialization failed."},
        {128, "Tavix File Browser"},
        {32771, "Connect to Tavix storage\nConnect"},
        {32772, "Disconnect from Tavix storage\nDisconnect"},
        {32775, "Refresh selected folder\nRefresh"},
        {32776, "Delete selected files or folders\nDelete"},
        {32777, "File list view mode\nView mode"},
        {57344, "Tavix File Browser"},
        {57345, "Ready"},
        {57632, "Erase the selection\nErase"},
        {57633, "Erase everything\nErase All"},
        {57634, "Copy the selection and put it on the Clipboard\nCopy"},
        {57635, "Cut the selection and put it on the Clipboard\nCut"},
        {57636, "Find the specified text\nFind"},
        {57637, "Insert Clipboard contents\nPaste"},
        {57640, "Repeat the last action\nRepeat"},
        {57641, "Replace specific text with different text\nReplace"},
        {57642, "Select the entire document\nSelect All"},
        {57643, "Undo the last action\nUndo"},
        {57644, "Redo the previously undone action\nRedo"},
        {57653, "Split the active window into panes\nSplit"},
        {57664, "Display program information, version number and copyright\nAbout"},
        {57665, "Quit the application; prompts to save documents\nExit"},
        {57680, "Switch to the next window pane\nNext Pane"},
        {57681, "Switch back to the previous window pane\nPrevious Pane"},
        {59136, "EXT"},
        {59137, "CAP"},
        {59138, "NUM"},
        {59139, "SCRL"},
        {59140, "OVR"},
        {59141, "REC"},
        {59392, "Show or hide the toolbar\nToggle ToolBar"},
        {59393, "Show or hide the status bar\nToggle StatusBar"},
    };
    for (const auto &[id, text] : strings)
        EXPECT_EQ(ResourceString(id), Text(text)) << id;
    // An id without a string gives an empty text rather than an error, and the status tips of such
    // commands rely on that.
    EXPECT_TRUE(ResourceString(32782).isEmpty());
}

// ---- The main frame built from the data ----

// Stand-in library: any password signs in to "bucket-menus".
AS3_Connection *const &kConnection = kFakeConnection;
// This is a reference, so it reads the same counter as g_fakeDisconnects and not a copy taken at
// start-up.
int &g_disconnects = g_fakeDisconnects;

// Gives each test its own created frame. Commands the frame announces are collected in requested,
// in the order they were sent.
class FrameResourcesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        InstallFakeSignIn("bucket-menus");
        ASSERT_TRUE(frame.Create());
        QObject::connect(&frame, &CMainFrame::CommandRequested, [this](int id) { requested.push_back(id); });
    }
    void TearDown() override
    {
        RemoveFakeSignIn();
        // Some tests register the frame as the main window. It is a member of this fixture, so the
        // pointer must not outlive the test.
        SetMainWindow(nullptr);
    }

    // Collects the menus in the order of the bar; actions that open no menu are skipped, so the
    // result lines up with kMenu128.
    QList<QMenu *> Popups() const
    {
        QList<QMenu *> menus;
        for (QAction *action : frame.menuBar()->actions())
            if (action->menu())
                menus << action->menu();
        return menus;
    }

    // Answers the next modal dialog with `answer`; records its class name.
    void AnswerNextModal(std::function<void(QDialog *)> answer)
    {
        // A modal dialog runs its own event loop inside trigger(), so the test cannot act until it
        // closes. The timer keeps firing in that inner loop and answers from there. As a child of
        // the frame, it is deleted with it if no dialog ever appears.
        auto *timer = new QTimer(&frame);
        timer->setInterval(20);
        QObject::connect(timer, &QTimer::timeout, timer, [this, timer, answer] {
            // The cast gives null when no modal widget is up or when it is not a QDialog; the
            // timer then tries again 20 ms later.
            auto *dlg = qobject_cast<QDialog *>(QApplication::activeModalWidget());
            if (!dlg || !dlg->isVisible())
                return;
            // Stopped before the answer runs, because an answer that processes events could let
            // the timer fire again and answer twice.
            timer->stop();
            // The class name is noted first, since the answer usually closes the dialog.
            modalShown << QString::fromLatin1(dlg->metaObject()->className());
            answer(dlg);
            // The timer is still emitting its own signal here, so its deletion is left to the
            // event loop.
            timer->deleteLater();
        });
        timer->start();
    }

    // Shortcuts are matched against the active window, so key tests must wait until the frame
    // really is active.
    void ShowActive()
    {
        frame.show();
        frame.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&frame));
    }

    CMainFrame frame;
    std::vector<int> requested;
    QStringList modalShown;
};

TEST_F(FrameResourcesTest, MenuBarHasThePopupsOfMenu128WithIdsAndTexts)
{
    const QList<QMenu *> popups = Popups();
    ASSERT_EQ(popups.size(), qsizetype(kMenu128.size()));
    for (size_t p = 0; p < kMenu128.size(); ++p) {
        SCOPED_TRACE(kMenu128[p].text);
        EXPECT_EQ(popups[qsizetype(p)]->title(), Text(kMenu128[p].text));
        const QList<QAction *> actions = popups[qsizetype(p)]->actions();
        ASSERT_EQ(actions.size(), qsizetype(kMenu128[p].items.size()));
        for (size_t i = 0; i < kMenu128[p].items.size(); ++i) {
            const ItemRow &row = kMenu128[p].items[i];
            SCOPED_TRACE(i);
            EXPECT_EQ(actions[qsizetype(i)]->isSeparator(), row.id == 0);
            if (row.id == 0)
                continue;
            // The command id travels in the action's data.
            EXPECT_EQ(actions[qsizetype(i)]->data().toInt(), row.id);
            EXPECT_EQ(actions[qsizetype(i)]->text(), Text(row.text));
            // The lookup by id must return the very action that sits in the menu, so a change of
            // its enabled state shows in both places.
            EXPECT_EQ(frame.CommandAction(row.id), actions[qsizetype(i)]);
        }
    }
}

TEST_F(FrameResourcesTest, StatusTipsAreTheFirstLineOfTheCommandString)
{
    // The expected tip is the part of the string before the newline: "Refresh selected
    // folder\nRefresh" gives the first three words.
    const std::vector<std::pair<int, const char *>> tips = {
        {32771, "Connect to Tavix storage"},
        {32772, "Disconnect from Tavix storage"},
        {57634, "Copy the selection and put it on the Clipboard"},
        {32775, "Refresh selected folder"},
        {59392, "Show or hide the toolbar"},
        {57664, "Display program information, version number and copyright"},
        {57665, "Quit the application; prompts to save documents"},
        // No string with these ids: no prompt.
        {32782, ""},
        {32786, ""},
        {32788, ""},
    };
    for (const auto &[id, tip] : tips) {
        // Checked inside the loop because the next line dereferences the action.
        ASSERT_NE(frame.CommandAction(id), nullptr) << id;
        EXPECT_EQ(frame.CommandAction(id)->statusTip(), Text(tip)) << id;
    }
}

TEST_F(FrameResourcesTest, TitleAndIdleTextComeFromTheStringTable)
{
    EXPECT_EQ(frame.windowTitle(), QStringLiteral("Tavix File Browser"));
    ASSERT_NE(frame.StatusPane0(), nullptr);
    EXPECT_EQ(frame.StatusPane0()->text(), QStringLiteral("Ready"));
}

TEST_F(FrameResourcesTest, OnlyConnectAndTheViewCommandsAreEnabledWhileDisconnected)
{
    for (const PopupRow &popup : kMenu128)
        for (const ItemRow &row : popup.items) {
            // Separators have id 0 and no command to look up.
            if (row.id == 0)
                continue;
            const bool expected =
                std::find(kEnabledDisconnected.begin(), kEnabledDisconnected.end(), row.id) != kEnabledDisconnected.end();
            EXPECT_EQ(frame.CommandAction(row.id)->isEnabled(), expected) << row.id;
            // The state shown by the action and the frame's own answer are checked separately;
            // both have to agree with the list.
            EXPECT_EQ(frame.IsCommandEnabled(row.id), expected) << row.id;
        }
}

TEST_F(FrameResourcesTest, ConnectAndDisconnectFromTheMenuSwapTheirEnabledState)
{
    SetMainWindow(&frame);
    frame.show();
    // The answer is set up before the trigger below, which does not return until the connect
    // dialog has closed. It fills in the two fields and clicks the button found under "id1".
    AnswerNextModal([](QDialog *dlg) {
        dlg->findChild<QLineEdit *>(QStringLiteral("id1002"))->setText(QStringLiteral("me@example.com"));
        dlg->findChild<QLineEdit *>(QStringLiteral("id1001"))->setText(QStringLiteral("secret"));
        dlg->findChild<QPushButton *>(QStringLiteral("id1"))->click();
    });
    frame.CommandAction(32771)->trigger();
    EXPECT_EQ(modalShown, QStringList{QStringLiteral("CConnectDlg")});
    ASSERT_EQ(frame.Connection(), kConnection);
    EXPECT_FALSE(frame.CommandAction(32771)->isEnabled());
    EXPECT_TRUE(frame.CommandAction(32772)->isEnabled());
    EXPECT_TRUE(frame.CommandAction(57664)->isEnabled());
    EXPECT_TRUE(frame.CommandAction(57665)->isEnabled());
    // Change Password needs a connection too; it is not among the commands enabled while
    // disconnected.
    EXPECT_TRUE(frame.CommandAction(32782)->isEnabled());

    frame.CommandAction(32772)->trigger();
    EXPECT_EQ(frame.Connection(), nullptr);
    EXPECT_EQ(g_disconnects, 1);
    EXPECT_TRUE(frame.CommandAction(32771)->isEnabled());
    EXPECT_FALSE(frame.CommandAction(32772)->isEnabled());
    // Both commands are announced as well as carried out, in the order they were triggered.
    EXPECT_EQ(requested, (std::vector<int>{32771, 32772}));
}

TEST_F(FrameResourcesTest, AboutShowsTheAboutBoxAndExitClosesTheWindow)
{
    SetMainWindow(&frame);
    frame.show();
    // Set before the trigger, which blocks until the About box is accepted.
    AnswerNextModal([](QDialog *dlg) { dlg->accept(); });
    frame.CommandAction(57664)->trigger();
    EXPECT_EQ(modalShown, QStringList{QStringLiteral("CAboutDlg")});
    EXPECT_TRUE(frame.isVisible());

    frame.CommandAction(57665)->trigger();
    EXPECT_FALSE(frame.isVisible());
    // Exit is announced too, although it hides the window.
    EXPECT_EQ(requested, (std::vector<int>{57664, 57665}));
}

TEST_F(FrameResourcesTest, EachAcceleratorBelongsToItsCommandAndActsOnlyWhileItIsEnabled)
{
    ShowActive();
    // Disconnected, no pane active: of the table's commands only the raw
    // listing toggle is enabled; Cut, Undo and the pane keys never are.
    for (const AccelRow &row : kAccel128) {
        const QKeySequence keys(QKeyCombination(row.modifiers, row.key));
        SCOPED_TRACE(keys.toString().toStdString());
        // Commands without a menu item, such as 57643, must still have an action, since the action
        // carries the shortcut.
        ASSERT_NE(frame.CommandAction(row.command), nullptr);
        // The check is for containment, because an action can own several keys, such as Ctrl+V and
        // Shift+Insert for 57637.
        EXPECT_TRUE(frame.CommandAction(row.command)->shortcuts().contains(keys));
        // Cleared for each row, so a command sent by an earlier key cannot count for this one.
        requested.clear();
        QTest::keyClick(&frame, row.key, row.modifiers);
        const bool enabled = row.command == 32787;
        EXPECT_EQ(frame.IsCommandEnabled(row.command), enabled);
        // An enabled command must be sent once and a disabled one not at all, so the whole list is
        // compared, not just its last entry.
        EXPECT_EQ(requested, enabled ? std::vector<int>{row.command} : std::vector<int>{});
    }
}

TEST_F(FrameResourcesTest, KeysOutsideTheTableSendNothing)
{
    ShowActive();
    // Two rows are near misses: Ctrl+Alt+H lacks the Shift of the chord for 32787, which is
    // enabled at this point, and Insert lacks the modifiers of Copy and Paste. The command field
    // is not read here.
    const std::vector<AccelRow> others = {
        {Qt::Key_F7, Qt::NoModifier, 0},
        {Qt::Key_H, Qt::ControlModifier | Qt::AltModifier, 0},
        {Qt::Key_Insert, Qt::NoModifier, 0},
    };
    for (const AccelRow &row : others)
        QTest::keyClick(&frame, row.key, row.modifiers);
    EXPECT_TRUE(requested.empty());
}

TEST_F(FrameResourcesTest, AcceleratorsAreInactiveWhileAModalDialogIsUp)
{
    SetMainWindow(&frame);
    ShowActive();
    AnswerNextModal([](QDialog *dlg) {
        // This chord belongs to the one accelerator command that is enabled while disconnected, so
        // if it stays silent the reason is the dialog and not a disabled command.
        QTest::keyClick(dlg, Qt::Key_H, Qt::ControlModifier | Qt::AltModifier | Qt::ShiftModifier);
        dlg->reject();
    });
    frame.CommandAction(57664)->trigger();
    EXPECT_EQ(modalShown, QStringList{QStringLiteral("CAboutDlg")});
    // The entry present is the About command that opened the dialog; 32787 must not follow it.
    EXPECT_EQ(requested, std::vector<int>{57664});
}

} // namespace
