// The file list's storage commands: Delete, Rename by in-place editing, the
// commands it forwards to the folder tree, and the list's context menu.
#include "FileView.h"

#include "ActionFailure.h"
#include "ContextMenus.h"
#include "FileListModel.h"
#include "FolderView.h"
#include "ItemPaths.h"
#include "LabelEditDelegate.h"
#include "MessageService.h"
#include "ProgressDlg.h"
#include "RemoteMove.h"
#include "ResourceIds.h"
#include "StorageLibrary.h"
#include "WaitCursor.h"
#include "Wrappers.h"

#include <QApplication>
#include <QItemSelectionModel>
#include <QMouseEvent>
#include <QListView>
#include <QTreeView>

#include <functional>

namespace {

const QString kClickGuardName = QStringLiteral("clickEditGuard");

// Remembers whether several rows were selected when the last click began: a
// click on one of them must not start editing it. Such a plain click (no
// key held, released where it was pressed, no drag) selects that row alone,
// as in the file managers; the press itself keeps the selection, so that
// several rows drag together.
class ClickEditGuard : public QObject {
public:
    ClickEditGuard(std::function<int()> selectedRows, QObject *parent)
        : QObject(parent), m_selectedRows(std::move(selectedRows))
    {
        setObjectName(kClickGuardName);
    }
    bool Blocked() const { return m_blocked; }
    void Reset() { m_blocked = false; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        auto *control = qobject_cast<QAbstractItemView *>(watched->parent());
        if (!control)
            return false;
        if (event->type() == QEvent::MouseButtonPress) {
            auto *press = static_cast<QMouseEvent *>(event);
            m_blocked = m_selectedRows() > 1;
            m_pressed = press->button() == Qt::LeftButton && press->modifiers() == Qt::NoModifier && m_blocked
                            ? QPersistentModelIndex(control->indexAt(press->position().toPoint()))
                            : QPersistentModelIndex();
            m_pressPos = press->globalPosition().toPoint();
        } else if (event->type() == QEvent::MouseMove) {
            // Far enough for a drag: the selection goes with it, whole.
            const QPoint pos = static_cast<QMouseEvent *>(event)->globalPosition().toPoint();
            if ((pos - m_pressPos).manhattanLength() >= QApplication::startDragDistance())
                m_pressed = QPersistentModelIndex();
        } else if (event->type() == QEvent::MouseButtonRelease) {
            auto *release = static_cast<QMouseEvent *>(event);
            const QModelIndex at = control->indexAt(release->position().toPoint());
            if (m_pressed.isValid() && at == m_pressed && release->modifiers() == Qt::NoModifier &&
                control->selectionModel()->isSelected(at)) {
                control->selectionModel()->setCurrentIndex(
                    at, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
            }
            m_pressed = QPersistentModelIndex();
        } else if (event->type() == QEvent::DragEnter || event->type() == QEvent::Leave) {
            m_pressed = QPersistentModelIndex();
        }
        return false;
    }

private:
    std::function<int()> m_selectedRows;
    bool m_blocked = false;
    QPersistentModelIndex m_pressed;   // a plain press on a row of a multi-selection
    QPoint m_pressPos;
};

ClickEditGuard *GuardOf(const QObject *view)
{
    return static_cast<ClickEditGuard *>(view->findChild<QObject *>(kClickGuardName, Qt::FindDirectChildrenOnly));
}

// "Do you want to delete report.pdf?" for one file, with the count for more.
QString DeleteFilesQuestion(const QStringList &paths)
{
    if (paths.size() == 1)
        return QStringLiteral("Do you want to delete %1?").arg(paths.first().section(QLatin1Char('/'), -1));
    return QStringLiteral("Do you want to delete these %1 files?").arg(paths.size());
}

} // namespace

void CFileView::SetUpCommands()
{
    // Editing starts by Rename or by a slow second click on the one
    // selected row.
    auto *guard = new ClickEditGuard([this] { return SelectedRowCount(); }, this);
    auto canEdit = [this, guard](const QModelIndex &index) {
        return !guard->Blocked() && SelectedRowCount() == 1 && SelectionModel()->isRowSelected(index.row(), QModelIndex());
    };
    auto edited = [this](const QModelIndex &index, const QString &text) { RenameFile(index, text); };
    for (QAbstractItemView *control : {static_cast<QAbstractItemView *>(m_iconView),
                                       static_cast<QAbstractItemView *>(m_detailsView)}) {
        control->setItemDelegateForColumn(CFileListModel::kNameColumn, new CLabelEditDelegate(canEdit, edited, this));
        control->setEditTriggers(QAbstractItemView::SelectedClicked);
        control->viewport()->installEventFilter(guard);
        control->setContextMenuPolicy(Qt::CustomContextMenu);
        connect(control, &QWidget::customContextMenuRequested, this,
                [this, control](const QPoint &pos) { OnContextMenu(control, pos); });
    }
}

bool CFileView::UpdateListCommand(int id, CommandState &state)
{
    switch (id) {
    case ID_EDIT_DELETE:
        state.enabled = SelectedRowCount() > 0;
        return true;
    case ID_EDIT_RENAME:
        state.enabled = SelectedRowCount() == 1;
        return true;
    case ID_CREATE_FOLDER:
    case ID_EDIT_PASTE:
        // The tree's commands, on the folder the list shows.
        return m_folderView && m_folderView->UpdateCommand(id, state);
    default:
        return false;
    }
}

void CFileView::HandleListCommand(int id)
{
    switch (id) {
    case ID_EDIT_DELETE:
        DeleteFiles();
        break;
    case ID_EDIT_RENAME:
        BeginRename();
        break;
    case ID_CREATE_FOLDER:
    case ID_EDIT_PASTE:
        if (m_folderView)
            m_folderView->HandleCommand(id);
        break;
    default:
        break;
    }
}

void CFileView::DeleteFiles()
{
    QList<FileItem *> items;
    GetSelectedItems(items);
    QStringList paths;
    for (const FileItem *item : items)
        paths << CommandPath(item);
    // The key object (seen in the raw listing) stays: without it the
    // account's content could not be read any more.
    if (paths.removeIf(IsKeyObjectName) > 0)
        MessageService::Show(window(), QStringLiteral("auth:key holds the account's content key and is not deleted."));
    if (paths.isEmpty())
        return;
    if (MessageService::AskBeforeDestroying(window(), DeleteFilesQuestion(paths)) != QMessageBox::Yes)
        return;
    WaitCursor wait;
    ActionFailure action{QString()};
    {
        CProgressDlg dlg(IDD_DELETE_PROGRESS);
        dlg.Show();
        dlg.SetTotal(unsigned(paths.size()));
        const int marker = IsRawListing() ? 0 : 1;
        // Cancel may come as one deletion ends, too late for the library:
        // the next file is not begun then.
        for (const QString &path : paths) {
            action.SetWhat(QStringLiteral("%1 was not deleted.").arg(path.section(QLatin1Char('/'), -1)));
            if (RunDelete(m_connection, &dlg, path, AS3_ITEM_FILE, marker) != 0 || dlg.IsCancelRequested())
                break;
        }
        dlg.Close();
    }
    action.SetWhat(QStringLiteral("The files were deleted, but the list was not read again."));
    if (m_folderView && m_folder)
        m_folderView->RefreshFolder(m_folder, true, true, nullptr);
}

void CFileView::BeginRename()
{
    if (ClickEditGuard *guard = GuardOf(this))
        guard->Reset();
    const QModelIndex current = SelectionModel()->currentIndex();
    QModelIndex index = current.isValid() && SelectionModel()->isRowSelected(current.row(), QModelIndex())
                            ? current
                            : QModelIndex();
    if (!index.isValid()) {
        const QModelIndexList rows = SelectionModel()->selectedRows();
        if (rows.isEmpty())
            return;
        index = rows.first();
    }
    CurrentControl()->edit(m_model->index(index.row(), CFileListModel::kNameColumn));
}

void CFileView::RenameFile(const QModelIndex &index, const QString &text)
{
    const FileItem *item = index.isValid() ? m_model->ItemAt(index.row()) : nullptr;
    if (!item || !m_connection)
        return;
    ActionFailure action(QStringLiteral("%1 was not renamed.").arg(item->name));
    Storage().BeginUploadTransaction(m_connection);
    RenameRemoteItem(m_connection, CommandPath(item), text, AS3_ITEM_FILE);
    if (m_folderView && m_folder)
        m_folderView->RefreshFolder(m_folder, true, true, nullptr);
}

void CFileView::OnContextMenu(QAbstractItemView *control, const QPoint &pos)
{
    const bool onRow = control->indexAt(pos).isValid();
    ShowContextMenu(this, FileMenuEntries(onRow, SelectedRowCount() == 1), control->viewport()->mapToGlobal(pos));
}
