// The progress dialog: built from its template, counter text, Cancel rules
// and the main window disabled while it is shown.
#include "DialogTemplate.h"
#include "MainWindow.h"
#include "ProgressDlg.h"

#include <QApplication>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

namespace {

// Tests a progress dialog that is built from a numbered template and reports on a job of one or
// more items. The fixture registers a visible main window, which showing a dialog disables and
// closing or destroying that dialog enables again. Show also resets the counters, the cancel
// request and the path texts, so the tests set totals, indexes and paths after it. Progress then
// flows from the total, the current index and the item's percent or bytes into the counter text
// and the bar.
struct ProgressTemplateCase {
    int id;
    const char *caption;
    const char *baseText;
    // Whether the template has a control 2, the Cancel button.
    bool hasCancel;
    // Whether the template has a control 1020, the progress bar.
    bool hasBar;
};

// The rows cover three shapes: 132 and 133 have Cancel and a bar, 134 and 143 have Cancel without
// a bar, and the others have neither.
const ProgressTemplateCase kTemplates[] = {
    {132, "Upload", "Uploading file...", true, true},
    {133, "Download", "Downloading file...", true, true},
    {134, "Delete", "Deleting file...", true, false},
    {135, "Refresh", "Refreshing folder content...", false, false},
    {137, "User List", "Retrieving user list...", false, false},
    {138, "Connect", "Connecting to the server...", false, false},
    {140, "Listing", "Enumerating folder items...", false, false},
    {141, "Authentication", "Authentication in progress...", false, false},
    {143, "Create Folder", "Creating folder...", true, false},
};

class ProgressDlgTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        mainWindow.setWindowTitle(QStringLiteral("main"));
        mainWindow.resize(400, 300);
        mainWindow.show();
        SetMainWindow(&mainWindow);
    }
    // The registered window is a member of the fixture and dies with it, so the pointer is cleared
    // first.
    void TearDown() override { SetMainWindow(nullptr); }
    QWidget mainWindow;
};

TEST_F(ProgressDlgTest, EachTemplateGivesCaptionBaseTextAndControls)
{
    for (const ProgressTemplateCase &c : kTemplates) {
        SCOPED_TRACE(c.id);
        CProgressDlg dlg(c.id);
        ASSERT_TRUE(dlg.Show());
        EXPECT_EQ(dlg.windowTitle(), QString::fromUtf8(c.caption));
        EXPECT_EQ(dlg.ControlText(1005), QString::fromUtf8(c.baseText));
        // DialogControl gives null for an id the template does not contain, which is how a missing
        // control is recognised here.
        EXPECT_EQ(DialogControl(&dlg, 2) != nullptr, c.hasCancel);
        EXPECT_EQ(DialogControl(&dlg, 1020) != nullptr, c.hasBar);
        dlg.Close();
    }
}

TEST_F(ProgressDlgTest, ShowClearsPlaceholdersOfRemoteAndLocalTexts)
{
    CProgressDlg dlg(133);
    // The template's statics carry placeholder texts until the dialog is shown.
    EXPECT_FALSE(dlg.ControlText(1007).isEmpty());
    EXPECT_FALSE(dlg.ControlText(1008).isEmpty());
    ASSERT_TRUE(dlg.Show());
    EXPECT_TRUE(dlg.ControlText(1007).isEmpty());
    EXPECT_TRUE(dlg.ControlText(1008).isEmpty());
    // The paths have to be set after Show, which empties both texts.
    dlg.SetRemoteText(QStringLiteral("/docs/a.txt"));
    dlg.SetLocalText(QStringLiteral("/tmp/a.txt"));
    EXPECT_EQ(dlg.ControlText(1007), QStringLiteral("/docs/a.txt"));
    EXPECT_EQ(dlg.ControlText(1008), QStringLiteral("/tmp/a.txt"));
}

