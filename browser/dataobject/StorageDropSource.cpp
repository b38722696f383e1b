#include "StorageDropSource.h"

#include "ResourceIds.h"
#include "SelectionRequestGuard.h"
#include "StorageDataObject.h"

#include <QCoreApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QTimer>

CStorageDropSource::CStorageDropSource(QObject *dragSource, CStorageDataObject *object, Qt::MouseButton button)
    : QDrag(dragSource), m_object(object), m_button(button)
{
    setMimeData(object);
    SetDraggedData(object);
    setDragCursor(CursorPixmap(IDC_MOVE_CURSOR), Qt::MoveAction);
    connect(this, &QDrag::actionChanged, this, [this](Qt::DropAction action) { m_lastAction = action; });
}

CStorageDropSource::~CStorageDropSource()
{
    if (m_filtering)
        qApp->removeEventFilter(this);
}

Qt::DropAction CStorageDropSource::Run()
{
    // The drag loop installs its own filter when it starts; one installed
    // after it sees the button's release first.
    QTimer::singleShot(0, this, [this] {
        qApp->installEventFilter(this);
        m_filtering = true;
    });
    const Qt::DropAction action = exec(Qt::CopyAction | Qt::MoveAction, Qt::CopyAction);
    if (m_filtering) {
        qApp->removeEventFilter(this);
        m_filtering = false;
    }
    return action;
}

bool CStorageDropSource::eventFilter(QObject *watched, QEvent *event)
{
    // Drag events reach this program's windows only while the drag is over one.
    if (event->type() == QEvent::DragEnter || event->type() == QEvent::DragMove)
        m_overOwnWindow = true;
    else if (event->type() == QEvent::DragLeave)
        m_overOwnWindow = false;
    if (event->type() == QEvent::MouseButtonRelease &&
        static_cast<QMouseEvent *>(event)->button() == m_button && m_object) {
        bool move = false;
        if (m_lastAction != Qt::IgnoreAction || (ReadMoveFlag(m_object, move) && move)) {
            // Another program asks for the files after the drop and gives up
            // when they take seconds to come: they are fetched before it gets
            // the drop. A failure marks the object failed, so it gets nothing.
            // Armed only afterwards: a request that comes meanwhile gets
            // nothing rather than starting a second download.
            if (!m_overOwnWindow)
                m_object->DownloadNow();
            m_object->SetDeferredDownload(true);
        }
    }
    return QDrag::eventFilter(watched, event);
}

QPixmap CursorPixmap(int id)
{
    if (id != IDC_MOVE_CURSOR)
        return QPixmap();
    // An arrow with a small box and a bent arrow beside it: the items go to
    // another place in the storage.
    QPixmap pixmap(32, 32);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing, false);
    const QPolygon arrow({QPoint(0, 0), QPoint(0, 16), QPoint(4, 12), QPoint(7, 19), QPoint(9, 18),
                          QPoint(6, 11), QPoint(11, 11)});
    p.setPen(Qt::black);
    p.setBrush(Qt::white);
    p.drawPolygon(arrow);
    p.drawRect(12, 18, 16, 12);
    p.drawLine(15, 24, 25, 24);
    p.drawLine(22, 21, 25, 24);
    p.drawLine(22, 27, 25, 24);
    return pixmap;
}
