// The first failure of a run with jobs, in time: whichever thread fails
// first (a procedure call's return code, a fault in the input or the
// output, a stop signal) is the one kept and told; every thread asks
// stopped() to know that it is to stop.
#ifndef ZXRUN_FIRST_FAILURE_H
#define ZXRUN_FIRST_FAILURE_H

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace zxrun {

struct RunFailure {
    enum class Kind { returnCode, input, output, signal, internal };
    Kind kind = Kind::returnCode;
    int32_t returnCode = 0;  // returnCode: the procedure's return code
    std::string text;        // input, output, internal: what went wrong
    int signal = 0;          // signal: SIGINT or SIGTERM

    static RunFailure ofReturnCode(int32_t code) { return RunFailure{Kind::returnCode, code, {}, 0}; }
    static RunFailure ofInput(std::string what) { return RunFailure{Kind::input, 0, std::move(what), 0}; }
    static RunFailure ofOutput(std::string what) { return RunFailure{Kind::output, 0, std::move(what), 0}; }
    static RunFailure ofSignal(int number) { return RunFailure{Kind::signal, 0, {}, number}; }
    static RunFailure ofInternal(std::string what) { return RunFailure{Kind::internal, 0, std::move(what), 0}; }
};

class FirstFailure {
public:
    // Keeps the failure when it is the first; every later one is dropped.
    void fail(RunFailure failure) {
        std::lock_guard lock(mutex_);
        if (!first_) first_ = std::move(failure);
        stopped_.store(true, std::memory_order_release);
    }

    // Read on every row: one load.
    bool stopped() const noexcept { return stopped_.load(std::memory_order_acquire); }

    std::optional<RunFailure> first() const {
        std::lock_guard lock(mutex_);
        return first_;
    }

private:
    std::atomic<bool> stopped_{false};
    mutable std::mutex mutex_;
    std::optional<RunFailure> first_;
};

}  // namespace zxrun

#endif
