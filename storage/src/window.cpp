// The request window of the folder calls: several object requests in flight
// at once on the connection's one transport, each finished (its result
// taken, its progress reported) in the order it was added.
#include "internal.h"

RequestWindow::RequestWindow(AS3_Connection *connection)
    : connection_(connection), transport_(connection->transport)
{
}

RequestWindow::~RequestWindow()
{
    GiveUp();
}

int RequestWindow::Add(std::unique_ptr<WindowJob> job)
{
    if (result_ != 0)
        return result_;
    size_t room = connection_->parallelRequests > 0
                      ? static_cast<size_t>(connection_->parallelRequests)
                      : 1;
    while (result_ == 0 && jobs_.size() >= room)
        Drive(jobs_.size() - room + 1);
    if (result_ != 0)
        return result_;
    if (connection_->abortFlag.load() != 0)
        return result_ = 1;
    Slot slot{std::move(job), nullptr};
    slot.exchange = slot.job->Start(transport_);
    if (slot.exchange == nullptr) {
        // Nothing was sent: a stop asked for at the job's report, or a
        // request that could not be made.
        slot.job->Finish(nullptr, false);
        GiveUp();
        return result_ = connection_->abortFlag.load() != 0 ? 1 : -1;
    }
    jobs_.push_back(std::move(slot));
    return 0;
}

int RequestWindow::Drain()
{
    while (result_ == 0 && !jobs_.empty())
        Drive(jobs_.size());
    return result_;
}

bool RequestWindow::Turn(void *context)
{
    RequestWindow *window = static_cast<RequestWindow *>(context);
    window->FinishEnded();
    return window->result_ == 0 && window->finished_ < window->wanted_;
}

void RequestWindow::Drive(size_t wanted)
{
    finished_ = 0;
    wanted_ = wanted;
    if (transport_ == nullptr) {
        GiveUp();
        result_ = -1;
        return;
    }
    bool ran = DriveExchanges(transport_, &connection_->abortFlag, Turn, this);
    FinishEnded();
    if (!ran && result_ == 0 && finished_ < wanted_) {
        // A stop or a stall gave the exchanges up.
        GiveUp();
        result_ = connection_->abortFlag.load() != 0 ? 1 : -1;
    }
}

// Finishes the jobs at the head whose exchanges ended, in order.
void RequestWindow::FinishEnded()
{
    while (result_ == 0 && !jobs_.empty() && ExchangeEnded(jobs_.front().exchange, nullptr)) {
        Slot slot = std::move(jobs_.front());
        jobs_.pop_front();
        ++finished_;
        int result = slot.job->Finish(FinishExchange(slot.exchange, true), true);
        if (result == 0 && connection_->abortFlag.load() != 0)
            result = 1;
        if (result != 0) {
            GiveUp();
            result_ = result;
        }
    }
}

// Ends every job still held, in order, without its result.
void RequestWindow::GiveUp()
{
    while (!jobs_.empty()) {
        Slot slot = std::move(jobs_.front());
        jobs_.pop_front();
        slot.job->Finish(FinishExchange(slot.exchange, false), false);
    }
}
