// The right pane: the files of the folder selected in the tree, in one model
// shown by a QListView (large icons, small icons, list) and a QTreeView
// (details with the columns "Name", "Compressed Size" and "Date") that share
// the model and the selection. Sorted by a clicked column with the arrow in
// the header. The file records are borrowed from the folder tree.
#pragma once

#include "CommandTarget.h"
#include "StorageItems.h"

#include <cirrola.h>

#include <QList>
#include <QString>
#include <QWidget>

class CFileListModel;
class CFileViewDrop;
class CFolderView;
class QAbstractItemView;
class QItemSelectionModel;
class QListView;
class QStackedWidget;
class QTreeView;

class CFileView : public QWidget, public CCommandTarget {
    Q_OBJECT
public:
    // View modes (the list control's styles).
    enum ViewMode { kLargeIcons = 0, kDetails = 1, kSmallIcons = 2, kList = 3 };

    explicit CFileView(QWidget *parent = nullptr);
    ~CFileView() override;

    // The folder tree whose folders the list shows.
    void SetFolderView(CFolderView *folderView) { m_folderView = folderView; }

    // Shows the folder's visible files (none: an empty list).
    void ShowFolder(const QString &label, AS3_Connection *connection, FolderItem *folder);
    // Rebuilds the rows from the current folder, sorted.
    void FillList();
    // The records of the selected rows, in row order.
    void GetSelectedItems(QList<FileItem *> &items) const;
    // Puts the arrow on the column's header; does not sort again.
    void SetSortColumn(int column);
    int SortColumn() const { return m_sortColumn; }
    bool IsAscending() const { return m_ascending; }
    // A click on a column header: the same column turns the order round,
    // another sorts ascending by it.
    void OnColumnClick(int column);
    // Sorts by the column in the direction given (a column outside the
    // list's: by name, ascending).
    void SetSortOrder(int column, bool ascending);
    void SetViewMode(int mode);
    int GetViewMode() const { return m_viewMode; }
    // "Selected file(s): n, Size: k KB"; empty without a selection.
    QString GetStatusText();

    FolderItem *CurrentFolder() const { return m_folder; }
    CFolderView *FolderView() const { return m_folderView; }
    QString AccountLabel() const { return m_label; }
    AS3_Connection *Connection() const { return m_connection; }
    CFileListModel *Model() const { return m_model; }
    QListView *IconControl() const { return m_iconView; }
    QTreeView *DetailsControl() const { return m_detailsView; }
    // The control of the current view mode.
    QAbstractItemView *CurrentControl() const;
    QItemSelectionModel *SelectionModel() const;

    bool UpdateCommand(int id, CommandState &state) override;
    void HandleCommand(int id) override;

signals:
    // A file row was opened (double click, Enter): its remote path.
    void OpenRequested(const QString &remotePath);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // The list's storage commands and its context menu (FileViewCommands.cpp).
    bool UpdateListCommand(int id, CommandState &state);
    void HandleListCommand(int id);
    void DeleteFiles();
    void BeginRename();
    void RenameFile(const QModelIndex &index, const QString &text);
    void OnContextMenu(QAbstractItemView *control, const QPoint &pos);
    void SetUpCommands();

    void OpenRow(int row);
    void OnBackspace();
    int SelectedRowCount() const;

    CFileListModel *m_model = nullptr;
    QStackedWidget *m_stack = nullptr;
    QListView *m_iconView = nullptr;
    QTreeView *m_detailsView = nullptr;
    CFolderView *m_folderView = nullptr;
    QString m_label;
    AS3_Connection *m_connection = nullptr;
    FolderItem *m_folder = nullptr;
    int m_sortColumn = -1;
    bool m_ascending = true;
    int m_viewMode = kDetails;
    QString m_statusText;
    bool m_statusStale = true;
    CFileViewDrop *m_drop = nullptr;  // Copy, drags and drops (FileViewDrop.cpp)
};
