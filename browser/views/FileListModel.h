// The rows of the file list: borrowed file records of the shown folder in
// display order, with the columns "Name", "Compressed Size" and "Date". Text
// is made per visible cell when a view asks; icons come from the file-type
// table and are looked up once per record.
#pragma once

#include "StorageItems.h"

#include <QAbstractTableModel>
#include <QVector>

class CFileListModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { kNameColumn = 0, kSizeColumn = 1, kDateColumn = 2, kColumnCount = 3 };

    using QAbstractTableModel::QAbstractTableModel;

    // Replaces the rows (the whole list is laid out again).
    void SetItems(QVector<FileItem *> items);
    const QVector<FileItem *> &Items() const { return m_items; }
    FileItem *ItemAt(int row) const { return row >= 0 && row < m_items.size() ? m_items[row] : nullptr; }
    // Large icons (view mode 0) use the large cache of each record.
    void SetLargeIcons(bool large) { m_largeIcons = large; }

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

private:
    QVector<FileItem *> m_items;
    bool m_largeIcons = false;
};

// The list's order: by name (ASCII letters folded), size or time, ties by
// name; descending is the ascending order reversed. A strict ordering for
// every column.
bool FileItemLess(const FileItem *a, const FileItem *b, int column, bool ascending);
