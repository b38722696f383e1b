// Folder trees moved by the parallel runner (get and put with -j above 1).
#pragma once

#include "commands.h"

#include <string>

namespace cli {

// Downloads the remote folder path into the new local folder local (which
// must not exist); on failure or stop nothing of it is left. Returns the
// exit code after its messages.
int GetTree(Context &x, const std::string &path, const std::string &local);

// Uploads the local folder local to the remote folder path: each folder's
// marker is stored before its items, each file as one upload does (its
// parents' markers, its deletion marker removed). Returns the exit code
// after its messages.
int PutTree(Context &x, const std::string &local, const std::string &path);

}  // namespace cli
