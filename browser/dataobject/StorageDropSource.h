// The drag of a storage data object: copy and move are allowed; a move
// inside the storage (the target says so through the object's move flag and
// the move action) shows the program's move cursor. The object's download
// is armed when the button is released over a target that takes the drop,
// so hovering never downloads and Escape cancels without a download; over
// another program's window it runs at the release, before the drop goes out.
#pragma once

#include <QDrag>
#include <QPointer>

class CStorageDataObject;

class CStorageDropSource : public QDrag {
    Q_OBJECT
public:
    // Takes ownership of the object; button: Qt::LeftButton or Qt::RightButton.
    CStorageDropSource(QObject *dragSource, CStorageDataObject *object, Qt::MouseButton button);
    ~CStorageDropSource() override;

    // Runs the drag; the action the target reported (Qt::IgnoreAction when
    // cancelled or refused).
    Qt::DropAction Run();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QPointer<CStorageDataObject> m_object;
    Qt::MouseButton m_button;
    Qt::DropAction m_lastAction = Qt::IgnoreAction;
    bool m_filtering = false;
    bool m_overOwnWindow = true;   // the drag is over a window of this program
};

// A drawn cursor of the resource set by id (IDC_MOVE_CURSOR: the 32 x 32
// two-colour cursor of a move inside the storage); null for other ids.
QPixmap CursorPixmap(int id);
