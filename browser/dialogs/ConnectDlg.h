// The Connection dialog of the Connect command (template 130).
#pragma once

#include <QDialog>
#include <QString>

class CConnectDlg : public QDialog {
    Q_OBJECT
public:
    explicit CConnectDlg(QWidget *parent = nullptr);

    QString m_email;     // edit 1002; preset by the caller
    QString m_password;  // edit 1001

protected:
    void showEvent(QShowEvent *event) override;
    void accept() override;

private:
    bool m_initialized = false;
};
