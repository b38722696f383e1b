/*
 * Shows the storage's folders as a tree, lists a folder when it is first selected or opened, and
 * has the file list show the selected one. Selection and expansion events both lead to
 * RefreshFolder, which fetches the listing, lets MergeListing fit it into the cached items and
 * calls ShowSelectedFolder. Items and nodes point at each other with raw pointers, so code that
 * deletes one must deal with the other. Node changes that must not start a listing raise
 * m_suppressSelection, and events that come during a mouse press are put off until EndPress.
 */
#include "FolderView.h"

#include "ActionFailure.h"
#include "BrowserSettings.h"
#include "FileTypes.h"
#include "FileView.h"
#include "FolderViewDrop.h"
#include "Formatters.h"
#include "ItemPaths.h"
#include "ProgressDlg.h"
#include "PropertiesDlg.h"
#include "ResourceIds.h"
#include "WaitCursor.h"
#include "Wrappers.h"

#include <QGuiApplication>
#include <QHash>
#include <QHeaderView>
#include <QMouseEvent>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

namespace {

// Opacity of the highlight colour on the node of a drop's folder.
constexpr int kDropTintAlpha = 110;

// Raises the selection-change suppression count for as long as it lives.
class SuppressSelection {
public:
    // A count and not a flag, because these scopes nest: RemoveSubtree calls itself, and the end
    // of an inner scope (2 to 1) must not lift the suppression of the outer one.
    explicit SuppressSelection(int &count) : m_count(count) { ++m_count; }
    ~SuppressSelection() { --m_count; }

private:
    int &m_count;
};

QTreeWidgetItem *NodeOf(const StorageItem *item)
{
    return static_cast<QTreeWidgetItem *>(item->treeNode);
}

// Owner fields repeat on every record of a listing: let equal texts share one
// string, so that a record costs its own fields only.
void ShareOwnerStrings(StorageItemList &listing)
{
    // Maps each text to its first copy. Assigning that copy makes the QString refer to the same
    // buffer, and the record's own one is freed.
    QHash<QString, QString> seen;
    auto share = [&seen](QString &text) {
        if (text.isEmpty())
            return;
        const auto it = seen.constFind(text);
        if (it != seen.constEnd())
            text = it.value();
        else
            seen.insert(text, text);
    };
    const FileItem *last = nullptr;
    for (StorageItem *entry : listing) {
        if (entry->GetKind() != kFileKind)
            continue;
        auto *file = static_cast<FileItem *>(entry);
        // Neighbouring records mostly need no hashing this way: with 1000 files of one owner, the
        // first goes through the hash and the other 999 only compare with the record before.
        if (last && file->ownerId == last->ownerId && file->ownerDisplayName == last->ownerDisplayName) {
            file->ownerId = last->ownerId;
            file->ownerDisplayName = last->ownerDisplayName;
        } else {
            share(file->ownerId);
            share(file->ownerDisplayName);
        }
        last = file;
    }
}

} // namespace

CFolderView::CFolderView(QWidget *parent) : QWidget(parent)
{
    m_tree = new QTreeWidget(this);
    m_tree->setObjectName(QStringLiteral("id%1").arg(IDC_VIEW_CONTROL));
    m_tree->setColumnCount(1);
    m_tree->header()->hide();
    m_tree->setSelectionMode(QAbstractItemView::SingleSelection);
    m_tree->setRootIsDecorated(false);  // no lines or buttons at the top level
    m_tree->setIconSize(QSize(16, 16));
    m_tree->setUniformRowHeights(true);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_tree);
    setFocusProxy(m_tree);

    connect(m_tree, &QTreeWidget::itemSelectionChanged, this, &CFolderView::OnSelectionChanged);
    connect(m_tree, &QTreeWidget::itemExpanded, this, &CFolderView::OnNodeExpandedOrCollapsed);
    connect(m_tree, &QTreeWidget::itemCollapsed, this, &CFolderView::OnNodeExpandedOrCollapsed);
    m_drop = new CFolderViewDrop(this);
    // After the drop target's filter: sees presses and releases first.
    m_tree->viewport()->installEventFilter(this);
    m_tree->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_tree, &QTreeWidget::customContextMenuRequested, this, &CFolderView::OnContextMenu);
    SetUpLabelEditing();
}

