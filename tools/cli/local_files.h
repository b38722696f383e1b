// The client's private local folders and the removal of downloaded data.
#pragma once

#include <string>

namespace cli {

// Removes a local file or folder tree. Each regular file is overwritten with
// zeros before it is unlinked, so that no plaintext stays in freed blocks of
// a plain file system, unless it has another name (a hard link), which keeps
// its content; symbolic links are removed, never followed. Uses a
// bounded number of descriptors at any depth. True when nothing is left.
bool RemoveLocalTree(const std::string &path);

// Makes a new folder only this user can enter, named stem + six random
// characters, in the folder parent. Its path, or "" (errno set).
std::string MakePrivateFolder(const std::string &parent, const char *stem);

// The system's temporary folder: TMPDIR, else /tmp.
std::string SystemTempFolder();

// The folder that holds a local path: "a/b" gives "a", "b" gives ".", "/b"
// gives "/".
std::string LocalParent(const std::string &path);

}  // namespace cli
