// The Properties dialog of one file (template 136) or one folder (template
// 144) of the folder tree: icon, name, type, location, size, and the
// modification time of a file or the item count of a folder. Filled once
// when it opens; nothing is read back.
#pragma once

#include "StorageItems.h"

#include <QDialog>

class CPropertiesDlg : public QDialog {
    Q_OBJECT
public:
    CPropertiesDlg(QWidget *parent, bool folder);

    // The item shown (not owned); set before the dialog runs.
    void SetItem(const StorageItem *item) { m_item = item; }
    // Fills the controls from the item (done when the dialog opens).
    void OnInitDialog();

    // The size text of a file: "1.50 KB (1,536 bytes)".
    static QString FileSizeText(quint64 size);

protected:
    void showEvent(QShowEvent *event) override;

private:
    void FitLabels();
    void SetText(int id, const QString &text);

    const StorageItem *m_item = nullptr;
    bool m_filled = false;
};
