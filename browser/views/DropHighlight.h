// What shows the folder that will receive a drop while a drag hovers: a
// tinted node in the tree (FolderView) and a frame around the file list,
// whose drops go to the folder it shows.
#pragma once

#include <QWidget>

class QAbstractItemView;

// A frame in the highlight colour drawn over an item view's viewport; it
// takes no mouse events.
class CDropHighlightFrame : public QWidget {
    Q_OBJECT
public:
    // Shows or hides the frame of the view (made at the first showing).
    static void Show(QAbstractItemView *view, bool shown);
    // Whether the view's frame is shown.
    static bool IsShown(const QAbstractItemView *view);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    explicit CDropHighlightFrame(QWidget *viewport);
};
