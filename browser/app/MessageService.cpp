#include "MessageService.h"

#include <QApplication>
#include <QGuiApplication>
#include <QWidget>

namespace MessageService {

namespace {
Handler &CurrentHandler()
{
    static Handler handler;
    return handler;
}

QString &ShownDetail()
{
    static QString detail;
    return detail;
}
} // namespace

QMessageBox::StandardButton Show(QWidget *parent, const QString &text,
                                 QMessageBox::StandardButtons buttons,
                                 QMessageBox::Icon icon, const QString &detail)
{
    ShownDetail() = detail;
    if (CurrentHandler())
        return CurrentHandler()(text, buttons);
    if (!parent)
        parent = QApplication::activeWindow();
    QMessageBox box(icon, QStringLiteral("Tavix File Browser"), text, buttons, parent);
    if (!detail.isEmpty()) {
        box.setInformativeText(detail);
        box.setTextInteractionFlags(Qt::TextSelectableByMouse);
    }
    // A wait cursor set by the caller is not shown over the box.
    const bool waiting = QGuiApplication::overrideCursor() != nullptr;
    if (waiting)
        QGuiApplication::setOverrideCursor(Qt::ArrowCursor);
    const int answer = box.exec();
    if (waiting)
        QGuiApplication::restoreOverrideCursor();
    return static_cast<QMessageBox::StandardButton>(answer);
}

QString LastDetail()
{
    return ShownDetail();
}

void SetHandler(Handler handler)
{
    CurrentHandler() = std::move(handler);
}

} // namespace MessageService
