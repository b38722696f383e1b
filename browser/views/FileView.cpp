/*
 * Shows one folder's files in two controls over a single model and selection, with only the
 * control of the current mode visible. ShowFolder stores the folder, and FillList gathers its
 * files, sorts them and hands them to the model; changes of the sort order end in FillList as
 * well. Selection changes merely mark the status text stale, and GetStatusText rebuilds it when
 * next asked. Commands are first queried through UpdateCommand and run by HandleCommand. The
 * folder and its records are borrowed, so they must stay alive while shown here.
 */
#include "FileView.h"

#include "FileListModel.h"
#include "FileViewDrop.h"
#include "FolderView.h"
#include "FolderViewDrop.h"
#include "Formatters.h"
#include "ItemPaths.h"
#include "PropertiesDlg.h"
#include "ResourceIds.h"

#include <QHeaderView>
#include <QKeyEvent>
#include <QListView>
#include <QStackedWidget>
#include <QTreeView>
#include <QVBoxLayout>

#include <algorithm>

namespace {
constexpr int kNameWidth = 200;
constexpr int kSizeWidth = 100;
constexpr int kDateWidth = 100;
// 2026-12-28 23:58 UTC as a file time: a date with wide digits and month.
constexpr quint64 kWidestDateSample = 134429758800000000ULL;
// How the QListView lays out each of its modes.
struct IconLayout {
    int mode;
    QListView::ViewMode viewMode;
    QListView::Flow flow;
    int iconSize;
    QSize grid;
    bool wordWrap;
};
// Details mode has no row, as the tree view shows it; SetViewMode then finds no match and leaves
// the icon view's layout as it was.
const IconLayout kIconLayouts[] = {
    {CFileView::kLargeIcons, QListView::IconMode, QListView::LeftToRight, 32, QSize(100, 72), true},
    {CFileView::kSmallIcons, QListView::ListMode, QListView::LeftToRight, 16, QSize(180, 22), false},
    {CFileView::kList, QListView::ListMode, QListView::TopToBottom, 16, QSize(220, 22), false},
};

} // namespace

