// The one progress bar of a transfer that runs on several connections at
// once: items finished of all, the name of the item that reported last, the
// bytes moved by all workers and the rate.
#pragma once

#include "cirrola.h"
#include "progress.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

namespace cli {

class TreeProgress {
public:
    // What one worker reports through; the user data of its transfers.
    struct Slot {
        TreeProgress *owner = nullptr;
        const std::atomic<bool> *halt = nullptr;  // asks the transfer to stop
        uint64_t done = 0;                        // bytes of its current file
    };

    TreeProgress(const char *verb, int totalItems, bool enabled);
    ~TreeProgress();
    TreeProgress(const TreeProgress &) = delete;
    TreeProgress &operator=(const TreeProgress &) = delete;

    // One item (a file, or a folder where those count) is finished; its
    // bytes move to the finished ones.
    void ItemDone(Slot &slot, const std::string &remotePath);
    // Removes the bar from the terminal line.
    void Finish();

    // The progress callback of the transfers, with a Slot* as user data.
    // Asks for a stop once Ctrl-C was pressed or the runner halts.
    static int Callback(AS3_Connection *connection, const AS3_WChar *remoteName,
                        const AS3_WChar *localName, int32_t bytesDone, int32_t bytesTotal,
                        int32_t fileIndex, intptr_t userData);

private:
    void DrawLocked();

    std::mutex mutex_;
    std::string verb_;
    int totalItems_;
    BarLine bar_;
    int items_ = 0;
    uint64_t finished_ = 0;  // bytes of finished items
    uint64_t inFlight_ = 0;  // bytes of the items in flight
    std::string shownName_;
};

}  // namespace cli
