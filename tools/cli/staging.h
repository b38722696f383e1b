// The private staging folders that hold decrypted data while get and mv
// work. Each name carries the id of the process that made it, so that a
// later run can remove, securely, what a killed run left behind.
#pragma once

#include <string>

namespace cli {

// Stems of the staging folders: beside the target of get, and in the
// system's temporary folder for mv.
extern const char kGetStagingStem[];
extern const char kMoveStagingStem[];

// Makes a new folder only this user can enter in parent, named stem, this
// process's id, "-" and six random characters. Its path, or "" (errno set).
std::string MakeStagingFolder(const std::string &parent, const char *stem);

// Removes (files overwritten first) every staging folder named stem in
// parent that is a folder of this user whose process has ended.
void RemoveStaleStaging(const std::string &parent, const char *stem);

}  // namespace cli