TEST_F(ProgressDlgTest, DownloadTemplateShowsRemoteAboveLocalUploadTheOtherWay)
{
    CProgressDlg download(133), upload(132);
    // The controls have their positions as soon as the dialog is constructed, so neither dialog is
    // shown. A smaller y is higher up.
    EXPECT_LT(DialogControl(&download, 1007)->y(), DialogControl(&download, 1008)->y());
    EXPECT_GT(DialogControl(&upload, 1007)->y(), DialogControl(&upload, 1008)->y());
}

TEST_F(ProgressDlgTest, CounterShowsBaseTextIndexAndTotal)
{
    CProgressDlg dlg(133);
    ASSERT_TRUE(dlg.Show());
    dlg.SetTotal(3);
    for (unsigned i = 1; i <= 3; ++i) {
        dlg.SetCurrentIndex(i);
        EXPECT_EQ(dlg.GetCurrentIndex(), i);
        // The text is built from the base text at each step, so the second item reads "Downloading
        // file... (2/3)" with a single counter.
        EXPECT_EQ(dlg.ControlText(1005), QStringLiteral("Downloading file... (%1/3)").arg(i));
    }
    EXPECT_TRUE(DialogControl(&dlg, 2)->isEnabled());
}

TEST_F(ProgressDlgTest, TotalNeverSetShowsZeroAndKeepsCancel)
{
    CProgressDlg dlg(134);
    ASSERT_TRUE(dlg.Show());
    dlg.SetCurrentIndex(1);
    // Without SetTotal the total stays 0 and is printed as it is.
    EXPECT_EQ(dlg.ControlText(1005), QStringLiteral("Deleting file... (1/0)"));
    EXPECT_TRUE(DialogControl(&dlg, 2)->isEnabled());
}

TEST_F(ProgressDlgTest, CancelStaysEnabledWhateverTheTotal)
{
    for (unsigned total : {0u, 1u, 2u, 7u}) {
        SCOPED_TRACE(total);
        CProgressDlg dlg(133);
        ASSERT_TRUE(dlg.Show());
        dlg.SetTotal(total);
        EXPECT_EQ(dlg.GetTotal(), total);
        EXPECT_TRUE(DialogControl(&dlg, 2)->isEnabled());
    }
}

TEST_F(ProgressDlgTest, ShowResetsCounters)
{
    CProgressDlg dlg(133);
    ASSERT_TRUE(dlg.Show());
    dlg.SetTotal(5);
    dlg.SetCurrentIndex(4);
    dlg.Close();
    // The same object can be shown again after Close, and the second run must not start from the 4
    // of 5 left by the first.
    ASSERT_TRUE(dlg.Show());
    EXPECT_EQ(dlg.GetTotal(), 0u);
    EXPECT_EQ(dlg.GetCurrentIndex(), 0u);
    EXPECT_FALSE(dlg.IsCancelRequested());
}

TEST_F(ProgressDlgTest, CancelAndEscapeOnlyMarkTheRequest)
{
    CProgressDlg dlg(133);
    ASSERT_TRUE(dlg.Show());
    EXPECT_FALSE(dlg.IsCancelRequested());
    static_cast<QPushButton *>(DialogControl(&dlg, 2))->click();
    EXPECT_TRUE(dlg.IsCancelRequested());
    // A cancel request is a flag that the running job has to look at; the dialog stays up until
    // Close is called.
    EXPECT_TRUE(dlg.isVisible());

    CProgressDlg other(134);
    ASSERT_TRUE(other.Show());
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    // A plain QDialog would reject and hide on Escape, so this checks that the key is turned into
    // a request instead.
    QApplication::sendEvent(&other, &escape);
    EXPECT_TRUE(other.IsCancelRequested());
    EXPECT_TRUE(other.isVisible());
    other.close();  // the close box acts as Cancel as well
    EXPECT_TRUE(other.isVisible());
}

