/*
 * Adds up the byte counts of several workers and draws them as one bar. Callback turns each report
 * into an increment for its worker's Slot; ItemDone moves that slot's bytes from the in-flight sum
 * to the finished one, so the total doesn't jump. One mutex covers the sums, the slots' counts and
 * the bar.
 */
#include "tree_progress.h"

#include "stop.h"
#include "text.h"

#include <cstdio>

namespace cli {

TreeProgress::TreeProgress(const char *verb, int totalItems, bool enabled)
    : verb_(verb), totalItems_(totalItems), bar_(enabled)
{
}

TreeProgress::~TreeProgress()
{
    Finish();
}

void TreeProgress::Finish()
{
    std::lock_guard<std::mutex> lock(mutex_);
    bar_.Erase();
}

void TreeProgress::ItemDone(Slot &slot, const std::string &remotePath)
{
    std::lock_guard<std::mutex> lock(mutex_);
    inFlight_ -= slot.done;
    finished_ += slot.done;
    // The next file counts from 0 again; NextByteCount would take a leftover count for a wrap.
    slot.done = 0;
    ++items_;
    shownName_ = Printable(RemoteBaseName(remotePath));
    DrawLocked();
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
        uint64_t now = NextByteCount(slot->done, bytesDone);
        self->inFlight_ += now - slot->done;
        slot->done = now;
        self->DrawLocked();
    }
    // Returning 0 asks the transfer to stop, 1 lets it go on.
    bool halt = slot->halt != nullptr && slot->halt->load();
    return StopRequested() || halt ? 0 : 1;
}

// Callers must already hold mutex_, which can't be locked twice by one thread.
void TreeProgress::DrawLocked()
{
    if (!bar_.Due(false))
        return;
    uint64_t all = finished_ + inFlight_;
    std::string tail = "  " + FormatBytes(all) + FormatRate(all, bar_.Seconds());
    bar_.Draw(verb_ + " " + FormatCounter(items_, totalItems_) + " ", shownName_, tail);
}

}  // namespace cli
