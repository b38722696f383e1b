#include "ContextMenus.h"

#include "CommandTarget.h"
#include "MainFrame.h"
#include "MainWindow.h"
#include "Resources.h"
#include "ResourceIds.h"

#include <QAction>
#include <QMenu>

namespace {

const ContextMenuEntry kOpen{ID_FILE_OPEN, QStringLiteral("&Open")};
const ContextMenuEntry kCopy{ID_EDIT_COPY, QStringLiteral("&Copy")};
const ContextMenuEntry kPaste{ID_EDIT_PASTE, QStringLiteral("&Paste")};
const ContextMenuEntry kCreateFolder{ID_CREATE_FOLDER, QStringLiteral("C&reate Folder...")};
const ContextMenuEntry kDelete{ID_EDIT_DELETE, QStringLiteral("&Delete")};
const ContextMenuEntry kDeleteAll{ID_DELETE_ALL, QStringLiteral("&Delete All")};
const ContextMenuEntry kRename{ID_EDIT_RENAME, QStringLiteral("&Rename")};
// In the tree's menu "r" chooses Create Folder.
const ContextMenuEntry kRenameFolder{ID_EDIT_RENAME, QStringLiteral("Rena&me")};
const ContextMenuEntry kProperties{ID_EDIT_PROPERTIES, QStringLiteral("&Properties")};
const ContextMenuEntry kSeparator{ID_SEPARATOR, QString()};

// The command's state as the frame's routing gives it; without a frame, as
// the pane itself gives it.
bool CommandEnabled(CMainFrame *frame, CCommandTarget *pane, int id)
{
    if (frame)
        return frame->IsCommandEnabled(id);
    CommandState state;
    return pane && pane->UpdateCommand(id, state) && state.enabled;
}

void RunCommand(CMainFrame *frame, CCommandTarget *pane, int id)
{
    // The frame's own entry point, as for its shared actions; their enabled
    // state may lag until the next idle round, the rule asked now does not.
    if (frame) {
        frame->OnCommand(id);
    } else if (CommandEnabled(nullptr, pane, id)) {
        pane->HandleCommand(id);
    }
}

} // namespace

QList<ContextMenuEntry> FolderMenuEntries(bool root)
{
    QList<ContextMenuEntry> entries{kCopy, kPaste, kCreateFolder};
    if (root)
        entries << kDeleteAll;
    else
        entries << kDelete << kRenameFolder << kSeparator << kProperties;
    return entries;
}

QList<ContextMenuEntry> FileMenuEntries(bool onRow, bool oneSelected)
{
    if (!onRow)
        return {kPaste, kCreateFolder};
    QList<ContextMenuEntry> entries;
    if (oneSelected)
        entries << kOpen << kSeparator;
    entries << kCopy << kDelete;
    if (oneSelected)
        entries << kRename << kSeparator << kProperties;
    return entries;
}

void ShowContextMenu(QWidget *pane, const QList<ContextMenuEntry> &entries, const QPoint &screenPos)
{
    if (entries.isEmpty())
        return;
    pane->setFocus(Qt::PopupFocusReason);
    auto *frame = qobject_cast<CMainFrame *>(MainWindow());
    auto *target = dynamic_cast<CCommandTarget *>(pane);
    QMenu menu(frame ? static_cast<QWidget *>(frame) : pane);
    menu.setObjectName(QStringLiteral("contextMenu"));
    int chosen = ID_SEPARATOR;
    for (const ContextMenuEntry &entry : entries) {
        if (entry.id == ID_SEPARATOR) {
            menu.addSeparator();
            continue;
        }
        QAction *action = menu.addAction(entry.text);
        action->setEnabled(CommandEnabled(frame, target, entry.id));
        const int id = entry.id;
        QObject::connect(action, &QAction::triggered, &menu, [&chosen, id] { chosen = id; });
    }
    // The command runs once the menu has closed.
    menu.exec(screenPos);
    if (chosen != ID_SEPARATOR)
        RunCommand(frame, target, chosen);
}
