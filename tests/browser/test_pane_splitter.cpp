// The pane splitter: layout rules, hit test and dragging with simulated
// mouse events.
#include "PaneSplitter.h"

#include <QApplication>
#include <QMouseEvent>

#include <gtest/gtest.h>

namespace {

// Exercises a two-pane splitter through its public calls and through mouse events sent straight to
// it. A new fixture gives each test an 800 by 400 splitter with pane 0 at 300 pixels, a divider of
// 3 and pane 1 at the remaining 497. Press, Move and Release build on Send, and Drag runs the
// three in that order. The tests then compare pane sizes, the geometry of the child widgets and
// the tracking state, with 30 pixels as the minimum of a pane.
class PaneSplitterTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        top.resize(800, 400);
        splitter = new CPaneSplitter(&top, true);
        splitter->setGeometry(0, 0, 800, 400);
        tree = new QWidget;
        list = new QWidget;
        splitter->SetPane(0, tree);
        splitter->SetPane(1, list);
        splitter->SetPaneSize(0, 300);
        top.show();
        splitter->RecalcLayout();
    }

    // The position is in the splitter's own coordinates, with y fixed at 50. sendEvent delivers
    // the event before it returns, so a test can check the result on the next line.
    void Send(QEvent::Type type, int x, Qt::MouseButton button, Qt::MouseButtons buttons)
    {
        const QPointF local(x, 50);
        QMouseEvent ev(type, local, splitter->mapToGlobal(local), button, buttons, Qt::NoModifier);
        QApplication::sendEvent(splitter, &ev);
    }
    void Press(int x) { Send(QEvent::MouseButtonPress, x, Qt::LeftButton, Qt::LeftButton); }
    // No button causes a move, so the held left button appears in the button state alone.
    void Move(int x) { Send(QEvent::MouseMove, x, Qt::NoButton, Qt::LeftButton); }
    // The button state describes the moment after the event, so the left button is already missing
    // from it.
    void Release(int x) { Send(QEvent::MouseButtonRelease, x, Qt::LeftButton, Qt::NoButton); }
    void Drag(int from, int to)
    {
        Press(from);
        Move(to);
        Release(to);
    }
    // The splitter sits in no layout, so resizing its parent does not resize it; both need the new
    // width.
    void ResizeTo(int w)
    {
        top.resize(w, 400);
        splitter->resize(w, 400);
    }

    QWidget top;
    CPaneSplitter *splitter = nullptr;
    QWidget *tree = nullptr;
    QWidget *list = nullptr;
};

TEST_F(PaneSplitterTest, StartLayoutTreeThreeHundredDividerThreePixels)
{
    EXPECT_EQ(splitter->DividerWidth(), 3);
    EXPECT_EQ(tree->geometry(), QRect(0, 0, 300, 400));
    EXPECT_EQ(list->geometry(), QRect(303, 0, 800 - 303, 400));
    EXPECT_EQ(splitter->PaneSize(1), 497);
}

TEST_F(PaneSplitterTest, HitTestCoversExactlyTheDivider)
{
    // The divider covers x = 300 to 302, so 299 and 303 are the nearest misses on either side.
    const struct { int x; bool hit; } cases[] = {
        {299, false}, {300, true}, {301, true}, {302, true}, {303, false}, {0, false}, {799, false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.x);
        EXPECT_EQ(splitter->HitTest(c.x, 10) == CPaneSplitter::HitDivider, c.hit);
    }
}

TEST_F(PaneSplitterTest, DragMovesTheDividerByTheMouseDistance)
{
    Press(301);  // grabbed one pixel inside the divider
    ASSERT_TRUE(splitter->IsTracking());
    // The tracker is 4 pixels wide, one more than the divider itself.
    EXPECT_EQ(splitter->TrackerRect(), QRect(300, 0, 4, 400));
    Move(401);
    // The grab offset is kept: pressed at 301 on a divider starting at 300, the mouse at 401 puts
    // the divider at 401 - 1 = 400.
    EXPECT_EQ(splitter->TrackPosition(), 400);
    EXPECT_EQ(splitter->TrackerRect(), QRect(400, 0, 4, 400));
    // Sizes change only when the button is released.
    EXPECT_EQ(splitter->PaneSize(0), 300);
    Release(401);
    EXPECT_FALSE(splitter->IsTracking());
    EXPECT_EQ(splitter->PaneSize(0), 400);
    EXPECT_EQ(tree->geometry(), QRect(0, 0, 400, 400));
    EXPECT_EQ(list->geometry(), QRect(403, 0, 397, 400));
}

TEST_F(PaneSplitterTest, DragLimitsLeaveEachPaneAtItsMinimum)
{
    const struct { int to; int pane0; int pane1; } cases[] = {
        {-500, 30, 800 - 30 - 3},
        {5000, 800 - 30 - 3, 30},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.to);
        // The first case leaves the divider at 30, so it must go back to 300 for the press in Drag
        // to hit it.
        splitter->SetPaneSize(0, 300);
        splitter->RecalcLayout();
        Drag(300, c.to);
        EXPECT_EQ(splitter->PaneSize(0), c.pane0);
        EXPECT_EQ(splitter->PaneSize(1), c.pane1);
        // QRect::right() is x + width - 1, so a list that reaches the edge of 800 pixels gives
        // 799.
        EXPECT_EQ(list->geometry().right(), 799);
        EXPECT_EQ(list->width(), c.pane1);
    }
}