TEST_F(ProgressDlgTest, MainWindowDisabledWhileShownEnabledAfterClose)
{
    CProgressDlg dlg(141);
    EXPECT_TRUE(mainWindow.isEnabled());
    ASSERT_TRUE(dlg.Show());
    EXPECT_FALSE(mainWindow.isEnabled());
    EXPECT_TRUE(dlg.isVisible());
    EXPECT_TRUE(dlg.isEnabled());
    dlg.Close();
    EXPECT_TRUE(mainWindow.isEnabled());
    EXPECT_FALSE(dlg.isVisible());
}

// A dialog shown while another is up (a deletion inside a move's refresh)
// leaves the main window disabled when it closes: the window takes no
// command until the outer dialog closes too.
TEST_F(ProgressDlgTest, InnerDialogLeavesTheWindowDisabledForTheOuterOne)
{
    CProgressDlg outer(140), inner(133);
    ASSERT_TRUE(outer.Show());
    // Showing the same dialog twice must count once, because a single Close further down has to
    // enable the window.
    ASSERT_TRUE(outer.Show());   // shown again by its own run
    ASSERT_TRUE(inner.Show());
    inner.Close();
    // The inner dialog is gone, but the outer one still holds the window disabled.
    EXPECT_FALSE(mainWindow.isEnabled());
    outer.Close();
    EXPECT_TRUE(mainWindow.isEnabled());
}

TEST_F(ProgressDlgTest, DestructionEnablesTheMainWindow)
{
    {
        // The dialog leaves its scope without Close, so its destructor has to enable the window.
        CProgressDlg dlg(138);
        ASSERT_TRUE(dlg.Show());
        EXPECT_FALSE(mainWindow.isEnabled());
    }
    EXPECT_TRUE(mainWindow.isEnabled());
}

TEST_F(ProgressDlgTest, ConstructedButNeverShownLeavesMainWindowAlone)
{
    {
        CProgressDlg dlg(133);
        dlg.SetTotal(1);
    }
    EXPECT_TRUE(mainWindow.isEnabled());
}

TEST_F(ProgressDlgTest, UnknownTemplateFailsAndLeavesMainWindowEnabled)
{
    CProgressDlg dlg(999);
    // An id without a template makes Show return false, and it must fail before the main window is
    // disabled.
    EXPECT_FALSE(dlg.Show());
    EXPECT_TRUE(mainWindow.isEnabled());
}

TEST_F(ProgressDlgTest, PercentMovesTheBar)
{
    CProgressDlg dlg(132);
    ASSERT_TRUE(dlg.Show());
    // The controls carry "id" plus their number as object name, so findChild can fetch the bar
    // with its real type.
    auto *bar = dlg.findChild<QProgressBar *>(QStringLiteral("id1020"));
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(bar->minimum(), 0);
    EXPECT_EQ(bar->maximum(), 100);
    dlg.SetPercent(42);
    EXPECT_EQ(bar->value(), 42);
    CProgressDlg noBar(138);
    ASSERT_TRUE(noBar.Show());
    noBar.SetPercent(50);  // ignored without a bar
}

// A job of several items moves one bar over the whole job: the items done
// count whole, the current one with its own part.
TEST_F(ProgressDlgTest, TheBarOfAJobShowsTheJobsProgress)
{
    CProgressDlg dlg(133);
    ASSERT_TRUE(dlg.Show());
    auto *bar = dlg.findChild<QProgressBar *>(QStringLiteral("id1020"));
    ASSERT_NE(bar, nullptr);
    // The expected value is ((index - 1) * 100 + itemPercent) / total, rounded down: item 3 of 4
    // at 50 gives 250 / 4 = 62. A total of 0 shows the item's percent alone. An index beyond the
    // total counts as the last item, so 5 of 2 at 10 gives 110 / 2 = 55.
    const struct {
        unsigned total, index;
        int itemPercent, bar;
    } cases[] = {
        {0, 0, 42, 42}, {1, 1, 42, 42}, {4, 1, 0, 0},  {4, 1, 100, 25},
        {4, 3, 50, 62}, {4, 4, 100, 100}, {3, 2, 0, 33}, {2, 5, 10, 55},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.index) + "/" + std::to_string(c.total));
        dlg.SetTotal(c.total);
        dlg.SetCurrentIndex(c.index);
        dlg.SetPercent(c.itemPercent);
        EXPECT_EQ(bar->value(), c.bar);
    }
}

