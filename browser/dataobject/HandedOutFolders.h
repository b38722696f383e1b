// Temporary folders whose files another program received (by the clipboard
// or a drop). That program may still be copying from them when their data
// object goes, so they stay until this program ends; folders left behind by
// a run that ended without clean-up go at the next start.
#pragma once

#include <QString>

// Keeps the folder until RemoveHandedOutFolders.
void KeepUntilExit(const QString &folder);
// Keeps the folder of a data object that went while readers of this program
// (a paste's upload) still read its files, until each has released it.
void KeepWhileRead(const QString &folder, int readers);
// One reader is done: a folder kept for readers only goes with the last.
void ReleaseReadFolder(const QString &folder);
// Removes every kept folder (at exit), overwriting the files; a file another
// process still has open is unlinked only, so its reader gets its bytes.
void RemoveHandedOutFolders();
// Removes the program's temporary folders of runs that no longer run (by the
// process id in their name), as RemoveHandedOutFolders removes its folders.
void RemoveFoldersOfEndedRuns();
