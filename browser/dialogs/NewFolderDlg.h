// The New Folder dialog of the Create Folder command (template 142).
#pragma once

#include <QDialog>
#include <QString>

class CNewFolderDlg : public QDialog {
    Q_OBJECT
public:
    explicit CNewFolderDlg(QWidget *parent = nullptr);

    QString m_folderName;  // edit 1017; trimmed after OK

protected:
    void accept() override;
};
