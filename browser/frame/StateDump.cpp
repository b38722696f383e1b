/*
 * Builds a tab-separated text picture of the main window and saves it when it differs from the one
 * last saved. WriteStateDump() puts down the window line, walks the tree with DumpNodes(), adds
 * the list with DumpList() and ends with the two status texts. Each record starts with a word for
 * its kind, such as "node" or "row", and a reader depends on the order of the fields after it.
 */
#include "StateDump.h"

#include "DropHighlight.h"
#include "FileListModel.h"
#include "FileView.h"
#include "FolderView.h"
#include "MainFrame.h"

#include <QFile>
#include <QAbstractItemView>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QSaveFile>
#include <QTextStream>
#include <QTreeView>
#include <QTreeWidget>

namespace {

constexpr int kMaxRows = 200;

// Only the origin is turned into screen coordinates: 0,24 sized 120 x 18 in a widget at 100,200
// gives "100 224 120 18".
QString Rect(const QWidget *widget, const QRect &local)
{
    const QPoint topLeft = widget->mapToGlobal(local.topLeft());
    return QStringLiteral("%1 %2 %3 %4").arg(topLeft.x()).arg(topLeft.y()).arg(local.width()).arg(local.height());
}

void DumpNodes(QTextStream &out, const CFolderView *view, const QTreeWidgetItem *node, int depth)
{
    const QTreeWidget *tree = view->TreeControl();
    const QRect rect = tree->visualItemRect(node);
    const bool dropTarget = node == view->DropHighlightNode();
    out << "node\t" << depth << '\t' << node->text(0) << '\t' << (node->isExpanded() ? "expanded" : "collapsed")
        << '\t' << (node->isSelected() ? "selected" : "-") << '\t' << Rect(tree->viewport(), rect) << '\t'
        << (dropTarget ? "droptarget" : "-") << '\n';
    if (!node->isExpanded())
        return;
    for (int i = 0; i < node->childCount(); ++i) {
        // A child without an item is left out together with everything below it.
        if (CFolderView::ItemOfNode(node->child(i)))
            DumpNodes(out, view, node->child(i), depth + 1);
    }
}

void DumpList(QTextStream &out, const CFileView *view)
{
    const CFileListModel *model = view->Model();
    const QHeaderView *header = view->DetailsControl()->header();
    out << "mode\t" << view->GetViewMode() << '\n';
    out << "sort\t" << view->SortColumn() << '\t' << (view->IsAscending() ? "ascending" : "descending") << '\n';
    for (int c = 0; c < model->columnCount(); ++c) {
        const QRect rect(header->sectionViewportPosition(c), 0, header->sectionSize(c), header->height());
        out << "header\t" << c << '\t' << model->headerData(c, Qt::Horizontal).toString() << '\t'
            << Rect(header->viewport(), rect) << '\n';
    }
    // The full count, even when fewer rows follow: a list of 250 gives "rows 250" and kMaxRows
    // (200) row records.
    out << "rows\t" << model->rowCount() << '\n';
    // Row rectangles come from the control of the current mode, while the headers above are
    // measured on the details control in every mode.
    const QAbstractItemView *control = view->CurrentControl();
    out << "listdrop\t" << (CDropHighlightFrame::IsShown(control) ? "framed" : "-") << '\n';
    for (int r = 0; r < model->rowCount() && r < kMaxRows; ++r) {
        out << "row\t" << Rect(control->viewport(), control->visualRect(model->index(r, 0)));
        for (int c = 0; c < model->columnCount(); ++c)
            out << '\t' << model->data(model->index(r, c)).toString();
        out << '\t' << (model->data(model->index(r, 0), Qt::DecorationRole).value<QIcon>().isNull() ? "noicon" : "icon")
            << '\t' << (view->SelectionModel()->isRowSelected(r, QModelIndex()) ? "selected" : "-") << '\n';
    }
}

} // namespace

void WriteStateDump(CMainFrame *frame)
{
    // Read once per process, so changing the variable later has no effect.
    static const QString path = qEnvironmentVariable("BROWSER_STATE_FILE");
    static QString last;
    if (path.isEmpty() || !frame->FolderView())
        return;
    QString text;
    QTextStream out(&text);
    out << "window\t" << frame->windowTitle() << '\t' << (frame->isEnabled() ? "enabled" : "disabled") << '\n';
    const QTreeWidget *tree = frame->FolderView()->TreeControl();
    for (int i = 0; i < tree->topLevelItemCount(); ++i)
        DumpNodes(out, frame->FolderView(), tree->topLevelItem(i), 0);
    DumpList(out, frame->FileView());
    out << "status0\t" << frame->StatusPane0()->text() << '\n';
    out << "status1\t" << frame->StatusPane1()->text() << '\n';
    out.flush();
    if (text == last)
        return;
    // QSaveFile replaces the target only on commit(), so a reader does not meet a half-written
    // picture.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return;
    file.write(text.toUtf8());
    // Kept only after a successful commit, so a failed write is tried again on the next call.
    if (file.commit())
        last = text;
}
