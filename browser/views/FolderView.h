// The left pane: the tree of the account's remote folders under the root node
// "Documents (bucket)". A folder is listed the first time its node opens and
// kept; a forced refresh lists it again and keeps what still exists with its
// nodes and subtree. The tree owns every item record; the file list (right
// pane) borrows the file records of the selected folder.
#pragma once

#include "CommandTarget.h"
#include "StorageItems.h"

#include <cirrola.h>

#include <QString>
#include <QStringList>
#include <QWidget>

class CFileView;
class CFolderViewDrop;
class CProgressDlg;
class QTreeWidget;
class QTreeWidgetItem;

class CFolderView : public QWidget, public CCommandTarget {
    Q_OBJECT
public:
    explicit CFolderView(QWidget *parent = nullptr);
    ~CFolderView() override;

    // The file list that shows the selected folder's files.
    void SetFileView(CFileView *fileView) { m_fileView = fileView; }

    // Rebuilds the tree from nothing for the connection (none: empties it),
    // creating the standard top-level folders that are missing.
    void SetConnection(const QString &label, AS3_Connection *connection);
    // Lists the item's children when they are not known or force is set,
    // updates its nodes and shows the selected folder in the file list.
    // False when the listing failed (its children are gone then).
    bool RefreshFolder(FolderItem *item, bool force, bool select, CProgressDlg *dlg);
    void RefreshFolderByPath(const QString &path, bool force, bool select, CProgressDlg *dlg);
    // The forced listing of the root, selecting it.
    void RefreshRoot();
    // Removes the nodes below the item's node and destroys its children.
    void RemoveSubtree(FolderItem *item);

    StorageItem *GetSelectedItem() const;
    StorageItem *GetItemAtPoint(const QPoint &screenPos) const;
    void SelectParentFolder();
    // "Item(s): n, Size: k KB" of the selected folder; empty without one.
    QString GetStatusText();

    // Puts one listing of the item's children in place of the cached ones
    // (the merge step of RefreshFolder); takes the records of listing.
    // A failed listing: the folder's children go, and it is unlisted again.
    void MarkNotListed(FolderItem *item);
    void MergeListing(FolderItem *item, StorageItemList &listing);

    FolderItem *RootItem() { return &m_root; }
    AS3_Connection *Connection() const { return m_connection; }
    QString AccountLabel() const { return m_label; }
    QTreeWidget *TreeControl() const { return m_tree; }
    static StorageItem *ItemOfNode(const QTreeWidgetItem *node);
    // Copy, Paste, drags and drops (FolderViewDrop.cpp).
    CFolderViewDrop *Drop() const { return m_drop; }

    bool UpdateCommand(int id, CommandState &state) override;
    void HandleCommand(int id) override;

    // The folder that will receive the drop under way, tinted (none: no
    // folder is); its node, or null.
    void SetDropHighlight(StorageItem *item);
    QTreeWidgetItem *DropHighlightNode() const;
    // The left button went up on the tree, or the drag it started ended:
    // the listings the press put off run now.
    void EndPress();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // The tree's storage commands and its context menu (FolderViewCommands.cpp).
    bool UpdateFolderCommand(int id, CommandState &state);
    void HandleFolderCommand(int id);
    void CreateFolder();
    void DeleteFolder();
    void DeleteAll();
    void BeginRename();
    void RenameFolder(FolderItem *item, const QString &text);
    void OnContextMenu(const QPoint &pos);
    void SetUpLabelEditing();

    void OnSelectionChanged();
    void OnNodeExpandedOrCollapsed(QTreeWidgetItem *node);
    void ShowSelectedFolder();
    void EmptyFileList();
    QTreeWidgetItem *MakeFolderNode(FolderItem *folder);
    void PlaceChildNodes(FolderItem *item);
    void SelectNode(QTreeWidgetItem *node);
    void ShowProperties();

    QTreeWidget *m_tree = nullptr;
    QString m_label;
    AS3_Connection *m_connection = nullptr;
    FolderItem m_root{true};
    CFileView *m_fileView = nullptr;
    QString m_statusText;
    bool m_statusStale = true;
    int m_suppressSelection = 0;
    CFolderViewDrop *m_drop = nullptr;
    QString m_dropHighlightPath;   // empty: no folder is tinted
    // While the left button is held on the tree, a folder it selects or opens
    // is listed only when the button goes up: the rows below would move
    // under the pointer, and a drag started there would land elsewhere.
    bool m_pressed = false;
    bool m_selectionPending = false;
    QStringList m_expandPending;   // paths of folders opened meanwhile
};
