#include "LabelEditDelegate.h"

#include <QKeyEvent>
#include <QLineEdit>
#include <QPersistentModelIndex>

CLabelEditDelegate::CLabelEditDelegate(CanEdit canEdit, Edited edited, QObject *parent)
    : QStyledItemDelegate(parent), m_canEdit(std::move(canEdit)), m_edited(std::move(edited))
{
}

QWidget *CLabelEditDelegate::createEditor(QWidget *parent, const QStyleOptionViewItem &option,
                                          const QModelIndex &index) const
{
    if (!m_canEdit(index))
        return nullptr;
    return QStyledItemDelegate::createEditor(parent, option, index);
}

void CLabelEditDelegate::setEditorData(QWidget *editor, const QModelIndex &index) const
{
    if (auto *edit = qobject_cast<QLineEdit *>(editor)) {
        edit->setText(index.data(Qt::DisplayRole).toString());
        edit->selectAll();
    }
}

void CLabelEditDelegate::setModelData(QWidget *editor, QAbstractItemModel *, const QModelIndex &index) const
{
    auto *edit = qobject_cast<QLineEdit *>(editor);
    if (!edit || edit->text().isEmpty())
        return;
    // The rename runs storage operations behind progress dialogs: it starts
    // after the editor has closed, not inside its commit.
    const QPersistentModelIndex at(index);
    const QString text = edit->text();
    const Edited edited = m_edited;
    QMetaObject::invokeMethod(
        parent(), [edited, at, text] { edited(at, text); }, Qt::QueuedConnection);
}

bool CLabelEditDelegate::eventFilter(QObject *editor, QEvent *event)
{
    const bool handled = QStyledItemDelegate::eventFilter(editor, event);
    if (event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent *>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter)
            return true;
    }
    return handled;
}
