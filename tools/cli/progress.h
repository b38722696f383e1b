// The progress bar of the transfers, drawn on standard error.
#pragma once

#include "cirrola.h"

#include <chrono>
#include <cstdint>
#include <string>

namespace cli {

// The progress bar of one transfer; drawn only when standard error is a
// terminal and not switched off.
class Progress {
public:
    Progress(const char *verb, int totalItems, bool enabled);
    ~Progress();
    // Removes the bar from the terminal line.
    void Finish();
    // The callback handed to the transfers, with a Progress* as user data.
    // Asks for a stop once Ctrl-C was pressed.
    static int Callback(AS3_Connection *connection, const AS3_WChar *remoteName,
                        const AS3_WChar *localName, int32_t bytesDone, int32_t bytesTotal,
                        int32_t fileIndex, intptr_t userData);

private:
    void Report(const AS3_WChar *remoteName, int32_t bytesDone, int32_t bytesTotal);
    void Draw(bool force);

    std::string verb_;
    int totalItems_;
    bool enabled_;
    int items_ = 0;
    std::u16string lastName_;
    std::string shownName_;
    uint64_t bytesBefore_ = 0;
    uint32_t curDone_ = 0;
    int64_t curTotal_ = -1;
    std::chrono::steady_clock::time_point start_;
    std::chrono::steady_clock::time_point lastDraw_;
    size_t lastWidth_ = 0;
    bool drawn_ = false;
};

// The pieces of every progress bar: " 1.5 MiB/s" after 0.2 s, else "";
// one line "HEAD NAME TAIL" that fits the terminal (the start of NAME is cut
// when it must), drawn over the last (lastWidth is its width); the line
// erased.
std::string FormatRate(uint64_t bytes, double seconds);
void DrawBarLine(const std::string &head, std::string name, const std::string &tail,
                 size_t &lastWidth);
void EraseBarLine(size_t width);

// True when progress bars should be drawn (standard error is a terminal).
bool ProgressWanted(bool quiet);

// The files and folders of a local tree (for the progress counter).
int CountLocalItems(const std::string &path);

}  // namespace cli