// A job whose bytes are known moves the bar by the bytes done of them: the
// items before count with their sizes, the current one with its bytes.
TEST_F(ProgressDlgTest, TheBarOfAJobOfKnownBytesShowsTheBytesDone)
{
    CProgressDlg dlg(132);
    ASSERT_TRUE(dlg.Show());
    auto *bar = dlg.findChild<QProgressBar *>(QStringLiteral("id1020"));
    ASSERT_NE(bar, nullptr);
    dlg.SetTotal(3);
    dlg.SetTotalBytes(1000);
    // The bar is the bytes done over the 1000 of the job. In the third step item 1 counts with its
    // 100 and item 2 with 450, so 550 / 1000 gives 55; going by item count, (100 + 56) / 3 would
    // give 52.
    const struct {
        unsigned index;
        quint64 done, size;
        int bar;
    } steps[] = {
        {1, 0, 100, 0}, {1, 100, 100, 10}, {2, 450, 800, 55}, {2, 800, 800, 90}, {3, 50, 100, 95},
        {3, 100, 100, 100},
    };
    for (const auto &step : steps) {
        SCOPED_TRACE(std::to_string(step.index) + " " + std::to_string(step.done));
        // The index is set once per item, when it changes, and not again for further progress
        // within the same item.
        if (step.index != dlg.GetCurrentIndex())
            dlg.SetCurrentIndex(step.index);
        dlg.SetPercent(int(step.done * 100 / step.size));
        // The bytes come after the percent, and the bar is checked once both are in.
        dlg.SetItemBytes(step.done, step.size);
        EXPECT_EQ(bar->value(), step.bar);
    }
    EXPECT_EQ(dlg.ControlText(1005), QStringLiteral("Uploading file... (3/3)"));
}

// The focus goes back to the control that had it when the window was
// disabled.
TEST_F(ProgressDlgTest, TheFocusComesBackWhereItWas)
{
    // With two fields, focus that merely fell to the first one would not pass. Both are destroyed
    // before their parent, the fixture's window, so it does not delete them.
    QLineEdit first(&mainWindow), second(&mainWindow);
    first.show();
    second.show();
    mainWindow.activateWindow();
    // hasFocus is true only in the active window, so activation has to be complete before the
    // focus is set and checked.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&mainWindow));
    second.setFocus();
    ASSERT_TRUE(second.hasFocus());
    {
        CProgressDlg dlg(133);
        ASSERT_TRUE(dlg.Show());
        dlg.Close();
    }
    // The window system need not activate the main window by itself after the dialog closes, so
    // the test asks for it and waits.
    mainWindow.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&mainWindow));
    EXPECT_TRUE(second.hasFocus());
}

TEST_F(ProgressDlgTest, ControlsSitAtTheirTemplatePositions)
{
    CProgressDlg dlg(133);
    const DialogTemplate *tmpl = FindDialogTemplate(133);
    ASSERT_NE(tmpl, nullptr);
    // The metrics come from the dialog's own font, since its template units scale with that font.
    const QFontMetrics fm(dlg.font());
    const int cx = fm.averageCharWidth(), cy = fm.height();
    // Cancel at 68, 92, 50 x 14 dialog units.
    EXPECT_EQ(DialogControl(&dlg, 2)->geometry(), QRect(68 * cx / 4, 92 * cy / 8, 50 * cx / 4, 14 * cy / 8));
    EXPECT_EQ(dlg.size(), QSize(187 * cx / 4, 114 * cy / 8));
    EXPECT_EQ(dlg.font().pointSize(), 8);
}

} // namespace
