// The context menus of the folder tree and the file list. Each entry stands
// for a command of the main frame: it shows the state the command's rule
// gives now and, chosen, runs the command through the frame's routing (the
// active pane first), as the menus, the toolbar and the keys do.
#pragma once

#include <QList>
#include <QPoint>
#include <QString>

class QWidget;

struct ContextMenuEntry {
    int id;          // ID_SEPARATOR: a separator
    QString text;
};

// The tree's menu on a node: Copy, Paste, Create Folder, then Delete, Rename
// and Properties for a folder or Delete All for the root.
QList<ContextMenuEntry> FolderMenuEntries(bool root);
// The list's menu: on empty space Paste and Create Folder; on a row Copy and
// Delete, and Open before them and Rename and Properties after them when
// exactly one row is selected.
QList<ContextMenuEntry> FileMenuEntries(bool onRow, bool oneSelected);

// Gives the pane the focus (so that it is the active pane), then shows the
// entries as a popup at the screen position, owned by the main window, and
// runs the command chosen. Nothing is shown for no entries.
void ShowContextMenu(QWidget *pane, const QList<ContextMenuEntry> &entries, const QPoint &screenPos);
