// Toolbar 128 of the main frame: its buttons share the commands' actions and
// take their 24 x 24 images from the strips of bitmaps 128 (normal) and 147
// (disabled), one image per button in order, captions under the images.
#include "MainFrame.h"

#include "Resources.h"

#include <QAction>
#include <QBitmap>
#include <QPixmap>
#include <QToolBar>
#include <QToolButton>

namespace {

// The colour that the strips treat as transparent.
const QColor kMaskColour(212, 208, 200);
constexpr int kButtonMinWidth = 100;
constexpr int kButtonMaxWidth = 120;

// Image `index` of a strip of 24 x 24 images.
QPixmap StripImage(const QPixmap &strip, int index, int size)
{
    QPixmap image = strip.copy(index * size, 0, size, size);
    image.setMask(image.createMaskFromColor(kMaskColour, Qt::MaskInColor));
    return image;
}

} // namespace

bool CMainFrame::CreateToolBar(int resourceId)
{
    ToolbarResource resource;
    if (!LoadToolbarResource(resourceId, resource))
        return false;
    const QPixmap normal = ResourceBitmap(IDB_TOOLBAR);
    const QPixmap disabled = ResourceBitmap(IDB_TOOLBAR_DISABLED);
    if (normal.isNull() || disabled.isNull())
        return false;

    m_toolBar = new QToolBar(this);
    m_toolBar->setObjectName(QStringLiteral("toolBar%1").arg(resourceId));
    m_toolBar->setWindowTitle(QStringLiteral("Toolbar"));
    m_toolBar->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    m_toolBar->setIconSize(QSize(kToolbarImageSize, kToolbarImageSize));
    m_toolBar->setMovable(true);
    m_toolBar->setStyleSheet(QStringLiteral("QToolButton { padding: 5px 20px; }"));
    addToolBar(Qt::TopToolBarArea, m_toolBar);

    int image = 0;
    for (const ToolbarButtonResource &button : resource.buttons) {
        if (button.IsSeparator()) {
            m_toolBar->addSeparator();
            continue;
        }
        QAction *action = Command(button.id, button.text);
        QIcon icon;
        icon.addPixmap(StripImage(normal, image, kToolbarImageSize), QIcon::Normal);
        icon.addPixmap(StripImage(disabled, image, kToolbarImageSize), QIcon::Disabled);
        ++image;
        action->setIcon(icon);
        action->setIconText(button.text);
        action->setIconVisibleInMenu(false);
        m_toolBar->addAction(action);
        if (QWidget *widget = m_toolBar->widgetForAction(action)) {
            widget->setMinimumWidth(kButtonMinWidth);
            widget->setMaximumWidth(kButtonMaxWidth);
        }
    }
    // The Password button is made with the others, then taken off the bar.
    if (QAction *password = m_commands.value(ID_FILE_CHANGE_PASSWORD))
        m_toolBar->removeAction(password);
    return true;
}
