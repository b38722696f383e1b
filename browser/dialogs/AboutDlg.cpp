#include "AboutDlg.h"

#include "DialogTemplate.h"

#include <QLabel>

const char CAboutDlg::kVersionText[] = "0, 1, 0, 21";

CAboutDlg::CAboutDlg(QWidget *parent) : QDialog(parent)
{
    BuildDialogFromTemplate(this, 100);
    m_versionLine = qobject_cast<QLabel *>(DialogControl(this, 1021));
    if (m_versionLine) {
        QString version = QString::fromLatin1(kVersionText);
        version.replace(QStringLiteral(", "), QStringLiteral("."));
        m_versionLine->setText(QStringLiteral("Browser version %1").arg(version));
    }
}
