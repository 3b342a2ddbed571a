/*
 * Turns SIGINT and SIGTERM into reads on a descriptor, handled by one watcher thread that sleeps
 * in poll until a signal or the destructor's wake-up arrives. The mutex guards what arm() sets and
 * is held while a signal is acted on, so a signal sees the run either wholly armed or not at all.
 * stopSignal_ is atomic because the run polls it without that mutex.
 */
#include "tools/stop_signals.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <utility>
#include <stdexcept>

namespace zxrun {

namespace {

sigset_t stopSet() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    return set;
}

// Goes on after a short write or an interrupted one; on any other failure the rest of the text is
// dropped, as there is nowhere left to report it.
void writeAll(int descriptor, const std::string& text) {
    size_t written = 0;
    while (written < text.size()) {
        ssize_t count = ::write(descriptor, text.data() + written, text.size() - written);
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) return;
        written += static_cast<size_t>(count);
    }
}

}  // namespace

std::string signalName(int signal) {
    switch (signal) {
        case SIGINT:
            return "SIGINT";
        case SIGTERM:
            return "SIGTERM";
        default:
            return "signal " + std::to_string(signal);
    }
}

StopSignals::StopSignals() {
    sigset_t set = stopSet();
    // Blocked before the watcher starts, so that it inherits the mask; a signalfd delivers only
    // signals that are not taken by their default action first.
    pthread_sigmask(SIG_BLOCK, &set, &previousMask_);
    signalDescriptor_ = ::signalfd(-1, &set, SFD_CLOEXEC);
    wakeDescriptor_ = ::eventfd(0, EFD_CLOEXEC);
    if (signalDescriptor_ < 0 || wakeDescriptor_ < 0) {
        if (signalDescriptor_ >= 0) ::close(signalDescriptor_);
        if (wakeDescriptor_ >= 0) ::close(wakeDescriptor_);
        pthread_sigmask(SIG_SETMASK, &previousMask_, nullptr);
        throw std::runtime_error(std::string("the signals cannot be watched: ") + std::strerror(errno));
    }
    watcher_ = std::thread([this] { watch(); });
}

StopSignals::~StopSignals() {
    uint64_t one = 1;
    // Makes the eventfd readable, which ends the watcher's endless poll; without it join() would
    // wait for ever.
    [[maybe_unused]] ssize_t written = ::write(wakeDescriptor_, &one, sizeof one);
    watcher_.join();
    // After the join, so that nobody else reads the descriptor, and before the old mask returns.
    dropLateSignals();
    ::close(signalDescriptor_);
    ::close(wakeDescriptor_);
    pthread_sigmask(SIG_SETMASK, &previousMask_, nullptr);
}

void StopSignals::arm(const std::string& temporaryFile, StopAsked stopAsked) {
    std::lock_guard<std::mutex> lock(mutex_);
    armed_ = true;
    temporaryFile_ = temporaryFile;
    stopAsked_ = std::move(stopAsked);
}

// Unblocked, a signal still pending would end the process after it has told
// its outcome, with another status than the one it told.
void StopSignals::dropLateSignals() {
    pollfd watched{signalDescriptor_, POLLIN, 0};
    signalfd_siginfo information{};
    // The zero timeout asks without waiting; the descriptor is a blocking one, so a read with
    // nothing pending would hang the destructor.
    while (::poll(&watched, 1, 0) > 0 && (watched.revents & POLLIN) != 0) {
        if (::read(signalDescriptor_, &information, sizeof information) <= 0) return;
    }
}

void StopSignals::watch() {
    while (true) {
        pollfd watched[2] = {{signalDescriptor_, POLLIN, 0}, {wakeDescriptor_, POLLIN, 0}};
        if (::poll(watched, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        // Looked at before the signal: one that arrives together with the wake-up is left for
        // dropLateSignals() and no longer stops anything.
        if ((watched[1].revents & POLLIN) != 0) return;
        signalfd_siginfo information{};
        if (::read(signalDescriptor_, &information, sizeof information) != static_cast<ssize_t>(sizeof information)) {
            continue;
        }
        int signal = static_cast<int>(information.ssi_signo);
        std::unique_lock<std::mutex> lock(mutex_);
        // endNow() does not return, so the lines below see only the first signal after arming.
        if (!armed_ || stopSignal_.load() != 0) endNow(signal);
        stopSignal_.store(signal);
        // Runs with the mutex held: a callback that called arm() would deadlock, and a second
        // signal waits until it returns.
        if (stopAsked_) stopAsked_(signal);
    }
}

// Called with the mutex held, so that the run cannot arm (or name another
// temporary file) while zxrun ends.
void StopSignals::endNow(int signal) {
    std::string message = "zxrun: stopped by " + signalName(signal);
    if (!armed_) {
        message += " before the run started; nothing was written";
    } else {
        if (!temporaryFile_.empty()) ::unlink(temporaryFile_.c_str());
        message += " a second time, at once; the output is left as it was";
    }
    // _exit runs no destructors or exit handlers, so the message goes out by a plain write first.
    // SIGINT, number 2, gives status 130.
    writeAll(STDERR_FILENO, message + "\n");
    ::_exit(128 + signal);
}

}  // namespace zxrun
