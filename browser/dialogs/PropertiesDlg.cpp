/*
 * Shows the properties of one storage item in a file or a folder layout, chosen at construction.
 * The constructor also widens the layout if its captions do not fit; the values follow at the
 * first show, read from m_item, which the caller must therefore set before then. Controls are
 * addressed by id, and an id absent from the layout is passed over.
 */
#include "PropertiesDlg.h"

#include "DialogTemplate.h"
#include "FileTypes.h"
#include "Formatters.h"
#include "ItemPaths.h"
#include "ResourceIds.h"

#include <QLabel>

CPropertiesDlg::CPropertiesDlg(QWidget *parent, bool folder) : QDialog(parent)
{
    BuildDialogFromTemplate(this, folder ? IDD_PROPERTIES_FOLDER : IDD_PROPERTIES_FILE);
    FitLabels();
}

void CPropertiesDlg::FitLabels()
{
    // The template is measured for a narrower font than the desktop's: when a
    // label would be cut, the value column and the button move right.
    const QWidget *value = DialogControl(this, IDC_PROP_TYPE);
    if (!value)
        return;
    const int valueX = value->x();
    const int gap = fontMetrics().averageCharWidth();
    int overflow = 0;
    for (QLabel *label : findChildren<QLabel *>(QString(), Qt::FindDirectChildrenOnly)) {
        const int textWidth = fontMetrics().horizontalAdvance(label->text());
        // Only captions qualify: unnamed labels left of the value column whose text is wider than
        // they are. Named labels hold values.
        if (!label->objectName().isEmpty() || label->x() >= valueX || textWidth <= label->width())
            continue;
        label->resize(textWidth, label->height());
        // The largest shift wins. With a caption at x 10, text 70 wide, a gap of 7 and values at x
        // 60, it is 10 + 70 + 7 - 60 = 27 pixels.
        overflow = qMax(overflow, label->x() + textWidth + gap - valueX);
    }
    if (overflow <= 0)
        return;
    for (QWidget *child : findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly)) {
        // The name field keeps its place even if it starts at or beyond the value column.
        if (child->x() >= valueX && child->objectName() != QStringLiteral("id%1").arg(IDC_PROP_NAME))
            child->move(child->x() + overflow, child->y());
    }
    // The dialog grows by the same shift, so the moved controls keep their distance from the right
    // edge.
    setFixedSize(width() + overflow, height());
}

void CPropertiesDlg::showEvent(QShowEvent *event)
{
    if (!m_filled)
        OnInitDialog();
    QDialog::showEvent(event);
}

void CPropertiesDlg::SetText(int id, const QString &text)
{
    if (auto *label = qobject_cast<QLabel *>(DialogControl(this, id)))
        label->setText(text);
}

QString CPropertiesDlg::FileSizeText(quint64 size)
{
    double x = double(qint64(size));
    QString text;
    if (x < 1024) {
        text = QString::asprintf("%.0f bytes", x);
    } else {
        const char *units[] = {"KB", "MB", "GB"};
        int unit = 0;
        x /= 1024;
        // Stops at GB, the last unit: 1536 bytes give "1.50 KB", 1048576 give "1.00 MB", and 5 TB
        // stay "5120.00 GB".
        while (x >= 1024 && unit < 2) {
            x /= 1024;
            ++unit;
        }
        text = QString::asprintf("%.2f %s", x, units[unit]);
    }
    return text + QStringLiteral(" (") + SizeText(size, 3) + QLatin1Char(')');
}

void CPropertiesDlg::OnInitDialog()
{
    m_filled = true;
    if (!m_item)
        return;
    const bool isFile = m_item->GetKind() == kFileKind;
    int type = -1;
    QIcon icon = FolderIcon();
    if (isFile) {
        type = FileTypeIndex(m_item->name);
        icon = FileTypeIcon(type);
    }
    if (auto *iconLabel = qobject_cast<QLabel *>(DialogControl(this, IDC_PROP_ICON)))
        iconLabel->setPixmap(icon.pixmap(iconLabel->size().boundedTo(QSize(32, 32))));
    SetText(IDC_PROP_NAME, m_item->name);
    SetText(IDC_PROP_TYPE, isFile ? FileTypeName(type) : QStringLiteral("Folder"));
    const QString path = GetItemPath(m_item);
    // Cuts as many characters as the name has off the end: "/docs/a.txt" with the name "a.txt"
    // leaves "/docs/".
    SetText(IDC_PROP_LOCATION, path.left(path.size() - m_item->name.size()));
    if (isFile) {
        const auto *file = static_cast<const FileItem *>(m_item);
        SetText(IDC_PROP_SIZE, FileSizeText(file->size));
        SetText(IDC_PROP_MODIFIED, FileTimeText(file->modified, 1, 2));
        return;
    }
    const auto *folder = static_cast<const FolderItem *>(m_item);
    quint64 size = 0;
    // Adds up only the files directly in this folder. Subfolders add nothing to the size, though
    // the item count below includes them.
    for (const StorageItem *child : folder->children) {
        if (child->GetKind() == kFileKind)
            size += static_cast<const FileItem *>(child)->size;
    }
    SetText(IDC_PROP_SIZE, SizeText(size, 1));
    SetText(IDC_PROP_ITEMS, QString::number(folder->children.size()));
}
