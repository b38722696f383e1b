/*
 * Keeps at most one overlay child per viewport, made at the first showing and then reused. Show
 * and IsShown share no pointer; each finds the overlay by type among the viewport's direct
 * children. As its parent, the viewport deletes it.
 */
#include "DropHighlight.h"

#include <QAbstractItemView>
#include <QPainter>

namespace {
constexpr int kFrameWidth = 2;
}

CDropHighlightFrame::CDropHighlightFrame(QWidget *viewport) : QWidget(viewport)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setObjectName(QStringLiteral("dropHighlight"));
}

void CDropHighlightFrame::Show(QAbstractItemView *view, bool shown)
{
    QWidget *viewport = view->viewport();
    auto *frame = viewport->findChild<CDropHighlightFrame *>(QString(), Qt::FindDirectChildrenOnly);
    if (!frame) {
        if (!shown)
            return;
        frame = new CDropHighlightFrame(viewport);
    }
    if (shown) {
        frame->setGeometry(viewport->rect());
        frame->raise();
    }
    frame->setVisible(shown);
}

bool CDropHighlightFrame::IsShown(const QAbstractItemView *view)
{
    const auto *frame = view->viewport()->findChild<CDropHighlightFrame *>(QString(), Qt::FindDirectChildrenOnly);
    return frame && frame->isVisible();
}

void CDropHighlightFrame::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    QPen pen(palette().color(QPalette::Highlight));
    pen.setWidth(kFrameWidth);
    pen.setJoinStyle(Qt::MiterJoin);
    painter.setPen(pen);
    // The pen straddles its path, so the path lies 1 inside: on a viewport 100 wide it runs from 1
    // to 99, and the stroke covers 0 to 2 and 98 to 100, uncut.
    painter.drawRect(rect().adjusted(kFrameWidth / 2, kFrameWidth / 2, -kFrameWidth / 2, -kFrameWidth / 2));
}
