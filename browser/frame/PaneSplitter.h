// The child window that fills the main frame's client area and lays out two
// panes along one axis with a draggable divider between them. Pane 0 keeps
// its size when the window is resized; pane 1 takes the rest.
#pragma once

#include <QPointer>
#include <QRect>
#include <QVector>
#include <QWidget>

// Every index argument must be 0 or 1, since it goes straight into m_panes. Subclasses can replace
// single steps of layout and dragging through the protected virtual functions.
class CPaneSplitter : public QWidget {
    Q_OBJECT
public:
    enum HitRegion { HitNone = 0, HitDivider = 1 };

    // horizontal: panes side by side (the program's form); otherwise stacked.
    explicit CPaneSplitter(QWidget *parent = nullptr, bool horizontal = true);
    ~CPaneSplitter() override;

    void SetPane(int index, QWidget *window);
    void SetPaneSize(int index, int size);
    void SetPaneVisible(int index, bool visible);
    HitRegion HitTest(int x, int y) const;

    virtual void RecalcLayout();

    int PaneSize(int index) const { return m_panes[index].size; }
    int PaneMinSize(int index) const { return m_panes[index].minSize; }
    bool IsPaneVisible(int index) const { return m_panes[index].visible; }
    int SavedSize() const { return m_savedSize; }
    bool IsTracking() const { return m_tracking; }
    QRect TrackerRect() const { return m_trackerRect; }
    int TrackPosition() const { return m_trackPos; }
    // The border and gap count on both sides of a middle line of 1: a border of 1 and a gap of 0
    // give 2 * (1 + 0) + 1 = 3.
    int DividerWidth() const { return 2 * (m_border + m_gap) + 1; }

    static constexpr int kChildId = 59648;

protected:
    // False means that the panes do not fit; RecalcLayout() then leaves the windows where they
    // are.
    virtual bool CalcPaneSizes();
    virtual void ApplyPaneLayout();
    virtual void StartTracking(int pos);
    // distance is counted from m_trackPos, not from where the drag began.
    virtual void TrackTo(int distance);
    virtual void StopTracking();
    virtual void CancelTracking();
    virtual void InvertTracker(const QRect &rect);

    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    bool event(QEvent *event) override;

private:
    struct Pane {
        // Becomes null when the window is destroyed elsewhere, which is why the layout tests it
        // before use.
        QPointer<QWidget> window;
        int size = 100;
        int minSize = 30;
        bool visible = true;
    };
    class TrackerOverlay;

    int Along(const QPoint &p) const { return m_horizontal ? p.x() : p.y(); }
    int AxisExtent() const { return m_horizontal ? width() : height(); }
    int CrossExtent() const { return m_horizontal ? height() : width(); }
    void SetResizeCursor();

    bool m_horizontal;
    Pane m_panes[2];
    int m_border = 1;
    int m_gap = 0;
    // Pane 0's size to return to when there is room again, or -1 when none is remembered.
    int m_savedSize = -1;
    bool m_tracking = false;
    QRect m_trackerRect;
    int m_trackPos = 0;
    int m_trackMin = 0;
    // Limit for the far edge of the divider; m_trackMin limits its near edge.
    int m_trackMax = 0;
    int m_grabOffset = 0;
    Qt::CursorShape m_resizeCursor;
    TrackerOverlay *m_overlay = nullptr;
};
