// SIGINT and SIGTERM for zxrun.
//
// The signals are blocked in every thread (the embedded server's and the
// connectors' threads are started after this, and inherit the mask), and a
// watcher thread takes them from a signalfd, so that no system call anywhere
// is interrupted. Before a run is armed (while the input is checked and the
// module started, nothing written yet) a signal ends zxrun at once, with a
// message and exit status 128 + the signal's number. Once armed, the first
// signal only asks the run to stop (and is told to the user): the row source
// gives no further row, the procedure finishes the block under way and ends,
// and the run fails as any failed run does (the output left as it was, a
// partial file of the whole rows written). A second signal ends zxrun at
// once: the temporary output file is removed first. A signal that comes
// once the run has ended and the watcher has stopped is taken and dropped:
// the run's outcome is already told, and its status stands.
#ifndef ZXRUN_STOP_SIGNALS_H
#define ZXRUN_STOP_SIGNALS_H

#include <signal.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace zxrun {

// "SIGINT", "SIGTERM", else "signal N".
std::string signalName(int signal);

class StopSignals {
public:
    using StopAsked = std::function<void(int signal)>;

    StopSignals();
    // Stops the watcher and puts back the signal mask it found.
    ~StopSignals();
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

    // From now on, a first signal asks the run to stop and is told to
    // stopAsked (on the watcher's thread; may be empty); temporaryFile (may
    // be empty) is removed if a second one ends zxrun.
    void arm(const std::string& temporaryFile, StopAsked stopAsked = {});
    // The signal that asked the run to stop, or 0.
    int stopSignal() const noexcept { return stopSignal_.load(std::memory_order_relaxed); }

private:
    void watch();
    void dropLateSignals();
    [[noreturn]] void endNow(int signal);

    sigset_t previousMask_{};
    int signalDescriptor_ = -1;
    int wakeDescriptor_ = -1;  // an eventfd that tells the watcher to end
    std::atomic<int> stopSignal_{0};
    std::mutex mutex_;
    bool armed_ = false;
    std::string temporaryFile_;
    StopAsked stopAsked_;
    std::thread watcher_;
};

}  // namespace zxrun

#endif
