/*
 * Splits a widget between two panes along one axis and lets the user drag the strip between them.
 * The setters do not move the pane windows; that happens at the next RecalcLayout(), which works
 * out the sizes and applies them if they fit. A drag moves only an inverted rectangle on the
 * overlay and changes the pane sizes on release, while losing the mouse drops it. m_tracking tells
 * the mouse and event handlers whether a drag is under way, so it is set and cleared together with
 * the mouse grab.
 */
#include "PaneSplitter.h"

#include <QMouseEvent>
#include <QPainter>

// The inverted tracker is drawn on a transparent child that lies above the
// panes: each rectangle in the list is XOR-ed onto what lies below, so
// inverting the same rectangle twice gives the old picture back.
class CPaneSplitter::TrackerOverlay : public QWidget {
public:
    explicit TrackerOverlay(QWidget *parent) : QWidget(parent)
    {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
        hide();
    }
    // A toggle: a rectangle already in the list is removed, otherwise it is added, so a second
    // call with an equal rectangle erases the first. The overlay hides itself once the list is
    // empty.
    void Invert(const QRect &rect)
    {
        const int i = m_rects.indexOf(rect);
        if (i >= 0)
            m_rects.removeAt(i);
        else
            m_rects.push_back(rect);
        if (m_rects.isEmpty()) {
            hide();
        } else {
            setGeometry(parentWidget()->rect());
            raise();
            show();
        }
        update();
    }
    QVector<QRect> m_rects;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setCompositionMode(QPainter::RasterOp_SourceXorDestination);
        for (const QRect &r : m_rects)
            painter.fillRect(r, QBrush(Qt::white, Qt::Dense4Pattern));
    }
};

CPaneSplitter::CPaneSplitter(QWidget *parent, bool horizontal)
    : QWidget(parent), m_horizontal(horizontal),
      m_resizeCursor(horizontal ? Qt::SizeHorCursor : Qt::SizeVerCursor)
{
    setObjectName(QStringLiteral("id%1").arg(kChildId));
    setMouseTracking(true);
    m_overlay = new TrackerOverlay(this);
}

CPaneSplitter::~CPaneSplitter() = default;

void CPaneSplitter::SetPane(int index, QWidget *window)
{
    m_panes[index].window = window;
    if (window && window->parentWidget() != this)
        window->setParent(this);
    // A newly parented child goes on top of its siblings, so the overlay must be raised again to
    // stay above it.
    m_overlay->raise();
}

void CPaneSplitter::SetPaneSize(int index, int size)
{
    m_panes[index].size = qMax(size, m_panes[index].minSize);
    m_savedSize = -1;
}

void CPaneSplitter::SetPaneVisible(int index, bool visible)
{
    if (index == 1 && !visible && m_panes[1].visible)
        m_savedSize = m_panes[0].size;
    m_panes[index].visible = visible;
}

CPaneSplitter::HitRegion CPaneSplitter::HitTest(int x, int y) const
{
    if (!m_panes[0].visible || !m_panes[1].visible)
        return HitNone;
    const int along = m_horizontal ? x : y;
    const int start = m_panes[0].size;
    return (along >= start && along < start + DividerWidth()) ? HitDivider : HitNone;
}

void CPaneSplitter::RecalcLayout()
{
    if (CalcPaneSizes())
        ApplyPaneLayout();
    update();
}

// Pane 0 gives way only when pane 1 is down to its minimum, and gets its old size back when there
// is room. With a divider of 3, minimums of 30 and pane 0 at 300, an extent of 200 saves 300 and
// gives 167 and 30; growing to 400 then restores 300, leaves 97 for pane 1 and clears the saved
// size. Returns false, with the sizes untouched, when the minimums do not fit.
bool CPaneSplitter::CalcPaneSizes()
{
    const int total = AxisExtent();
    const int divider = DividerWidth();
    Pane &p0 = m_panes[0];
    Pane &p1 = m_panes[1];
    int need = divider;
    if (p0.visible)
        need += p0.minSize;
    if (p1.visible)
        need += p1.minSize;
    if (need > total)
        return false;
    if (!p0.visible) {
        p1.size = total;
        return true;
    }
    if (!p1.visible) {
        p0.size = total;
        return true;
    }
    // After a drag that widened pane 1 this test fails, and the branch below drops the remembered
    // size.
    if (m_savedSize >= 0 && p1.size <= p1.minSize) {
        if (m_savedSize + divider + p1.minSize < total) {
            p0.size = m_savedSize;
            p1.size = total - p0.size - divider;
            m_savedSize = -1;
        } else {
            p0.size = total - p1.minSize - divider;
            p1.size = p1.minSize;
        }
        return true;
    }
    if (p0.size + divider + p1.minSize <= total) {
        m_savedSize = -1;
        p1.size = total - p0.size - divider;
    } else {
        m_savedSize = p0.size;
        p0.size = total - p1.minSize - divider;
        p1.size = p1.minSize;
    }
    return true;
}

