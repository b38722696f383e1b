// The progress bar of the transfers, drawn on standard error.
#pragma once

#include "cirrola.h"

#include <chrono>
#include <cstdint>
#include <string>

namespace cli {

// " 1.5 MiB/s" once 0.2 s have passed, else "".
std::string FormatRate(uint64_t bytes, double seconds);

// "[3/10]", or "[3]" while the total is unknown.
std::string FormatCounter(int items, int totalItems);

// The terminal line of a progress bar: "HEAD NAME TAIL", fitted to the
// terminal (the start of NAME is cut when it must), drawn over the last one
// at most every 100 ms, erased at the end.
class BarLine {
public:
    explicit BarLine(bool enabled);
    // True when a redraw is due (always when forced and enabled).
    bool Due(bool force);
    // Seconds from the start to the last Due.
    double Seconds() const;
    void Draw(const std::string &head, std::string name, const std::string &tail);
    void Erase();

private:
    bool enabled_;
    std::chrono::steady_clock::time_point start_, lastDraw_;
    size_t lastWidth_ = 0;
    bool drawn_ = false;
};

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
    void Report(const AS3_WChar *remoteName, const AS3_WChar *localName, int32_t bytesDone,
                int32_t bytesTotal, bool item);
    void Draw(bool force);

    std::string verb_;
    int totalItems_;
    BarLine bar_;
    int items_ = 0;
    std::u16string lastName_;
    std::string shownName_;
    uint64_t bytesBefore_ = 0;
    uint64_t curDone_ = 0;
    int64_t curTotal_ = -1;  // -1 while unknown, -2 for an item report
    uint64_t curSize_ = 0;  // the local file's size when the item began, 0 if none
};

// True when progress bars should be drawn (standard error is a terminal).
bool ProgressWanted(bool quiet);

// The files and folders of a local tree (for the progress counter). Without
// a bar shown (shown false) nothing is counted: 0, and the tree is not walked.
int CountLocalItems(const std::string &path, bool shown);

}  // namespace cli