CFileView::CFileView(QWidget *parent) : QWidget(parent)
{
    m_model = new CFileListModel(this);
    m_stack = new QStackedWidget(this);
    m_stack->setObjectName(QStringLiteral("id%1").arg(IDC_VIEW_CONTROL));

    m_iconView = new QListView(m_stack);
    m_iconView->setObjectName(QStringLiteral("iconView"));
    m_iconView->setModel(m_model);
    m_iconView->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_iconView->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_iconView->setUniformItemSizes(true);
    // Batched layout places 2000 items at a time and returns to the event loop in between, so a
    // long folder does not freeze the window.
    m_iconView->setLayoutMode(QListView::Batched);
    m_iconView->setBatchSize(2000);
    m_iconView->setMovement(QListView::Static);
    m_iconView->setResizeMode(QListView::Adjust);
    m_iconView->setEditTriggers(QAbstractItemView::NoEditTriggers);

    m_detailsView = new QTreeView(m_stack);
    m_detailsView->setObjectName(QStringLiteral("detailsView"));
    m_detailsView->setModel(m_model);
    // One selection for both controls.
    QItemSelectionModel *ownSelection = m_detailsView->selectionModel();
    // setModel gave each view a selection model of its own, so this must follow both setModel
    // calls. setSelectionModel does not delete the one it replaces, hence the delete; a later
    // setModel on either view would split the selection again.
    m_detailsView->setSelectionModel(m_iconView->selectionModel());
    delete ownSelection;
    m_detailsView->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_detailsView->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_detailsView->setRootIsDecorated(false);
    m_detailsView->setItemsExpandable(false);
    m_detailsView->setUniformRowHeights(true);
    m_detailsView->setAllColumnsShowFocus(true);
    m_detailsView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_detailsView->setIconSize(QSize(16, 16));
    QHeaderView *header = m_detailsView->header();
    header->setSectionsClickable(true);
    header->setSortIndicatorShown(true);
    header->setStretchLastSection(false);
    header->setSectionResizeMode(QHeaderView::Interactive);
    // The name takes the width the other columns leave over.
    header->setSectionResizeMode(CFileListModel::kNameColumn, QHeaderView::Stretch);
    header->setMinimumSectionSize(kSizeWidth / 2);
    header->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // The columns' widths, widened where the desktop's font would cut the
    // title or a date short.
    const QFontMetrics metrics(m_detailsView->font());
    // With an average character 7 wide the padding is 30; a title 110 wide then needs 140, which
    // wins over the minimum of 100.
    const int padding = 2 * metrics.averageCharWidth() + 16;
    const int titleWidth = metrics.horizontalAdvance(QStringLiteral("Compressed Size")) + padding;
    const int dateWidth = metrics.horizontalAdvance(FileTimeText(kWidestDateSample, 0, 1)) + padding;
    header->resizeSection(CFileListModel::kNameColumn, kNameWidth);
    header->resizeSection(CFileListModel::kSizeColumn, qMax(kSizeWidth, titleWidth));
    header->resizeSection(CFileListModel::kDateColumn, qMax(kDateWidth, dateWidth));
    connect(header, &QHeaderView::sectionClicked, this, &CFileView::OnColumnClick);
    // A quick second click arrives as a double click: it is a click too.
    connect(header, &QHeaderView::sectionDoubleClicked, this, &CFileView::OnColumnClick);

    m_stack->addWidget(m_iconView);
    m_stack->addWidget(m_detailsView);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_stack);

    for (QAbstractItemView *view : {static_cast<QAbstractItemView *>(m_iconView),
                                    static_cast<QAbstractItemView *>(m_detailsView)}) {
        // Key presses go to the view, not to its viewport, so the filter sits on the view itself.
        view->installEventFilter(this);
        connect(view, &QAbstractItemView::doubleClicked, this,
                [this](const QModelIndex &index) { OpenRow(index.row()); });
    }
    connect(SelectionModel(), &QItemSelectionModel::selectionChanged, this, [this] { m_statusStale = true; });

    m_drop = new CFileViewDrop(this);
    SetUpCommands();
    // These calls need the model and both views to exist. The sort column starts at -1, for which
    // FileItemLess orders nothing, so it is set before the first FillList.
    SetViewMode(kDetails);
    SetSortColumn(CFileListModel::kNameColumn);
    FillList();
}

CFileView::~CFileView() = default;

QItemSelectionModel *CFileView::SelectionModel() const
{
    return m_iconView->selectionModel();
}

QAbstractItemView *CFileView::CurrentControl() const
{
    return m_viewMode == kDetails ? static_cast<QAbstractItemView *>(m_detailsView) : m_iconView;
}

void CFileView::ShowFolder(const QString &label, AS3_Connection *connection, FolderItem *folder)
{
    m_label = label;
    m_connection = connection;
    m_folder = folder;
    m_statusStale = true;
    FillList();
}

void CFileView::FillList()
{
    QVector<FileItem *> items;
    if (m_folder) {
        items.reserve(m_folder->children.size());
        for (StorageItem *child : m_folder->children) {
            // Subfolders are left out as well as hidden names; the kind test is also what makes
            // the cast below valid.
            if (child->GetKind() == kFileKind && !IsHiddenName(child->name))
                items.append(static_cast<FileItem *>(child));
        }
    }
    const int column = m_sortColumn;
    const bool ascending = m_ascending;
    std::sort(items.begin(), items.end(), [column, ascending](const FileItem *a, const FileItem *b) {
        return FileItemLess(a, b, column, ascending);
    });
    m_model->SetItems(std::move(items));
    // A model reset clears the selection without emitting selectionChanged, so the flag has to be
    // set by hand.
    m_statusStale = true;
}

