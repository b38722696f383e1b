// The Connection dialog of the Connect command (template 130). Its
// "Remember password" box keeps the password in the desktop's secret store
// (RememberedPassword) for the e-mail address.
#pragma once

#include <QDialog>
#include <QString>

class CConnectDlg : public QDialog {
    Q_OBJECT
public:
    explicit CConnectDlg(QWidget *parent = nullptr);

    QString m_email;        // edit 1002; preset by the caller
    QString m_password;     // edit 1001
    bool m_remember = false; // check box 1005

    // Before exec(): fills the password kept for m_email, if any, and checks
    // the box; without a secret store the box is disabled and says why.
    void LoadRememberedPassword();
    // After the account service took the password: keeps it when asked to.
    void KeepPasswordIfAsked() const;
    // After the account service refused the password: a kept one that was
    // refused is forgotten.
    void ForgetRefusedPassword() const;

protected:
    void showEvent(QShowEvent *event) override;
    void accept() override;

private:
    bool m_initialized = false;
    bool m_storeAvailable = false;
    QString m_rememberedEmail;     // what the store gave, for which address
    QString m_rememberedPassword;
};
