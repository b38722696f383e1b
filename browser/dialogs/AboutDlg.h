// The About box (template 100).
#pragma once

#include <QDialog>

class QLabel;

class CAboutDlg : public QDialog {
    Q_OBJECT
public:
    explicit CAboutDlg(QWidget *parent = nullptr);

    // The version text of the program, in the resource form "0, 1, 0, 21".
    static const char kVersionText[];

    QLabel *m_versionLine = nullptr;  // control 1021
};