void CFileView::GetSelectedItems(QList<FileItem *> &items) const
{
    items.clear();
    QList<int> rows;
    for (const QModelIndex &index : SelectionModel()->selectedIndexes()) {
        // A selected row yields an index for each of its three columns. Taking column 0 alone
        // counts it once: two rows give six indexes but two entries.
        if (index.column() == 0)
            rows.append(index.row());
    }
    std::sort(rows.begin(), rows.end());
    for (int row : rows) {
        if (FileItem *item = m_model->ItemAt(row))
            items.append(item);
    }
}

int CFileView::SelectedRowCount() const
{
    // Counted from the selection's ranges: asked on every idle round.
    int count = 0;
    for (const QItemSelectionRange &range : SelectionModel()->selection()) {
        // A range over rows 2 to 5 that starts at column 0 adds 4; ranges starting further right
        // are skipped so that no row counts twice.
        if (range.left() == 0)
            count += range.height();
    }
    return count;
}

void CFileView::SetSortColumn(int column)
{
    // The column is stored even when it is out of range; only the header's arrow is then left
    // alone. The arrow's direction comes from m_ascending, so callers set that first.
    m_sortColumn = column;
    if (column < 0 || column >= CFileListModel::kColumnCount)
        return;
    m_detailsView->header()->setSortIndicator(column, m_ascending ? Qt::AscendingOrder : Qt::DescendingOrder);
}

void CFileView::OnColumnClick(int column)
{
    // The comparison needs the old sort column, so it comes before SetSortColumn overwrites it.
    // From Name ascending, a click on Name gives descending, and a click on Date after that gives
    // Date ascending.
    m_ascending = column == m_sortColumn ? !m_ascending : true;
    SetSortColumn(column);
    FillList();
}

void CFileView::SetSortOrder(int column, bool ascending)
{
    const bool known = column >= 0 && column < CFileListModel::kColumnCount;
    m_ascending = known ? ascending : true;
    SetSortColumn(known ? column : CFileListModel::kNameColumn);
    FillList();
}

void CFileView::SetViewMode(int mode)
{
    if (mode < kLargeIcons || mode > kList)
        return;
    // CurrentControl depends on m_viewMode, so the focus is read before the mode changes;
    // afterwards the question would go to the new control.
    const bool hadFocus = CurrentControl()->hasFocus();
    m_viewMode = mode;
    m_model->SetLargeIcons(mode == kLargeIcons);
    for (const IconLayout &layout : kIconLayouts) {
        if (layout.mode != mode)
            continue;
        m_iconView->setViewMode(layout.viewMode);
        m_iconView->setFlow(layout.flow);
        m_iconView->setIconSize(QSize(layout.iconSize, layout.iconSize));
        m_iconView->setGridSize(layout.grid);
        m_iconView->setWordWrap(layout.wordWrap);
    }
    if (mode != kDetails) {
        // Icon modes size each item by its own name; the list mode's rows are
        // all alike, which keeps very long folders quick.
        m_iconView->setUniformItemSizes(mode == kList);
        // QListView's list mode does not wrap by default: small icons would form one long row and
        // the list one long column.
        m_iconView->setWrapping(true);
        m_iconView->setResizeMode(QListView::Adjust);
    }
    // The stack hides the old control, so the focus is moved on if it was there. The proxy passes
    // a setFocus on the pane, such as the one in ShowContextMenu, to the visible control.
    m_stack->setCurrentWidget(CurrentControl());
    setFocusProxy(CurrentControl());
    if (hadFocus)
        CurrentControl()->setFocus();
}

