// Folder trees moved by the parallel runner (get, put and rm with -j above 1).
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

// Deletes the files of the remote folder path, without deletion markers;
// its folder markers stay for the folder deletion that follows, which
// removes them deepest first and leaves the folder's deletion marker.
// Returns a transfer result (0 done, 1 stopped, -1 failed, after a message).
int RemoveTreeFiles(Context &x, const std::string &path);

}  // namespace cli
