// Every message box of the program goes through this service, so that tests
// can answer them.
#pragma once

#include <QMessageBox>
#include <QString>

#include <functional>

class QWidget;

namespace MessageService {

using Handler = std::function<QMessageBox::StandardButton(
    const QString &text, QMessageBox::StandardButtons buttons)>;

// Shows text in the application's message box (caption "Tavix File Browser")
// with the given buttons, on the user-interface thread, and returns the
// button pressed. parent null: the active window or the main window.
// detail, when given, is shown under the text as the box's informative text
// (why an operation failed), where it can be read and copied.
QMessageBox::StandardButton Show(QWidget *parent, const QString &text,
                                 QMessageBox::StandardButtons buttons = QMessageBox::Ok,
                                 QMessageBox::Icon icon = QMessageBox::Warning,
                                 const QString &detail = QString());

// The detail of the last box shown (also when a handler answered it).
QString LastDetail();

// Replaces the real box; an empty handler brings the real box back.
void SetHandler(Handler handler);

} // namespace MessageService
