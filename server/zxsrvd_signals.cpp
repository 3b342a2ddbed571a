#include "server/zxsrvd_signals.h"

#include <poll.h>
#include <pthread.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace zxsrvd {

namespace {

using Clock = std::chrono::steady_clock;

// The closing of what is left after the grace (HttpFront closes its
// connections then) is given this long before the process ends regardless.
constexpr auto closingTime = std::chrono::seconds(5);
// How often the wait for the stop looks whether it has ended.
constexpr auto stopPoll = std::chrono::milliseconds(100);

sigset_t serverSignals() {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGHUP);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    return signals;
}

const char* signalName(int number) {
    switch (number) {
        case SIGHUP: return "SIGHUP";
        case SIGTERM: return "SIGTERM";
        case SIGINT: return "SIGINT";
        default: return "a signal";
    }
}

// The next of the server's signals (pending on a signalfd of them), or 0
// when none comes within the wait.
int nextSignal(int signals, std::chrono::milliseconds wait) {
    pollfd watched{signals, POLLIN, 0};
    if (::poll(&watched, 1, static_cast<int>(wait.count())) <= 0) return 0;
    signalfd_siginfo received{};
    if (::read(signals, &received, sizeof received) != static_cast<ssize_t>(sizeof received)) return 0;
    return static_cast<int>(received.ssi_signo);
}

void reload(zxserver::ReferenceServer& server, const LogLine& log) {
    std::vector<std::string> lines = server.reload();
    if (lines.empty()) log("zxsrvd: SIGHUP: nothing to reload (no users file, no HTTPS)");
    for (const std::string& line : lines) log("zxsrvd: SIGHUP: " + line);
}

// Ends the process without waiting for the threads still serving: the
// system closes their connections.
[[noreturn]] void endNow(const LogLine& log, const std::string& why) {
    log("zxsrvd: " + why);
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(0);
}

int stopWithin(zxserver::ReferenceServer& server, int graceSeconds, const sigset_t& signals, const LogLine& log) {
    server.stopAccepting();
    std::atomic<bool> stopped{false};
    std::thread stopper([&] {
        server.stop();
        stopped = true;
    });
    auto deadline = Clock::now() + std::chrono::seconds(graceSeconds) + closingTime;
    // Without a signalfd the stop still ends, by the deadline at the latest.
    int descriptor = ::signalfd(-1, &signals, SFD_CLOEXEC);
    while (!stopped) {
        if (Clock::now() >= deadline) {
            stopper.detach();
            endNow(log, "the grace of " + std::to_string(graceSeconds) + " s is over: closing what is left");
        }
        int received = nextSignal(descriptor, stopPoll);
        if (received == SIGHUP) {
            log("zxsrvd: SIGHUP while stopping: nothing reloaded");
        } else if (received != 0) {
            stopper.detach();
            endNow(log, std::string("second stop signal (") + signalName(received) + "): stopping at once");
        }
    }
    stopper.join();
    if (descriptor >= 0) ::close(descriptor);
    log("zxsrvd: stopped");
    return 0;
}

}  // namespace

void blockServerSignals() {
    sigset_t signals = serverSignals();
    ::pthread_sigmask(SIG_BLOCK, &signals, nullptr);
}

int serveUntilStopped(zxserver::ReferenceServer& server, int graceSeconds, const LogLine& log) {
    sigset_t signals = serverSignals();
    while (true) {
        int received = 0;
        if (::sigwait(&signals, &received) != 0) continue;
        if (received == SIGHUP) {
            reload(server, log);
            continue;
        }
        log(std::string("zxsrvd: stopping on ") + signalName(received) +
            ": no new connections; the requests under way have " + std::to_string(graceSeconds) +
            " s to finish (a second signal stops at once)");
        return stopWithin(server, graceSeconds, signals, log);
    }
}

}  // namespace zxsrvd
