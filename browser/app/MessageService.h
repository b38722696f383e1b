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
QMessageBox::StandardButton Show(QWidget *parent, const QString &text,
                                 QMessageBox::StandardButtons buttons = QMessageBox::Ok,
                                 QMessageBox::Icon icon = QMessageBox::Warning);

// Replaces the real box; an empty handler brings the real box back.
void SetHandler(Handler handler);

} // namespace MessageService