CFolderView::~CFolderView()
{
    // Clearing the tree changes the selection, and no listing may start from here. The nodes go
    // before the items they point to.
    SuppressSelection suppress(m_suppressSelection);
    m_tree->clear();
    m_root.DeleteChildren();
}

StorageItem *CFolderView::ItemOfNode(const QTreeWidgetItem *node)
{
    // Placeholder nodes carry no data under this role, so they give null just as a null node does.
    return node ? reinterpret_cast<StorageItem *>(node->data(0, Qt::UserRole).value<quintptr>()) : nullptr;
}

void CFolderView::EmptyFileList()
{
    if (m_fileView)
        m_fileView->ShowFolder(QString(), nullptr, nullptr);
}

void CFolderView::ShowSelectedFolder()
{
    if (m_fileView) {
        StorageItem *selected = GetSelectedItem();
        const bool isFolder = selected && selected->GetKind() != kFileKind;
        m_fileView->ShowFolder(m_label, m_connection, isFolder ? static_cast<FolderItem *>(selected) : nullptr);
    }
    m_statusStale = true;
}

void CFolderView::SetConnection(const QString &label, AS3_Connection *connection)
{
    m_label = label;
    m_connection = connection;
    {
        SuppressSelection suppress(m_suppressSelection);
        m_tree->clear();
        m_root.DeleteChildren();
        // The root item is a member and outlives each connection. Its node pointers would be left
        // pointing at nodes that clear() has just deleted.
        m_root.enumerated = 0;
        m_root.treeNode = nullptr;
        m_root.placeholderNode = nullptr;
    }
    EmptyFileList();
    m_statusStale = true;
    if (!connection)
        return;

    auto *rootNode = new QTreeWidgetItem(QStringList{QStringLiteral("Documents (%1)").arg(label)});
    rootNode->setIcon(0, FolderIcon());
    rootNode->setData(0, Qt::UserRole, QVariant::fromValue(quintptr(&m_root)));
    {
        // The listing is started once, by the call below, and not by a signal from adding the
        // node.
        SuppressSelection suppress(m_suppressSelection);
        m_tree->addTopLevelItem(rootNode);
    }
    m_root.treeNode = rootNode;
    // Without a listing the standard folders' presence is not known.
    if (!RefreshFolder(&m_root, true, true, nullptr))
        return;

    // The root is listed again once after the loop, not for each folder: with only Music present,
    // Videos and Photos are requested and a single refresh follows.
    bool created = false;
    for (const char *name : {"Music", "Videos", "Photos"}) {
        const QString folder = QString::fromLatin1(name);
        if (!FindItemByPath(&m_root, folder)) {
            RunCreateFolder(m_connection, nullptr, QLatin1Char('/') + folder);
            created = true;
        }
    }
    if (created)
        RefreshFolder(&m_root, true, true, nullptr);
}

void CFolderView::RefreshRoot()
{
    RefreshFolder(&m_root, true, true, nullptr);
}

void CFolderView::RefreshFolderByPath(const QString &path, bool force, bool select, CProgressDlg *dlg)
{
    // A path that is no longer in the tree, or that leads to a file, is passed over.
    StorageItem *item = FindItemByPath(&m_root, path);
    if (item && item->GetKind() != kFileKind)
        RefreshFolder(static_cast<FolderItem *>(item), force, select, dlg);
}

