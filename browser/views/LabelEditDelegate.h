// In-place editing of a name in the tree or the list. The control keeps its
// old label: a committed text is handed to the pane, which renames the item
// remotely and lists the folder again. Editing starts only where the pane
// allows it.
#pragma once

#include <QStyledItemDelegate>

#include <functional>

class CLabelEditDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    using CanEdit = std::function<bool(const QModelIndex &index)>;
    // Called once editing has ended, after the editor is gone.
    using Edited = std::function<void(const QModelIndex &index, const QString &text)>;

    CLabelEditDelegate(CanEdit canEdit, Edited edited, QObject *parent);

    QWidget *createEditor(QWidget *parent, const QStyleOptionViewItem &option,
                          const QModelIndex &index) const override;
    void setEditorData(QWidget *editor, const QModelIndex &index) const override;
    void setModelData(QWidget *editor, QAbstractItemModel *model, const QModelIndex &index) const override;

protected:
    // Enter ends the editing and goes no further: the view would take it as
    // Open.
    bool eventFilter(QObject *editor, QEvent *event) override;

private:
    CanEdit m_canEdit;
    Edited m_edited;
};
