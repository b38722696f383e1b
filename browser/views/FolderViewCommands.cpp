// The folder tree's storage commands: Create Folder, Delete, Delete All,
// Rename by label editing, and the tree's context menu.
#include "FolderView.h"

#include "ActionFailure.h"
#include "ContextMenus.h"
#include "ItemPaths.h"
#include "LabelEditDelegate.h"
#include "MessageService.h"
#include "NewFolderDlg.h"
#include "ProgressDlg.h"
#include "RemoteMove.h"
#include "ResourceIds.h"
#include "StorageLibrary.h"
#include "WaitCursor.h"
#include "Wrappers.h"

#include <QTreeWidget>

namespace {

// Any answer but Yes counts as a refusal.
bool AskYes(QWidget *parent, const QString &question)
{
    return MessageService::AskBeforeDestroying(parent, question) == QMessageBox::Yes;
}

} // namespace

// Returns true for an id that is one of the tree's storage commands, enabled or not; false leaves
// state untouched. Delete and Rename are off for the root, while Delete All is on for the root
// alone.
bool CFolderView::UpdateFolderCommand(int id, CommandState &state)
{
    const StorageItem *selected = GetSelectedItem();
    const int kind = selected ? selected->GetKind() : -1;
    switch (id) {
    case ID_CREATE_FOLDER:
        state.enabled = m_connection && selected;
        return true;
    case ID_EDIT_DELETE:
    case ID_EDIT_RENAME:
        state.enabled = selected && kind != kRootKind;
        return true;
    case ID_DELETE_ALL:
        state.enabled = m_connection && kind == kRootKind;
        return true;
    default:
        return false;
    }
}

void CFolderView::HandleFolderCommand(int id)
{
    switch (id) {
    case ID_CREATE_FOLDER:
        CreateFolder();
        break;
    case ID_EDIT_DELETE:
        DeleteFolder();
        break;
    case ID_DELETE_ALL:
        DeleteAll();
        break;
    case ID_EDIT_RENAME:
        BeginRename();
        break;
    default:
        break;
    }
}

// Works below the selected folder or the root. The result of RunCreateFolder is not looked at: the
// forced listing that follows shows the new folder if the storage has it.
void CFolderView::CreateFolder()
{
    StorageItem *selected = GetSelectedItem();
    if (!selected || selected->GetKind() == kFileKind)
        return;
    CNewFolderDlg dlg(window());
    if (dlg.exec() != QDialog::Accepted)
        return;
    QString path = GetItemPath(selected);
    // The slash is added where it is missing, so "docs" and "docs/" both give "docs/new" for the
    // name "new".
    if (!path.endsWith(QLatin1Char('/')))
        path += QLatin1Char('/');
    ActionFailure action(QStringLiteral("The folder %1 was not created.").arg(ShownPath(path + dlg.m_folderName)));
    RunCreateFolder(m_connection, nullptr, path + dlg.m_folderName);
    RefreshFolder(static_cast<FolderItem *>(selected), true, true, nullptr);
}

// Takes a plain folder only, so the root is turned away and folder->parent can be listed
// afterwards.
void CFolderView::DeleteFolder()
{
    StorageItem *selected = GetSelectedItem();
    if (!selected || selected->GetKind() != kFolderKind)
        return;
    const QString path = GetItemPath(selected);
    if (!AskYes(window(), QStringLiteral("Do you want to delete the folder %1 and everything in it?").arg(ShownPath(path))))
        return;
    auto *folder = static_cast<FolderItem *>(selected);
    ActionFailure action(QStringLiteral("The folder %1 was not deleted.").arg(ShownPath(path)));
    // After a success the parent is listed and selected, because the folder's own record goes with
    // that listing. After a failure the folder itself is listed again, since part of its content
    // may be gone.
    if (RunDelete(m_connection, nullptr, path, AS3_ITEM_FOLDER, 1) == 0)
        RefreshFolder(folder->parent, true, true, nullptr);
    else
        RefreshFolder(folder, true, true, nullptr);
}

