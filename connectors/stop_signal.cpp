/*
 * Pairs an atomic flag with an eventfd: the flag answers whether the signal is raised, and the
 * descriptor wakes a thread blocked in poll. raise() sets both and clear() resets both, while
 * sleepUnlessRaised() waits on the descriptor but decides by the flag.
 */
#include "connectors/stop_signal.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>
#include <thread>

namespace zxconnectors {

// Non-blocking, so that clear() returns at once when the counter is already zero.
StopSignal::StopSignal() : descriptor_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {
    if (descriptor_ < 0) throw std::runtime_error("an eventfd for stopping requests cannot be made");
}

StopSignal::~StopSignal() { ::close(descriptor_); }

void StopSignal::raise() noexcept {
    // The flag goes first: a thread woken by the write must find raised() true.
    raised_.store(true, std::memory_order_release);
    uint64_t one = 1;
    [[maybe_unused]] ssize_t written = ::write(descriptor_, &one, sizeof one);
}

void StopSignal::clear() noexcept {
    raised_.store(false, std::memory_order_release);
    uint64_t count = 0;
    [[maybe_unused]] ssize_t read = ::read(descriptor_, &count, sizeof count);  // empties the counter
}

bool StopSignal::sleepUnlessRaised(Milliseconds wait) const noexcept {
    Deadline until = Clock::now() + wait;
    while (!raised()) {
        Milliseconds left = remaining(until);
        if (left.count() == 0) return true;
        pollfd entry{descriptor_, POLLIN, 0};
        // The cap keeps the value within an int; a longer wait takes further rounds.
        int ready = ::poll(&entry, 1, static_cast<int>(std::min<int64_t>(left.count(), 1 << 30)));
        if (ready < 0 && errno != EINTR) std::this_thread::sleep_for(left);  // no poll: the plain wait
    }
    return false;
}

Outcome stoppedOutcome() {
    Outcome outcome = Outcome::failure(connectorUnreachable, "The request was given up",
                                       "another part of the block failed");
    outcome.stopped = true;
    return outcome;
}

}  // namespace zxconnectors