// Three selected files give "Selected files: 3, Size: " and their total, one gives "Selected file:
// 1, Size: ". Without a connection or a selection the text is empty, and that result is kept too
// until the flag is set again.
QString CFileView::GetStatusText()
{
    if (m_statusStale) {
        m_statusStale = false;
        m_statusText.clear();
        if (m_connection) {
            QList<FileItem *> items;
            GetSelectedItems(items);
            if (!items.isEmpty()) {
                quint64 size = 0;
                for (const FileItem *item : items)
                    size += item->size;
                m_statusText = QStringLiteral("Selected file%1: %2, Size: %3")
                                   .arg(items.size() > 1 ? QStringLiteral("s") : QString())
                                   .arg(items.size())
                                   .arg(SizeText(size, 1));
            }
        }
    }
    return m_statusText;
}

bool CFileView::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::KeyPress && (watched == m_iconView || watched == m_detailsView)) {
        auto *key = static_cast<QKeyEvent *>(event);
        if (key->key() == Qt::Key_Backspace && key->modifiers() == Qt::NoModifier) {
            OnBackspace();
            return true;
        }
        // Enter on the number pad carries KeypadModifier, so that one is masked out; with Ctrl,
        // Shift or Alt held the key goes on to the control.
        if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) &&
            !(key->modifiers() & ~Qt::KeypadModifier)) {
            // The current row is opened, whatever else is selected. Without a current row this
            // passes -1, for which ItemAt returns null and nothing is emitted.
            OpenRow(SelectionModel()->currentIndex().row());
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void CFileView::OpenRow(int row)
{
    if (FileItem *item = m_model->ItemAt(row))
        emit OpenRequested(CommandPath(item));
}

void CFileView::OnBackspace()
{
    if (!m_folder)
        return;
    if (m_folderView)
        m_folderView->SelectParentFolder();
    // Selecting the parent can bring new rows into the model, so the first index is fetched only
    // now. In an empty list it is invalid, and just the focus is set.
    const QModelIndex first = m_model->index(0, 0);
    if (first.isValid())
        SelectionModel()->setCurrentIndex(first, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    CurrentControl()->setFocus();
}

// The return value tells whether the pane knows the command, and state.enabled whether it can run
// now. CommandEnabled needs both to be true.
bool CFileView::UpdateCommand(int id, CommandState &state)
{
    switch (id) {
    case ID_VIEW_REFRESH:
        state.enabled = m_folderView ? m_folderView->Connection() != nullptr : m_connection != nullptr;
        return true;
    case ID_EDIT_PROPERTIES:
    case ID_FILE_OPEN:
        state.enabled = SelectedRowCount() == 1;
        return true;
    case ID_EDIT_COPY:
        state.enabled = m_drop->CanCopy();
        return true;
    case ID_EDIT_DELETE:
    case ID_EDIT_RENAME:
    case ID_CREATE_FOLDER:
    case ID_EDIT_PASTE:
        return UpdateListCommand(id, state);
    default:
        return false;
    }
}

void CFileView::HandleCommand(int id)
{
    switch (id) {
    case ID_VIEW_REFRESH:
        if (m_folderView && m_folder)
            m_folderView->RefreshFolder(m_folder, true, true, nullptr);
        break;
    case ID_EDIT_PROPERTIES: {
        QList<FileItem *> items;
        GetSelectedItems(items);
        // Tested here again because the handler does not ask UpdateCommand itself. If several rows
        // are selected, the topmost is shown, as the items come in row order.
        if (items.isEmpty())
            break;
        CPropertiesDlg dlg(window(), false);
        dlg.SetItem(items.first());
        dlg.exec();
        break;
    }
    case ID_EDIT_COPY:
        m_drop->Copy();
        break;
    case ID_FILE_OPEN: {
        QList<FileItem *> items;
        GetSelectedItems(items);
        // Unlike Properties, this does nothing unless exactly one row is selected.
        if (items.size() == 1)
            emit OpenRequested(CommandPath(items.first()));
        break;
    }
    case ID_EDIT_DELETE:
    case ID_EDIT_RENAME:
    case ID_CREATE_FOLDER:
    case ID_EDIT_PASTE:
        HandleListCommand(id);
        break;
    default:
        break;
    }
}