void CPaneSplitter::ApplyPaneLayout()
{
    int position = 0;
    for (Pane &pane : m_panes) {
        if (!pane.visible) {
            if (pane.window)
                pane.window->hide();
            continue;
        }
        if (pane.window) {
            if (m_horizontal)
                pane.window->setGeometry(position, 0, pane.size, height());
            else
                pane.window->setGeometry(0, position, width(), pane.size);
            pane.window->update();
            pane.window->show();
        }
        position += pane.size + DividerWidth();
    }
}

// m_trackMax bounds the divider's far edge, not its start: panes of 300 and 197 with a divider of
// 3 and a minimum of 30 give 470, so TrackTo() stops the start at 467, which leaves pane 1 exactly
// 30. m_grabOffset keeps the divider from jumping to the pointer.
void CPaneSplitter::StartTracking(int pos)
{
    const int divider = DividerWidth();
    const int start = m_panes[0].size;
    m_trackerRect = m_horizontal ? QRect(start, 0, divider + 1, height())
                                 : QRect(0, start, width(), divider + 1);
    m_trackPos = start;
    m_trackMin = m_panes[0].minSize;
    m_trackMax = m_panes[0].size + m_panes[1].size - m_panes[1].minSize + divider;
    m_grabOffset = pos - start;
    InvertTracker(m_trackerRect);
    grabMouse();
    SetResizeCursor();
    m_tracking = true;
}

void CPaneSplitter::TrackTo(int distance)
{
    if (distance == 0)
        return;
    int pos = m_trackPos + distance;
    if (pos < m_trackMin)
        pos = m_trackMin;
    if (pos + DividerWidth() > m_trackMax)
        pos = m_trackMax - DividerWidth();
    if (pos == m_trackPos)
        return;
    // The overlay finds the old rectangle by equality, so it must be inverted before m_trackerRect
    // moves.
    InvertTracker(m_trackerRect);
    if (m_horizontal)
        m_trackerRect.translate(pos - m_trackPos, 0);
    else
        m_trackerRect.translate(0, pos - m_trackPos);
    InvertTracker(m_trackerRect);
    m_trackPos = pos;
}

void CPaneSplitter::StopTracking()
{
    InvertTracker(m_trackerRect);
    // Cleared before releaseMouse(), so an ungrab event that reaches event() now cannot cancel a
    // drag that is ending.
    m_tracking = false;
    releaseMouse();
    unsetCursor();
    const int moved = m_trackPos - m_panes[0].size;
    m_panes[0].size += moved;
    m_panes[1].size -= moved;
    RecalcLayout();
}

// TrackTo() changes no pane size, so removing the tracker is enough and no new layout is needed.
void CPaneSplitter::CancelTracking()
{
    InvertTracker(m_trackerRect);
    m_tracking = false;
    releaseMouse();
    unsetCursor();
}

void CPaneSplitter::InvertTracker(const QRect &rect)
{
    m_overlay->Invert(rect);
}

void CPaneSplitter::SetResizeCursor()
{
    setCursor(m_resizeCursor);
}

void CPaneSplitter::paintEvent(QPaintEvent *)
{
    const bool v0 = m_panes[0].visible;
    const bool v1 = m_panes[1].visible;
    if (v0 != v1)
        return;
    QPainter painter(this);
    const QColor face = palette().color(QPalette::Button);
    if (!v0) {
        painter.fillRect(rect(), face);
        return;
    }
    const int start = m_panes[0].size;
    const QRect strip = m_horizontal ? QRect(start, 0, DividerWidth(), height())
                                     : QRect(0, start, width(), DividerWidth());
    painter.fillRect(strip, face);
}

void CPaneSplitter::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    if (m_overlay->isVisible())
        m_overlay->setGeometry(rect());
    RecalcLayout();
}

void CPaneSplitter::mousePressEvent(QMouseEvent *event)
{
    const QPoint p = event->position().toPoint();
    if (event->button() == Qt::LeftButton && !m_tracking && HitTest(p.x(), p.y()) == HitDivider) {
        StartTracking(Along(p));
        return;
    }
    QWidget::mousePressEvent(event);
}

void CPaneSplitter::mouseMoveEvent(QMouseEvent *event)
{
    const QPoint p = event->position().toPoint();
    if (m_tracking) {
        // m_trackPos moves with each step, so the distance is counted from the last position:
        // grabbed at 301 with the divider at 300, a move to 351 gives 50.
        TrackTo(Along(p) - m_grabOffset - m_trackPos);
        return;
    }
    if (HitTest(p.x(), p.y()) == HitDivider)
        SetResizeCursor();
    else
        unsetCursor();
    QWidget::mouseMoveEvent(event);
}

void CPaneSplitter::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton && m_tracking) {
        StopTracking();
        return;
    }
    QWidget::mouseReleaseEvent(event);
}

bool CPaneSplitter::event(QEvent *event)
{
    // The drag ends without a change when the mouse capture is lost: the
    // window is deactivated (Alt+Tab), hidden, or a popup takes the mouse.
    if (m_tracking) {
        switch (event->type()) {
        case QEvent::WindowDeactivate:
        case QEvent::Hide:
        case QEvent::UngrabMouse:
            CancelTracking();
            break;
        case QEvent::ActivationChange:
            // This event also comes when the window becomes active, which must not end the drag.
            if (!isActiveWindow())
                CancelTracking();
            break;
        default:
            break;
        }
    }
    return QWidget::event(event);
}
