// The file list's storage commands: Delete, Rename by in-place editing, the
// commands it forwards to the folder tree, and the list's context menu.
#include "FileView.h"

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

#include <QItemSelectionModel>
#include <QListView>
#include <QTreeView>

#include <functional>

namespace {

const QString kClickGuardName = QStringLiteral("clickEditGuard");

// Remembers whether several rows were selected when the last click began: a
// click on one of them selects it alone and must not start editing it.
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
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::MouseButtonPress)
            m_blocked = m_selectedRows() > 1;
        return false;
    }

private:
    std::function<int()> m_selectedRows;
    bool m_blocked = false;
};

ClickEditGuard *GuardOf(const QObject *view)
{
    return static_cast<ClickEditGuard *>(view->findChild<QObject *>(kClickGuardName, Qt::FindDirectChildrenOnly));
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
    if (MessageService::Show(window(), QStringLiteral("Do you want to delete %1 file(s)?").arg(paths.size()),
                             QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel,
                             QMessageBox::Question) != QMessageBox::Yes)
        return;
    WaitCursor wait;
    {
        CProgressDlg dlg(IDD_DELETE_PROGRESS);
        dlg.Show();
        dlg.SetTotal(unsigned(paths.size()));
        const int marker = IsRawListing() ? 0 : 1;
        // Cancel may come as one deletion ends, too late for the library:
        // the next file is not begun then.
        for (const QString &path : paths) {
            if (RunDelete(m_connection, &dlg, path, AS3_ITEM_FILE, marker) != 0 || dlg.IsCancelRequested())
                break;
        }
        dlg.Close();
    }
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
