/*
 * Serves borrowed records to item views as a flat table, one record per row. SetItems takes rows
 * in their final order, for which a caller can sort with FileItemLess; the model itself does not
 * reorder them. Cells are worked out in data on request, and the one thing written back is the
 * icon index kept in the record.
 */
#include "FileListModel.h"

#include "FileTypes.h"
#include "Formatters.h"

void CFileListModel::SetItems(QVector<FileItem *> items)
{
    // The reset makes attached views drop their selection, current row and stored indexes, so none
    // still points into the old rows.
    beginResetModel();
    m_items = std::move(items);
    endResetModel();
}

int CFileListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_items.size());
}

int CFileListModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : kColumnCount;
}

QVariant CFileListModel::data(const QModelIndex &index, int role) const
{
    FileItem *item = ItemAt(index.row());
    if (!item)
        return {};
    if (role == Qt::DisplayRole) {
        switch (index.column()) {
        case kNameColumn:
            return item->name;
        case kSizeColumn:
            return SizeText(item->size, kSizeReadable);
        case kDateColumn:
            return FileTimeText(item->modified, 0, 1);
        default:
            return QStringLiteral("?");
        }
    }
    if (role == Qt::DecorationRole && index.column() == kNameColumn) {
        // The reference aims at a field of the record, so the index found for -1 (not looked up
        // yet) outlasts this call and later resets of the rows.
        int &cached = m_largeIcons ? item->largeIconIndex : item->smallIconIndex;
        if (cached == -1)
            cached = FileTypeIndex(item->name);
        return FileTypeIcon(cached);
    }
    return {};
}

QVariant CFileListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    switch (section) {
    case kNameColumn:
        return QStringLiteral("Name");
    case kSizeColumn:
        return QStringLiteral("Compressed Size");
    case kDateColumn:
        return QStringLiteral("Date");
    default:
        return {};
    }
}

Qt::ItemFlags CFileListModel::flags(const QModelIndex &index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    // The name is edited in place by Rename.
    const Qt::ItemFlags editable = index.column() == kNameColumn ? Qt::ItemIsEditable : Qt::NoItemFlags;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren | editable;
}

bool FileItemLess(const FileItem *a, const FileItem *b, int column, bool ascending)
{
    // Swapping the operands reverses ties too. For sizes 5 and 9 descending the test becomes 9 <
    // 5, which is false, so 5 does not come first.
    if (!ascending)
        std::swap(a, b);
    // Ties fall back to the name, then to the name's exact letters.
    const int byName = CompareNoCase(a->name, b->name);
    const bool nameLess = byName != 0 ? byName < 0 : a->name < b->name;
    switch (column) {
    case CFileListModel::kNameColumn:
        return nameLess;
    case CFileListModel::kSizeColumn:
        return a->size != b->size ? a->size < b->size : nameLess;
    case CFileListModel::kDateColumn:
        return a->modified != b->modified ? a->modified < b->modified : nameLess;
    default:
        // An unknown column makes every pair equal, which is still a valid ordering for a sort.
        return false;
    }
}
