// Every message box of the program goes through this service, so that tests
// can answer them.
#pragma once

#include <QMessageBox>
#include <QString>

#include <functional>

class QWidget;

namespace MessageService {

// One box as the program asks for it.
struct Request {
    QString text;
    QMessageBox::StandardButtons buttons;
    QMessageBox::StandardButton defaultButton = QMessageBox::NoButton;   // none: the style's choice
    QMessageBox::Icon icon = QMessageBox::Warning;
};

using Handler = std::function<QMessageBox::StandardButton(
    const QString &text, QMessageBox::StandardButtons buttons)>;
using RequestHandler = std::function<QMessageBox::StandardButton(const Request &request)>;

// Shows text in the application's message box (caption "Tavix File Browser")
// with the given buttons, on the user-interface thread, and returns the
// button pressed. parent null: the active window or the main window.
// detail, when given, is shown under the text as the box's informative text
// (why an operation failed), where it can be read and copied.
QMessageBox::StandardButton Show(QWidget *parent, const QString &text,
                                 QMessageBox::StandardButtons buttons = QMessageBox::Ok,
                                 QMessageBox::Icon icon = QMessageBox::Warning,
                                 QMessageBox::StandardButton defaultButton = QMessageBox::NoButton,
                                 const QString &detail = QString());

// The detail of the last box shown (also when a handler answered it).
QString LastDetail();

// A question whose Yes deletes or replaces something: No is its default
// button, so that Enter destroys nothing.
QMessageBox::StandardButton AskBeforeDestroying(
    QWidget *parent, const QString &text,
    QMessageBox::StandardButtons buttons = QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);

// Replaces the real box; an empty handler brings the real box back.
void SetHandler(Handler handler);
void SetRequestHandler(RequestHandler handler);

} // namespace MessageService