void CFolderView::DeleteAll()
{
    if (!AskYes(window(), QStringLiteral("Do you want to delete ALL folders and files in your account?")))
        return;
    ActionFailure action(QStringLiteral("Nothing was deleted."));
    StorageItemList listing;
    if (RunEnumerate(m_connection, nullptr, QString(), listing) != 0)
        return;
    // From here on some entries may be deleted already, so the text for a failure changes before
    // the first deletion.
    action.SetWhat(QStringLiteral("Not everything was deleted."));
    {
        WaitCursor wait;
        CProgressDlg dlg(IDD_DELETE_PROGRESS);
        dlg.Show();
        unsigned total = 0;
        // The total leaves out what the loop below skips: five entries with one key object among
        // them give a total of 4.
        for (const StorageItem *entry : listing)
            total += IsKeyObjectName(entry->name) ? 0 : 1;
        dlg.SetTotal(total);
        // The key object stays: without it the account's content is lost.
        for (const StorageItem *entry : listing) {
            if (IsKeyObjectName(entry->name))
                continue;
            // Cancel is looked at after an entry is done, so the deletion under way is finished
            // first. Either way out of the loop still leads to the refresh of the root.
            if (RunDelete(m_connection, &dlg, entry->name, AS3_ITEM_FILE, 0) != 0 || dlg.IsCancelRequested())
                break;
        }
        // These records were made for this listing and are not part of the tree, so they are freed
        // here, after the last use of their names.
        qDeleteAll(listing);
        dlg.Close();
    }
    RefreshFolder(&m_root, true, true, nullptr);
}

// Label editing starts from BeginRename alone, as the tree's own edit triggers are off. The
// delegate gets two functions: one tells whether a row may be edited, the other passes the typed
// text to RenameFolder.
void CFolderView::SetUpLabelEditing()
{
    m_tree->setEditTriggers(QAbstractItemView::NoEditTriggers);
    auto itemOf = [](const QModelIndex &index) {
        // The node keeps its record's address as a number; a row without one gives 0 and so a null
        // item, which both functions check.
        return reinterpret_cast<StorageItem *>(index.data(Qt::UserRole).value<quintptr>());
    };
    m_tree->setItemDelegate(new CLabelEditDelegate(
        [this, itemOf](const QModelIndex &index) {
            const StorageItem *item = itemOf(index);
            return item && item->GetKind() == kFolderKind && item == GetSelectedItem();
        },
        [this, itemOf](const QModelIndex &index, const QString &text) {
            StorageItem *item = itemOf(index);
            if (item && item->GetKind() == kFolderKind)
                RenameFolder(static_cast<FolderItem *>(item), text);
        },
        this));
}

void CFolderView::BeginRename()
{
    StorageItem *selected = GetSelectedItem();
    if (!selected || selected->GetKind() != kFolderKind || !selected->treeNode)
        return;
    auto *node = static_cast<QTreeWidgetItem *>(selected->treeNode);
    // Qt opens an editor only on an item with this flag. editItem returns while the user is still
    // typing; the new name arrives later through the delegate.
    node->setFlags(node->flags() | Qt::ItemIsEditable);
    m_tree->editItem(node, 0);
}

void CFolderView::RenameFolder(FolderItem *item, const QString &text)
{
    if (!m_connection)
        return;
    // The parent is noted before the listing below, which may destroy the renamed item's record.
    // That listing runs whether or not the rename worked, so the tree shows the name the storage
    // has.
    FolderItem *parent = item->parent;
    ActionFailure action(QStringLiteral("The folder %1 was not renamed.").arg(ShownPath(GetItemPath(item))));
    Storage().BeginUploadTransaction(m_connection);
    RenameRemoteItem(m_connection, CommandPath(item), text, AS3_ITEM_FOLDER);
    RefreshFolder(parent ? parent : &m_root, true, true, nullptr);
}

void CFolderView::OnContextMenu(const QPoint &pos)
{
    QTreeWidgetItem *node = m_tree->itemAt(pos);
    const StorageItem *item = ItemOfNode(node);
    if (!item)
        return;
    // The menu's commands act on the selected item, so the node under the pointer is selected
    // before the menu opens.
    SelectNode(node);
    ShowContextMenu(this, FolderMenuEntries(item->GetKind() == kRootKind), m_tree->viewport()->mapToGlobal(pos));
}
