#include "MessageService.h"

#include <QApplication>
#include <QWidget>

namespace MessageService {

namespace {
Handler &CurrentHandler()
{
    static Handler handler;
    return handler;
}
} // namespace

QMessageBox::StandardButton Show(QWidget *parent, const QString &text,
                                 QMessageBox::StandardButtons buttons,
                                 QMessageBox::Icon icon)
{
    if (CurrentHandler())
        return CurrentHandler()(text, buttons);
    if (!parent)
        parent = QApplication::activeWindow();
    QMessageBox box(icon, QStringLiteral("Tavix File Browser"), text, buttons, parent);
    return static_cast<QMessageBox::StandardButton>(box.exec());
}

void SetHandler(Handler handler)
{
    CurrentHandler() = std::move(handler);
}

} // namespace MessageService
