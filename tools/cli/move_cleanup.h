// The last step of a move: deleting at the source what the move copied.
//
// A file is deleted only when the download took it and its ETag, checked just
// before the delete, is still the one of the snapshot; anything changed or
// added at the source during the move stays there. A folder is removed (its
// marker, leaving its deletion marker) only when nothing is left in it; the
// files deleted from a folder that stays get deletion markers of their own.
#pragma once

#include "cirrola.h"
#include "move_snapshot.h"

#include <set>
#include <string>
#include <vector>

namespace cli {

struct CleanupResult {
    int status = 0;                  // 0 done, 1 stopped, -1 failed
    std::vector<std::string> kept;   // items that stay at the source
};

// copied holds the remote paths the download reported.
CleanupResult DeleteCopiedSource(AS3_Connection *c, const SourceTree &snapshot,
                                 const std::set<std::string> &copied, bool showProgress);

}  // namespace cli