TEST_F(PaneSplitterTest, PressOutsideTheDividerStartsNoDrag)
{
    Press(250);
    EXPECT_FALSE(splitter->IsTracking());
    Release(250);
    EXPECT_EQ(splitter->PaneSize(0), 300);
}

TEST_F(PaneSplitterTest, NarrowingShrinksTreeWideningGivesItBack)
{
    // Pane 1 falls to its minimum first and pane 0 gives up the rest: 320 - 30 - 3 = 287, which
    // puts the list at x = 290.
    ResizeTo(320);  // 300 + 3 + 30 does not fit
    EXPECT_EQ(splitter->PaneSize(1), 30);
    EXPECT_EQ(splitter->PaneSize(0), 320 - 30 - 3);
    EXPECT_EQ(list->geometry(), QRect(290, 0, 30, 400));
    ResizeTo(310);
    EXPECT_EQ(splitter->PaneSize(0), 310 - 33);
    // The width pane 0 had before it was squeezed is remembered across several resizes, not
    // replaced by 287 or 277.
    EXPECT_EQ(splitter->SavedSize(), 300);
    ResizeTo(333);  // 300 + 3 + 30 == 333 is not yet enough room
    EXPECT_EQ(splitter->PaneSize(0), 300);
    EXPECT_EQ(splitter->PaneSize(1), 30);
    ResizeTo(700);
    EXPECT_EQ(splitter->PaneSize(0), 300);
    EXPECT_EQ(splitter->PaneSize(1), 397);
    // At 700 the list gets 700 - 303 = 397, more than its minimum, so the remembered width is
    // dropped; -1 means none is held.
    EXPECT_EQ(splitter->SavedSize(), -1);
}

TEST_F(PaneSplitterTest, TooSmallForBothMinimumsLeavesPanesAlone)
{
    const QRect before = list->geometry();
    ResizeTo(60);  // 30 + 3 + 30 > 60
    // The layout is left as it was, so the list keeps its 497 pixels although the splitter is now
    // 60 wide.
    EXPECT_EQ(list->geometry(), before);
    EXPECT_EQ(splitter->PaneSize(0), 300);
}

TEST_F(PaneSplitterTest, HiddenTreeListFillsNoHitNoDragShownAgainSameWidth)
{
    splitter->SetPaneVisible(0, false);
    splitter->RecalcLayout();
    EXPECT_FALSE(tree->isVisible());
    // The list takes the divider's 3 pixels as well as the tree's 300.
    EXPECT_EQ(list->geometry(), QRect(0, 0, 800, 400));
    EXPECT_EQ(splitter->HitTest(301, 10), CPaneSplitter::HitNone);
    Press(301);
    EXPECT_FALSE(splitter->IsTracking());
    Release(301);

    splitter->SetPaneVisible(0, true);
    splitter->RecalcLayout();
    EXPECT_TRUE(tree->isVisible());
    EXPECT_EQ(tree->geometry(), QRect(0, 0, 300, 400));
    EXPECT_EQ(list->geometry(), QRect(303, 0, 497, 400));
}

TEST_F(PaneSplitterTest, LostCaptureCancelsTheDragWithoutChange)
{
    const QEvent::Type losses[] = {QEvent::WindowDeactivate, QEvent::Hide};
    for (QEvent::Type type : losses) {
        SCOPED_TRACE(type);
        splitter->show();
        Press(300);
        Move(500);
        ASSERT_TRUE(splitter->IsTracking());
        QEvent lost(type);
        QApplication::sendEvent(splitter, &lost);
        EXPECT_FALSE(splitter->IsTracking());
        // This release arrives after the drag was cancelled and must not apply the 500 reached by
        // the move.
        Release(500);
        EXPECT_EQ(splitter->PaneSize(0), 300);
        EXPECT_EQ(tree->width(), 300);
    }
}

TEST_F(PaneSplitterTest, StackedSplitterUsesTheVerticalAxis)
{
    QWidget host;
    host.resize(200, 500);
    auto *stacked = new CPaneSplitter(&host, false);
    stacked->setGeometry(0, 0, 200, 500);
    QWidget *a = new QWidget, *b = new QWidget;
    stacked->SetPane(0, a);
    stacked->SetPane(1, b);
    stacked->SetPaneSize(0, 120);
    host.show();
    stacked->RecalcLayout();
    EXPECT_EQ(a->geometry(), QRect(0, 0, 200, 120));
    // Pane b starts below the divider at 120 + 3 = 123 and gets 500 - 123 = 377 pixels of height.
    EXPECT_EQ(b->geometry(), QRect(0, 123, 200, 377));
    EXPECT_EQ(stacked->HitTest(5, 121), CPaneSplitter::HitDivider);
    // With the coordinates swapped, y = 5 lies inside pane 0, so a test along the wrong axis would
    // show here.
    EXPECT_EQ(stacked->HitTest(121, 5), CPaneSplitter::HitNone);
}

TEST_F(PaneSplitterTest, PaneSizeNeverBelowMinimum)
{
    splitter->SetPaneSize(0, 5);
    EXPECT_EQ(splitter->PaneSize(0), 30);
}

} // namespace