// Returns true when the folder was already listed or its listing succeeded. With force a listed
// folder is read again; with select its node also becomes the current one. A null dlg makes the
// method show a progress dialog of its own.
bool CFolderView::RefreshFolder(FolderItem *item, bool force, bool select, CProgressDlg *dlg)
{
    if (!item)
        return false;
    if (force)
        item->enumerated = 0;
    if (item->enumerated) {
        if (select)
            SelectNode(NodeOf(item));
        // Shows the selected folder, which need not be item: opening a node does not select it.
        ShowSelectedFolder();
        return true;
    }
    // Set before the listing runs, so that a call without force for the same folder returns early
    // in the meantime. MarkNotListed sets it back to 0 on failure.
    item->enumerated = 1;
    if (item->placeholderNode) {
        SuppressSelection suppress(m_suppressSelection);
        delete static_cast<QTreeWidgetItem *>(item->placeholderNode);
        item->placeholderNode = nullptr;
    }
    // The merge below deletes the old file records, so the list has to let go of them first.
    EmptyFileList();
    WaitCursor wait;

    std::unique_ptr<CProgressDlg> ownDialog;
    if (!dlg) {
        ownDialog = std::make_unique<CProgressDlg>(IDD_LISTING_PROGRESS);
        ownDialog->Show();
        dlg = ownDialog.get();
    }
    if (force)
        dlg->setWindowTitle(QStringLiteral("Refresh"));

    StorageItemList listing;
    int result = 0;
    {
        ActionFailure action(QStringLiteral("%1 was not listed.").arg(ShownPath(GetItemPath(item))));
        // In the raw listing the path passed is empty, whichever folder is being refreshed.
        result = RunEnumerate(m_connection, dlg, IsRawListing() ? QString() : GetItemPath(item), listing);
    }
    if (result != 0) {
        // No item has taken over these entries, so whatever arrived before the failure is deleted
        // here.
        qDeleteAll(listing);
        MarkNotListed(item);
    } else {
        MergeListing(item, listing);
        if (QTreeWidgetItem *node = NodeOf(item)) {
            // Opened by the program, not by the user: no expansion event.
            SuppressSelection suppress(m_suppressSelection);
            node->setExpanded(true);
        }
        // Selecting can bring OnSelectionChanged back into RefreshFolder. As enumerated is 1 by
        // now, that inner call only shows the folder and does not list it again.
        if (select)
            SelectNode(NodeOf(item));
        ShowSelectedFolder();
    }
    if (ownDialog)
        ownDialog->Close();
    return result == 0;
}

void CFolderView::MarkNotListed(FolderItem *item)
{
    // What was known of the folder goes; it keeps its expand button, and its
    // next opening lists it again.
    RemoveSubtree(item);
    item->enumerated = 0;
    QTreeWidgetItem *node = NodeOf(item);
    if (!node)
        return;
    // Collapsing is suppressed because the collapse signal is handled like an expansion: with
    // enumerated at 0 it would at once repeat the listing that has just failed.
    SuppressSelection suppress(m_suppressSelection);
    auto *placeholder = new QTreeWidgetItem(node);
    placeholder->setIcon(0, FolderIcon());
    item->placeholderNode = placeholder;
    node->setExpanded(false);
}

