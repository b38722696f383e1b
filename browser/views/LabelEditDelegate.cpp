#include "LabelEditDelegate.h"

#include <QKeyEvent>
#include <QLineEdit>
#include <QPersistentModelIndex>
#include <QThread>
#include <QTimer>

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

namespace {

constexpr int kBusyRetryMs = 50;

// Hands the text over once the event loop is back at the depth of the
// commit. An edit ended by a click elsewhere commits just before that click
// runs its own command (listing the folder clicked, a context menu, a
// question): the rename must not run inside that command's wait, where its
// listings would fail as busy and take the tree's folders with them.
void HandOverWhenBack(QObject *context, const CLabelEditDelegate::Edited &edited, const QPersistentModelIndex &at,
                      const QString &text, int loopLevel, int delayMs)
{
    QTimer::singleShot(delayMs, context, [context, edited, at, text, loopLevel] {
        if (QThread::currentThread()->loopLevel() > loopLevel)
            HandOverWhenBack(context, edited, at, text, loopLevel, kBusyRetryMs);
        else
            edited(at, text);
    });
}

} // namespace

void CLabelEditDelegate::setModelData(QWidget *editor, QAbstractItemModel *, const QModelIndex &index) const
{
    auto *edit = qobject_cast<QLineEdit *>(editor);
    if (!edit || edit->text().isEmpty())
        return;
    // The rename runs storage operations behind progress dialogs: it starts
    // after the editor has closed, not inside its commit.
    HandOverWhenBack(parent(), m_edited, QPersistentModelIndex(index), edit->text(),
                     QThread::currentThread()->loopLevel(), 0);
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
