/*
 * Accepts a folder name only after it has passed three checks in turn: not empty, no forbidden
 * character, and IsEntryName. The first failure supplies the message and keeps the dialog open.
 */
#include "NewFolderDlg.h"

#include "DialogTemplate.h"
#include "EntryName.h"
#include "MessageService.h"

#include <QLineEdit>

CNewFolderDlg::CNewFolderDlg(QWidget *parent) : QDialog(parent)
{
    BuildDialogFromTemplate(this, 142);
}

void CNewFolderDlg::accept()
{
    auto *edit = qobject_cast<QLineEdit *>(DialogControl(this, 1017));
    // Trimmed before the checks, so a name made of spaces counts as empty.
    m_folderName = edit ? edit->text().trimmed() : QString();
    QString problem;
    if (m_folderName.isEmpty()) {
        problem = QStringLiteral("Enter the name of folder.");
    } else {
        static const QString kInvalid = QStringLiteral("\\/*?\n\r;");
        for (QChar c : kInvalid) {
            if (m_folderName.contains(c)) {
                problem = QStringLiteral("Invalid chars in the folder name.");
                break;
            }
        }
        // Runs only if no character was refused, so the earlier message is not overwritten.
        if (problem.isEmpty() && !IsEntryName(m_folderName))
            problem = RefusedNameMessage(m_folderName);
    }
    if (!problem.isEmpty()) {
        MessageService::Show(this, problem);
        if (edit) {
            edit->setFocus();
            edit->selectAll();
        }
        return;
    }
    QDialog::accept();
}