// Takes over the entries of listing and leaves it empty. With Docs and Old cached and Docs, New
// and a.txt listed, the cached Docs stays and its new record is deleted, New gets a node, a.txt is
// added, and Old goes with its subtree.
void CFolderView::MergeListing(FolderItem *item, StorageItemList &listing)
{
    ShareOwnerStrings(listing);
    // The cached folders by name, so that each entry finds its match at once.
    // Names match exactly: the storage tells "Docs" from "docs", and a folder
    // kept for a twin of another case would go on under the twin's name.
    QList<StorageItem *> &current = item->children;
    // Each name keeps a list of positions, so that folders of equal name are matched one to one.
    // The positions stay valid because current keeps its size until the new list replaces it.
    QHash<QString, QList<qsizetype>> folders;
    for (qsizetype i = 0; i < current.size(); ++i) {
        if (current[i]->GetKind() == kFolderKind)
            folders[current[i]->name].append(i);
    }
    const bool raw = IsRawListing();
    QList<StorageItem *> children;
    children.reserve(listing.size());
    for (StorageItem *entry : listing) {
        if (raw && entry->name.startsWith(QLatin1Char('/'))) {
            delete entry;
            continue;
        }
        if (entry->GetKind() == kFolderKind && !folders.isEmpty()) {
            const auto it = folders.find(entry->name);
            if (it != folders.end() && !it->isEmpty()) {
                // The cached folder stays with its node, its subtree and its state.
                const qsizetype index = it->takeFirst();
                children.append(current[index]);
                // The empty slot tells the deletion loop below that this folder was kept.
                current[index] = nullptr;
                delete entry;
                continue;
            }
        }
        entry->parent = item;
        children.append(entry);
        // A hidden folder is kept among the children but gets no node, and PlaceChildNodes passes
        // over it.
        if (entry->GetKind() == kFolderKind && !IsHiddenName(entry->name)) {
            auto *folder = static_cast<FolderItem *>(entry);
            folder->enumerated = 0;
            folder->treeNode = MakeFolderNode(folder);
        }
    }
    listing.clear();

    // What the listing no longer holds goes, with its nodes; files are
    // always replaced by the new records.
    for (StorageItem *old : current) {
        if (!old)
            continue;
        // The nodes below go first, then the folder's own node, then its record, as each step
        // still reads pointers from the next.
        if (old->GetKind() == kFolderKind && old->treeNode) {
            SuppressSelection suppress(m_suppressSelection);
            RemoveSubtree(static_cast<FolderItem *>(old));
            delete NodeOf(old);
        }
        delete old;
    }
    current = std::move(children);
    if (NodeOf(item))
        PlaceChildNodes(item);
}

QTreeWidgetItem *CFolderView::MakeFolderNode(FolderItem *folder)
{
    // Made detached; PlaceChildNodes puts it under its parent in name order.
    auto *node = new QTreeWidgetItem(QStringList{folder->name});
    node->setIcon(0, FolderIcon());
    node->setData(0, Qt::UserRole, QVariant::fromValue(quintptr(folder)));
    // The empty child gives the node its expand button before anything is known of the contents.
    // RefreshFolder removes it when the folder is listed.
    auto *placeholder = new QTreeWidgetItem(node);
    placeholder->setIcon(0, FolderIcon());
    folder->placeholderNode = placeholder;
    return node;
}

void CFolderView::PlaceChildNodes(FolderItem *item)
{
    // The child nodes sorted by name. Nodes kept from before are already in
    // that order among themselves and stay where they are (a moved node would
    // lose the expansion of its subtree); new nodes go in between.
    QList<QTreeWidgetItem *> sorted;
    for (StorageItem *child : item->children) {
        if (child->GetKind() == kFolderKind && child->treeNode)
            sorted.append(NodeOf(child));
    }
    // Names that differ only in case compare as equal here, and the stable sort leaves them in the
    // order of the children.
    std::stable_sort(sorted.begin(), sorted.end(), [](QTreeWidgetItem *a, QTreeWidgetItem *b) {
        return CompareNoCase(ItemOfNode(a)->name, ItemOfNode(b)->name) < 0;
    });
    QTreeWidgetItem *parentNode = NodeOf(item);
    SuppressSelection suppress(m_suppressSelection);
    if (parentNode->childCount() == 0) {
        parentNode->addChildren(sorted);
        return;
    }
    // With A and C in place and A, B, C sorted, A matches at 0, B is inserted at 1 before C, and C
    // then matches at 2 without having been moved.
    for (int i = 0; i < sorted.size(); ++i) {
        QTreeWidgetItem *node = sorted[i];
        if (parentNode->child(i) == node)
            continue;
        // insertChild ignores an item that still has a parent, so a node in the wrong place is
        // taken out first.
        if (node->parent())
            parentNode->removeChild(node);
        parentNode->insertChild(i, node);
    }
}

void CFolderView::RemoveSubtree(FolderItem *item)
{
    SuppressSelection suppress(m_suppressSelection);
    // Works from the bottom up: deleting a node also deletes its child nodes in Qt, so going from
    // the top down would leave the treeNode pointers of deeper items dangling. The records go
    // last, since the loop reads the pointers from them.
    for (StorageItem *child : item->children) {
        if (child->GetKind() != kFileKind)
            RemoveSubtree(static_cast<FolderItem *>(child));
        if (child->treeNode) {
            delete NodeOf(child);
            child->treeNode = nullptr;
        }
    }
    item->DeleteChildren();
    if (item->placeholderNode) {
        delete static_cast<QTreeWidgetItem *>(item->placeholderNode);
        item->placeholderNode = nullptr;
    }
}

