// The Change Password dialog (template 131).
#pragma once

#include <QDialog>
#include <QString>

class CChangePasswordDlg : public QDialog {
    Q_OBJECT
public:
    explicit CChangePasswordDlg(QWidget *parent = nullptr);

    QString m_expectedPassword;  // set by the caller; never shown
    QString m_newPassword;       // edit 1004
    QString m_confirmation;      // edit 1002

protected:
    void accept() override;
};
