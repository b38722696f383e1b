/*
 * Takes the selected files out of the list as one data object, for the clipboard or a drag, and
 * passes drops onto the list to the tree's drop handling, with the shown folder as the target. One
 * event filter on the viewports of both list controls drives this: OnDragEvent answers the drag
 * and drop events, and what it leaves goes to the drag start tracker. From a DragEnter that allows
 * a move until the leave or drop, m_held refers to the incoming data that carries the move flag.
 */
#include "FileViewDrop.h"

#include "DropHighlight.h"
#include "FileListModel.h"
#include "FileView.h"
#include "FolderView.h"
#include "FolderViewDrop.h"
#include "ItemPaths.h"
#include "LocalFiles.h"
#include "StorageDataObject.h"

#include <QAbstractItemView>
#include <QDropEvent>
#include <QItemSelectionModel>
#include <QListView>
#include <QTreeView>

CFileViewDrop::CFileViewDrop(CFileView *view) : QObject(view), m_view(view)
{
    for (QAbstractItemView *control : {static_cast<QAbstractItemView *>(view->IconControl()),
                                       static_cast<QAbstractItemView *>(view->DetailsControl())}) {
        // A press on a selected row keeps the selection, so several rows drag
        // together; the drag itself starts here, not in the control.
        control->setDragEnabled(true);
        control->viewport()->setAcceptDrops(true);
        control->viewport()->installEventFilter(this);
    }
}

bool CFileViewDrop::CanCopy() const
{
    return m_view->SelectionModel()->hasSelection();
}

CStorageDataObject *CFileViewDrop::MakeSelectionDataObject() const
{
    QList<FileItem *> items;
    m_view->GetSelectedItems(items);
    if (items.isEmpty() || !m_view->CurrentFolder())
        return nullptr;
    const QString temp = MakeTempFolder();
    if (temp.isEmpty())
        return nullptr;
    auto *object = new CStorageDataObject;
    object->connection = m_view->Connection();
    object->SetTempFolder(temp);
    object->SetSource(false, m_view->AccountLabel(), GetItemPath(m_view->CurrentFolder()));
    for (const FileItem *item : items)
        object->AddItem(CommandPath(item), kLibraryFile);
    // The object has not been handed on yet, so after a failure it is deleted here and the caller
    // gets null.
    if (object->IsFailed()) {
        delete object;
        return nullptr;
    }
    return object;
}

void CFileViewDrop::Copy()
{
    PlaceOnClipboard(MakeSelectionDataObject());
}

void CFileViewDrop::StartDrag()
{
    CStorageDataObject *object = MakeSelectionDataObject();
    if (object)
        RunStorageDrag(m_view, object, m_view->CurrentFolder(), m_view->FolderView());
}

void CFileViewDrop::ShowDropTarget(QAbstractItemView *control, bool shown)
{
    // The list's drops go to the folder it shows: the list is framed and
    // that folder's node tinted.
    if (control)
        CDropHighlightFrame::Show(control, shown);
    if (CFolderView *tree = m_view->FolderView())
        tree->SetDropHighlight(shown ? m_view->CurrentFolder() : nullptr);
}

bool CFileViewDrop::OnDragEvent(QEvent *event, QAbstractItemView *watchedControl)
{
    CFolderView *tree = m_view->FolderView();
    switch (event->type()) {
    case QEvent::DragEnter: {
        auto *e = static_cast<QDragEnterEvent *>(event);
        bool move = false;
        // CanDropOn answers 0 when the drop is possible and reports through move whether it would
        // be a move. Returning true after ignore() keeps the control's own drag handling out of
        // it.
        if (!tree || !m_view->Connection() || !m_view->CurrentFolder() || !HasFileDrop(e->mimeData()) ||
            tree->Drop()->CanDropOn(m_view->CurrentFolder(), e->mimeData(), &move) != 0) {
            e->ignore();
            return true;
        }
        // A move also needs the drag's source to offer one; otherwise the drop becomes a copy.
        move = move && (e->possibleActions() & Qt::MoveAction);
        if (move) {
            // The event gives the data out as const, but the flag is written into it. The QPointer
            // turns null if the data is deleted in mid-drag.
            m_held = const_cast<QMimeData *>(e->mimeData());
            WriteMoveFlag(m_held, true);
        }
        e->setDropAction(move ? Qt::MoveAction : Qt::CopyAction);
        e->accept();
        ShowDropTarget(watchedControl, true);
        return true;
    }
    case QEvent::DragMove:
        // The target is the shown folder wherever the pointer is over the list, so the answer
        // given at DragEnter still holds.
        static_cast<QDragMoveEvent *>(event)->accept();
        return true;
    case QEvent::DragLeave:
        LetGoOfHeldData(m_held);
        ShowDropTarget(watchedControl, false);
        return true;
    case QEvent::Drop: {
        auto *e = static_cast<QDropEvent *>(event);
        // Frame and tint go before DropOn starts its work.
        LetGoOfHeldData(m_held);
        ShowDropTarget(watchedControl, false);
        if (tree)
            tree->Drop()->DropOn(m_view->CurrentFolder(), e);
        else
            e->ignore();
        return true;
    }
    default:
        return false;
    }
}

bool CFileViewDrop::eventFilter(QObject *watched, QEvent *event)
{
    auto *control = qobject_cast<QAbstractItemView *>(watched->parent());
    if (OnDragEvent(event, control))
        return true;
    // A press on empty space has no valid index and so starts no drag.
    const auto canStart = [control](const QPoint &pos) { return control && control->indexAt(pos).isValid(); };
    if (m_dragStart.Filter(event, canStart, [this](const QPoint &) { StartDrag(); }))
        return true;
    return QObject::eventFilter(watched, event);
}
