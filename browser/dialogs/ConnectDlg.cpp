/*
 * Passes sign-in data between the caller, the controls and the password store. The caller sets
 * m_email and calls LoadRememberedPassword; the first show copies the members into the controls,
 * and accept copies them back. After the sign-in attempt the caller reports the outcome through
 * KeepPasswordIfAsked or ForgetRefusedPassword.
 */
#include "ConnectDlg.h"

#include "DialogTemplate.h"
#include "RememberedPassword.h"

#include <QCheckBox>
#include <QLineEdit>

namespace {

constexpr int kOkButton = 1;
constexpr int kPasswordEdit = 1001;
constexpr int kEmailEdit = 1002;
constexpr int kRememberBox = 1005;

} // namespace

CConnectDlg::CConnectDlg(QWidget *parent) : QDialog(parent)
{
    BuildDialogFromTemplate(this, 130);
}

void CConnectDlg::LoadRememberedPassword()
{
    auto *box = qobject_cast<QCheckBox *>(DialogControl(this, kRememberBox));
    const QString why = RememberedPassword::WhyUnavailable();
    // An empty reason means the store can be used. The flag starts false, so unless this method
    // has run, nothing is kept or forgotten later.
    m_storeAvailable = why.isEmpty();
    if (box) {
        box->setEnabled(m_storeAvailable);
        box->setToolTip(why);
    }
    if (!m_storeAvailable || m_email.isEmpty())
        return;
    m_rememberedEmail = m_email;
    m_rememberedPassword = RememberedPassword::Read(m_email);
    if (m_rememberedPassword.isEmpty())
        return;
    // Replaces a password preset by the caller; when the store has none, the preset stays.
    m_password = m_rememberedPassword;
    m_remember = true;
}

void CConnectDlg::KeepPasswordIfAsked() const
{
    if (m_storeAvailable && m_remember)
        RememberedPassword::Keep(m_email, m_password);
}

void CConnectDlg::ForgetRefusedPassword() const
{
    // Both values must still be the pair read from the store: a newly typed password that is
    // refused leaves the kept one alone.
    if (m_storeAvailable && !m_rememberedPassword.isEmpty() && m_email == m_rememberedEmail
        && m_password == m_rememberedPassword)
        RememberedPassword::Forget(m_email);
}

void CConnectDlg::showEvent(QShowEvent *event)
{
    // Show events can come more than once; filling only at the first keeps what the user has typed
    // since.
    if (!m_initialized) {
        m_initialized = true;
        auto *email = qobject_cast<QLineEdit *>(DialogControl(this, kEmailEdit));
        auto *password = qobject_cast<QLineEdit *>(DialogControl(this, kPasswordEdit));
        if (auto *box = qobject_cast<QCheckBox *>(DialogControl(this, kRememberBox)))
            box->setChecked(m_remember);
        if (email && password) {
            email->setText(m_email);
            password->setText(m_password);
            // A filled dialog needs only OK; with a remembered e-mail the
            // caret goes to the password.
            QWidget *ok = DialogControl(this, kOkButton);
            if (!m_email.isEmpty() && !m_password.isEmpty() && ok)
                ok->setFocus();
            else if (!m_email.isEmpty())
                password->setFocus();
            else
                email->setFocus();
        }
    }
    QDialog::showEvent(event);
}

void CConnectDlg::accept()
{
    if (auto *email = qobject_cast<QLineEdit *>(DialogControl(this, kEmailEdit)))
        m_email = email->text();
    if (auto *password = qobject_cast<QLineEdit *>(DialogControl(this, kPasswordEdit)))
        m_password = password->text();
    if (auto *box = qobject_cast<QCheckBox *>(DialogControl(this, kRememberBox)))
        m_remember = box->isChecked();
    // Unchecking the box forgets the password at once.
    if (m_storeAvailable && !m_remember && !m_email.isEmpty())
        RememberedPassword::Forget(m_email);
    QDialog::accept();
}
