/*
 * Shows a message box, or passes the question to an installed handler and returns its answer. Both
 * setters fill the same stored handler, so the latest call replaces whatever was set before, and
 * Show consults it on each request.
 */
#include "MessageService.h"

#include <QApplication>
#include <QGuiApplication>
#include <QWidget>

namespace MessageService {

namespace {
RequestHandler &CurrentHandler()
{
    static RequestHandler handler;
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
                                 QMessageBox::Icon icon,
                                 QMessageBox::StandardButton defaultButton, const QString &detail)
{
    // Stored on every call, so a box without detail clears the text left by the previous one.
    ShownDetail() = detail;
    // The request carries neither parent nor detail; a handler that needs the detail can call
    // LastDetail, already updated here.
    if (CurrentHandler())
        return CurrentHandler()(Request{text, buttons, defaultButton, icon});
    if (!parent)
        parent = QApplication::activeWindow();
    QMessageBox box(icon, QStringLiteral("Tavix File Browser"), text, buttons, parent);
    if (defaultButton != QMessageBox::NoButton)
        box.setDefaultButton(defaultButton);
    if (!detail.isEmpty()) {
        box.setInformativeText(detail);
        box.setTextInteractionFlags(Qt::TextSelectableByMouse);
    }
    // A wait cursor set by the caller is not shown over the box.
    const bool waiting = QGuiApplication::overrideCursor() != nullptr;
    // Override cursors form a stack, so this push needs exactly one matching restore after the box
    // closes.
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

QMessageBox::StandardButton AskBeforeDestroying(QWidget *parent, const QString &text,
                                                QMessageBox::StandardButtons buttons)
{
    return Show(parent, text, buttons, QMessageBox::Question, QMessageBox::No);
}

void SetHandler(Handler handler)
{
    // Tested before wrapping: a lambda around an empty handler would itself count as set, and Show
    // would call it.
    if (!handler) {
        CurrentHandler() = {};
        return;
    }
    CurrentHandler() = [handler = std::move(handler)](const Request &request) {
        return handler(request.text, request.buttons);
    };
}

void SetRequestHandler(RequestHandler handler)
{
    CurrentHandler() = std::move(handler);
}

} // namespace MessageService