void CFolderView::SelectNode(QTreeWidgetItem *node)
{
    // If the node is already current no signal comes, which is why RefreshFolder calls
    // ShowSelectedFolder itself afterwards.
    if (node && m_tree->currentItem() != node)
        m_tree->setCurrentItem(node);
}

StorageItem *CFolderView::GetSelectedItem() const
{
    QTreeWidgetItem *node = m_tree->currentItem();
    // The current node can be unselected, for instance after a Ctrl+click on it, and then counts
    // as no selection.
    return node && node->isSelected() ? ItemOfNode(node) : nullptr;
}

StorageItem *CFolderView::GetItemAtPoint(const QPoint &screenPos) const
{
    const QPoint pos = m_tree->viewport()->mapFromGlobal(screenPos);
    return ItemOfNode(m_tree->itemAt(pos));
}

void CFolderView::SelectParentFolder()
{
    StorageItem *selected = GetSelectedItem();
    if (selected && selected->parent && selected->parent->treeNode)
        m_tree->setCurrentItem(NodeOf(selected->parent));
}

bool CFolderView::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_tree->viewport()) {
        // Presses and releases are only noted here; the tree still handles them itself.
        const bool left = (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonRelease) &&
                          static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton;
        if (left && event->type() == QEvent::MouseButtonPress)
            m_pressed = true;
        else if (left)
            // After the control has taken the release (a double click
            // opens a node with it).
            QTimer::singleShot(0, this, &CFolderView::EndPress);
    }
    return QWidget::eventFilter(watched, event);
}

void CFolderView::EndPress()
{
    // Cleared first, or the OnSelectionChanged call below could put itself off again. Both pending
    // values are emptied before they are acted on, so that anything queued meanwhile waits for the
    // next press to end.
    m_pressed = false;
    const QStringList opened = std::exchange(m_expandPending, {});
    if (std::exchange(m_selectionPending, false))
        OnSelectionChanged();
    // Paths were kept instead of item pointers, because an item can be deleted before its turn
    // comes. Folders listed by now are not read again, as force is false.
    for (const QString &path : opened)
        RefreshFolderByPath(path, false, false, nullptr);
}

void CFolderView::OnSelectionChanged()
{
    if (m_suppressSelection > 0)
        return;
    m_statusStale = true;
    // Both tests are needed: m_pressed stays set for a moment after the release, and the button
    // alone may be held from a press outside the tree.
    if (m_pressed && (QGuiApplication::mouseButtons() & Qt::LeftButton)) {
        m_selectionPending = true;
        return;
    }
    StorageItem *selected = GetSelectedItem();
    if (selected && selected->GetKind() != kFileKind)
        RefreshFolder(static_cast<FolderItem *>(selected), false, false, nullptr);
    else
        EmptyFileList();
}

void CFolderView::OnNodeExpandedOrCollapsed(QTreeWidgetItem *node)
{
    if (m_suppressSelection > 0)
        return;
    StorageItem *item = ItemOfNode(node);
    if (!item || item->GetKind() == kFileKind)
        return;
    // Put off like a selection change, with each path queued once, however often the node is
    // opened and closed during the press.
    if (m_pressed && (QGuiApplication::mouseButtons() & Qt::LeftButton)) {
        const QString path = GetItemPath(item);
        if (!m_expandPending.contains(path))
            m_expandPending.append(path);
        return;
    }
    RefreshFolder(static_cast<FolderItem *>(item), false, false, nullptr);
}

