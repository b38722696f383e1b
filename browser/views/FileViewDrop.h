// The file list's clipboard command, drags and drops: Copy of the selected
// files, dragging them out, and drops onto the list, which go to the folder
// tree's drop handling for the folder the list shows.
#pragma once

#include "DragStartTracker.h"

#include <QObject>
#include <QPoint>
#include <QPointer>

class CFileView;
class QAbstractItemView;
class CStorageDataObject;
class QMimeData;

class CFileViewDrop : public QObject {
    Q_OBJECT
public:
    // Registers the drop target and the drag start on both of the list's controls.
    explicit CFileViewDrop(CFileView *view);

    bool CanCopy() const;
    void Copy();
    // Data object of the selected files; null when none can be made.
    CStorageDataObject *MakeSelectionDataObject() const;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void StartDrag();
    // control: the list control whose viewport the event came to.
    bool OnDragEvent(QEvent *event, QAbstractItemView *control);
    void ShowDropTarget(QAbstractItemView *control, bool shown);

    CFileView *m_view;
    QPointer<QMimeData> m_held;
    DragStartTracker m_dragStart;
};
