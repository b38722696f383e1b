// File-type icons and type names of the desktop's icon theme, found by the
// name's extension through the shared MIME database and kept per extension.
#pragma once

#include <QIcon>
#include <QString>

// Makes sure an icon theme with file-type icons is in use (the desktop's, or
// the installed Adwaita theme when the platform names none).
void EnsureIconTheme();

// The index of the file type of a name (its extension decides); stable for
// the life of the process.
int FileTypeIndex(const QString &fileName);
QIcon FileTypeIcon(int index);
QString FileTypeName(int index);

// The two pictures of the folder tree: closed, and open for the selected node.
QIcon FolderIcon();