void CFolderView::SetDropHighlight(StorageItem *item)
{
    // The path is remembered and not the node, since a refresh during the drag may replace the
    // node. DropHighlightNode looks it up anew each time.
    const QString path = item ? GetItemPath(item) : QString();
    if (path == m_dropHighlightPath)
        return;
    // The old tint has to go while m_dropHighlightPath still names the old folder; an empty brush
    // restores the normal background.
    if (QTreeWidgetItem *old = DropHighlightNode())
        old->setBackground(0, QBrush());
    m_dropHighlightPath = path;
    if (QTreeWidgetItem *node = DropHighlightNode()) {
        QColor tint = m_tree->palette().color(QPalette::Highlight);
        tint.setAlpha(kDropTintAlpha);
        node->setBackground(0, tint);
    }
}

QTreeWidgetItem *CFolderView::DropHighlightNode() const
{
    if (m_dropHighlightPath.isEmpty())
        return nullptr;
    StorageItem *item = FindItemByPath(const_cast<FolderItem *>(&m_root), m_dropHighlightPath);
    return item ? NodeOf(item) : nullptr;
}

QString CFolderView::GetStatusText()
{
    // The text is worked out again only after something has marked it stale; other calls return
    // the stored one.
    if (m_statusStale) {
        m_statusStale = false;
        m_statusText.clear();
        StorageItem *selected = GetSelectedItem();
        if (m_connection && selected && selected->GetKind() != kFileKind) {
            const auto *folder = static_cast<FolderItem *>(selected);
            quint64 size = 0;
            for (const StorageItem *child : folder->children) {
                if (child->GetKind() == kFileKind)
                    size += static_cast<const FileItem *>(child)->size;
            }
            // The count takes in subfolders, while the size adds up only the files directly in the
            // folder: one subfolder and files of 100 and 200 bytes give "Items: 3" and a size of
            // 300 bytes.
            const qsizetype n = folder->children.size();
            m_statusText = QStringLiteral("Item%1: %2, Size: %3")
                               .arg(n > 1 ? QStringLiteral("s") : QString())
                               .arg(n)
                               .arg(SizeText(size, 1));
        }
    }
    return m_statusText;
}

// The return value says whether the command belongs to the tree, not whether it is enabled; that
// goes into state.
bool CFolderView::UpdateCommand(int id, CommandState &state)
{
    StorageItem *selected = GetSelectedItem();
    switch (id) {
    case ID_VIEW_REFRESH:
        state.enabled = m_connection != nullptr;
        return true;
    case ID_EDIT_PROPERTIES:
        state.enabled = selected && selected->GetKind() != kRootKind;
        return true;
    case ID_EDIT_COPY:
        state.enabled = m_drop->CanCopy();
        return true;
    case ID_EDIT_PASTE:
        state.enabled = m_drop->CanPaste();
        return true;
    case ID_CREATE_FOLDER:
    case ID_EDIT_DELETE:
    case ID_DELETE_ALL:
    case ID_EDIT_RENAME:
        return UpdateFolderCommand(id, state);
    default:
        return false;
    }
}

void CFolderView::HandleCommand(int id)
{
    switch (id) {
    case ID_VIEW_REFRESH: {
        StorageItem *selected = GetSelectedItem();
        // With no folder selected the refresh falls back to the root. It is forced, so a folder
        // already listed is read again.
        RefreshFolder(selected && selected->GetKind() != kFileKind ? static_cast<FolderItem *>(selected) : &m_root,
                      true, true, nullptr);
        break;
    }
    case ID_EDIT_PROPERTIES:
        ShowProperties();
        break;
    case ID_EDIT_COPY:
        m_drop->Copy();
        break;
    case ID_EDIT_PASTE:
        m_drop->Paste();
        break;
    case ID_CREATE_FOLDER:
    case ID_EDIT_DELETE:
    case ID_DELETE_ALL:
    case ID_EDIT_RENAME:
        HandleFolderCommand(id);
        break;
    default:
        break;
    }
}

void CFolderView::ShowProperties()
{
    CPropertiesDlg dlg(window(), true);
    // The selection is read when the command runs; UpdateCommand enables it only for a selected
    // item other than the root.
    dlg.SetItem(GetSelectedItem());
    dlg.exec();
}
