// Small operations on the local disk shared by the program's commands.
// Paths are QStrings; they reach the system through QFile::encodeName.
#pragma once

#include <QString>

// A new empty folder "AS3BROWSER-<pid>-<tid>-<ms>-<random>" in the temporary
// folder, readable by the user only; the empty text when none could be made.
QString MakeTempFolder();

// Removes a file or folder tree, overwriting each file three times (0x00,
// 0xFF, random bytes) before deleting it. A symbolic link is removed itself,
// never followed. False at the first entry that cannot be removed.
bool DeleteLocalTree(const QString &path);

// Number of items under path as the upload handles them: a file counts 1, a
// folder counts its entries and, when countFolders is set, itself. Symbolic
// links are followed; a folder reached again from inside itself (a link loop)
// counts 0, and so does a path that does not exist or a broken link.
int CountLocalItems(const QString &path, bool countFolders);
// The bytes of the regular files CountLocalItems counts.
quint64 LocalTreeBytes(const QString &path);

// True when something (a file, a folder, a link) is at path.
bool LocalPathExists(const QString &path);

// True when path itself (a link is not followed) is a folder of this user's
// own; a folder that is not was made by someone else and is left alone.
bool IsOwnFolder(const QString &path);
// The same, and no one else may read, write or enter it, as the library's
// download folders are made.
bool IsPrivateFolder(const QString &path);

// True when path itself (a link is not followed) is a regular file of this
// user's own.
bool IsOwnRegularFile(const QString &path);

// The extension of the last path component, dot included (".txt"); empty
// when that component holds no dot.
QString FileExtension(const QString &name);

// The remote form of one local name component (%3A gives ":", see
// AS3_LocalToRemote); empty when the library gives nothing.
QString LocalNameToRemote(const QString &localName);

// The local form of one remote name component (":" gives "%3A", see
// AS3_RemoteToLocal); empty when the library gives nothing.
QString RemoteNameToLocal(const QString &remoteName);
