// The start of a drag in an item control: a press of the left button on an
// item, then a move of at least the desktop's drag distance with the button
// held. Fed with the control viewport's mouse events by the pane's filter.
#pragma once

#include <QApplication>
#include <QMouseEvent>
#include <QPoint>

#include <functional>

class DragStartTracker {
public:
    // canStart: whether a press at this viewport point may start a drag.
    // start: runs the drag from the press's screen point. True when the
    // event was used for the drag (the control must not see it).
    bool Filter(QEvent *event, const std::function<bool(const QPoint &)> &canStart,
                const std::function<void(const QPoint &)> &start)
    {
        switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonDblClick: {
            auto *e = static_cast<QMouseEvent *>(event);
            m_pressPos = e->globalPosition().toPoint();
            m_pressed = e->button() == Qt::LeftButton && canStart(e->position().toPoint());
            return false;
        }
        case QEvent::MouseMove: {
            auto *e = static_cast<QMouseEvent *>(event);
            if (!m_pressed || !(e->buttons() & Qt::LeftButton))
                return false;
            if ((e->globalPosition().toPoint() - m_pressPos).manhattanLength() >= QApplication::startDragDistance()) {
                m_pressed = false;
                start(m_pressPos);
            }
            return true;
        }
        case QEvent::MouseButtonRelease:
            m_pressed = false;
            return false;
        default:
            return false;
        }
    }

private:
    QPoint m_pressPos;
    bool m_pressed = false;
};
