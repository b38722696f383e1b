#include "ConnectDlg.h"

#include "DialogTemplate.h"

#include <QLineEdit>

CConnectDlg::CConnectDlg(QWidget *parent) : QDialog(parent)
{
    BuildDialogFromTemplate(this, 130);
}

void CConnectDlg::showEvent(QShowEvent *event)
{
    if (!m_initialized) {
        m_initialized = true;
        auto *email = qobject_cast<QLineEdit *>(DialogControl(this, 1002));
        auto *password = qobject_cast<QLineEdit *>(DialogControl(this, 1001));
        if (email && password) {
            email->setText(m_email);
            password->setText(m_password);
            // With a remembered e-mail the caret goes to the password.
            if (!m_email.isEmpty())
                password->setFocus();
            else
                email->setFocus();
        }
    }
    QDialog::showEvent(event);
}

void CConnectDlg::accept()
{
    if (auto *email = qobject_cast<QLineEdit *>(DialogControl(this, 1002)))
        m_email = email->text();
    if (auto *password = qobject_cast<QLineEdit *>(DialogControl(this, 1001)))
        m_password = password->text();
    QDialog::accept();
}
