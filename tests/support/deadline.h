// Waiting in tests for what is to happen within a limit: a condition asked
// until it holds, the time left before a deadline, and a descriptor waited
// on until then. A wait that runs out is an answer (false, nothing), never
// a hang.
#ifndef ZXTEST_SUPPORT_DEADLINE_H
#define ZXTEST_SUPPORT_DEADLINE_H

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>

namespace zxtest {

using TestClock = std::chrono::steady_clock;

inline TestClock::time_point deadlineAfter(std::chrono::milliseconds limit) { return TestClock::now() + limit; }

// The whole milliseconds left before deadline; zero once it has come.
inline std::chrono::milliseconds timeLeft(TestClock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - TestClock::now());
    return std::max(left, std::chrono::milliseconds(0));
}

// Whether condition holds within limit: it is asked at once, then after
// every pause until the limit has passed.
template <typename Condition>
bool waitUntil(Condition condition, std::chrono::milliseconds limit,
               std::chrono::milliseconds pause = std::chrono::milliseconds(2)) {
    auto deadline = deadlineAfter(limit);
    while (!condition()) {
        if (TestClock::now() >= deadline) return false;
        std::this_thread::sleep_for(pause);
    }
    return true;
}

// Whether descriptor has something to read, or its end, before deadline.
inline bool readableBefore(int descriptor, TestClock::time_point deadline) {
    while (true) {
        auto left = timeLeft(deadline);
        if (left.count() == 0) return false;
        pollfd watched{descriptor, POLLIN, 0};
        int ready = ::poll(&watched, 1, static_cast<int>(left.count()));
        if (ready > 0) return true;
        if (ready == 0 || errno != EINTR) return false;
    }
}

}  // namespace zxtest

#endif
