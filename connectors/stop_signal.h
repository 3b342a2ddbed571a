// The word that tells the requests of one block to give up: raised when one
// part of a block sent in parts fails, so that the others end at once
// instead of running to their own end. The transports look at it wherever
// they wait: the wireline transport polls the signal's descriptor beside its
// socket, the HTTP transport hands it to libcurl's poll; a resend's back-off
// ends with it too. Raised once per failing block, cleared before the next.
#ifndef ZXCONNECTORS_STOP_SIGNAL_H
#define ZXCONNECTORS_STOP_SIGNAL_H

#include <atomic>

#include "connectors/outcome.h"

namespace zxconnectors {

class StopSignal {
public:
    StopSignal();
    ~StopSignal();
    StopSignal(const StopSignal&) = delete;
    StopSignal& operator=(const StopSignal&) = delete;

    void raise() noexcept;
    void clear() noexcept;
    bool raised() const noexcept { return raised_.load(std::memory_order_acquire); }
    // Readable while the signal is raised: a descriptor to poll beside others.
    int descriptor() const noexcept { return descriptor_; }
    // Waits for the time given, or less when the signal is raised; false then.
    bool sleepUnlessRaised(Milliseconds wait) const noexcept;

private:
    std::atomic<bool> raised_{false};
    int descriptor_ = -1;
};

// The outcome of a request given up because the signal was raised. It is
// never the block's outcome: the failure that raised the signal is.
Outcome stoppedOutcome();

// Whether a signal is given and raised.
inline bool stopRaised(const StopSignal* stop) noexcept { return stop != nullptr && stop->raised(); }

}  // namespace zxconnectors

#endif
