#include "tree_progress.h"

#include "lib_strings.h"
#include "progress.h"
#include "stop.h"
#include "text.h"

#include <cstdio>

namespace cli {

namespace {

constexpr auto kRedrawInterval = std::chrono::milliseconds(100);

}  // namespace

TreeProgress::TreeProgress(const char *verb, int totalItems, bool enabled)
    : verb_(verb), totalItems_(totalItems), enabled_(enabled)
{
    start_ = std::chrono::steady_clock::now();
    lastDraw_ = start_ - std::chrono::seconds(1);
}

TreeProgress::~TreeProgress()
{
    Finish();
}

void TreeProgress::Finish()
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (enabled_ && drawn_)
        EraseBarLine(lastWidth_);
    drawn_ = false;
}

void TreeProgress::ItemDone(Slot &slot, const std::string &remotePath)
{
    std::lock_guard<std::mutex> lock(mutex_);
    inFlight_ -= slot.done;
    finished_ += slot.done;
    slot.done = 0;
    ++items_;
    shownName_ = Printable(RemoteBaseName(remotePath));
    DrawLocked(false);
}

int TreeProgress::Callback(AS3_Connection *, const AS3_WChar *, const AS3_WChar *,
                           int32_t bytesDone, int32_t, int32_t, intptr_t userData)
{
    Slot *slot = reinterpret_cast<Slot *>(userData);
    if (slot == nullptr)
        return StopRequested() ? 0 : 1;
    TreeProgress *self = slot->owner;
    {
        std::lock_guard<std::mutex> lock(self->mutex_);
        // Counts are 32 bits wide and wrap above 2 GiB: read them as unsigned.
        uint32_t now = static_cast<uint32_t>(bytesDone);
        self->inFlight_ += now - static_cast<uint64_t>(slot->done);
        slot->done = now;
        self->DrawLocked(false);
    }
    bool halt = slot->halt != nullptr && slot->halt->load();
    return StopRequested() || halt ? 0 : 1;
}

void TreeProgress::DrawLocked(bool force)
{
    if (!enabled_)
        return;
    auto now = std::chrono::steady_clock::now();
    if (!force && now - lastDraw_ < kRedrawInterval)
        return;
    lastDraw_ = now;
    char counter[48];
    if (totalItems_ > 0)
        snprintf(counter, sizeof counter, "[%d/%d]", items_ < totalItems_ ? items_ : totalItems_,
                 totalItems_);
    else
        snprintf(counter, sizeof counter, "[%d]", items_);
    uint64_t all = finished_ + inFlight_;
    double seconds = std::chrono::duration<double>(now - start_).count();
    std::string tail = "  " + FormatBytes(all) + FormatRate(all, seconds);
    DrawBarLine(verb_ + " " + counter + " ", shownName_, tail, lastWidth_);
    drawn_ = true;
}

}  // namespace cli
