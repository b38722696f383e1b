/*
 * Checks a password change against values held in memory: the caller sets m_expectedPassword
 * beforehand and reads m_newPassword once the dialog was accepted. Nothing is sent or stored here.
 */
#include "ChangePasswordDlg.h"

#include "DialogTemplate.h"
#include "MessageService.h"

#include <QLineEdit>

namespace {
QString FieldText(QWidget *dlg, int id)
{
    auto *edit = qobject_cast<QLineEdit *>(DialogControl(dlg, id));
    return edit ? edit->text() : QString();
}

void FocusField(QWidget *dlg, int id)
{
    if (auto *edit = qobject_cast<QLineEdit *>(DialogControl(dlg, id))) {
        edit->setFocus();
        edit->selectAll();
    }
}
} // namespace

CChangePasswordDlg::CChangePasswordDlg(QWidget *parent) : QDialog(parent)
{
    BuildDialogFromTemplate(this, 131);
}

void CChangePasswordDlg::accept()
{
    // Both members are filled before the checks, so after a refused attempt and a Cancel they
    // still hold the refused text. They count only when the dialog was accepted.
    m_newPassword = FieldText(this, 1004);
    m_confirmation = FieldText(this, 1002);
    if (FieldText(this, 1003) != m_expectedPassword) {
        MessageService::Show(this, QStringLiteral("Invalid value of old password"));
        FocusField(this, 1003);
        // Returning without QDialog::accept() keeps the dialog open for another try.
        return;
    }
    // The account service refuses an empty password at sign-in: a key
    // object protected by one would open with no password that signs in.
    if (m_newPassword.isEmpty()) {
        MessageService::Show(this, QStringLiteral("Enter the new password."));
        FocusField(this, 1004);
        return;
    }
    if (m_newPassword != m_confirmation) {
        MessageService::Show(this, QStringLiteral("Passwords are not the same."));
        FocusField(this, 1004);
        return;
    }
    QDialog::accept();
}
