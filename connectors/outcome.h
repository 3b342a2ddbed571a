// The result of one exchange with the server: a connector status with the
// texts that explain it (the server's message and detail, or the
// transport's own words), and what a retry needs to know.
#ifndef ZXCONNECTORS_OUTCOME_H
#define ZXCONNECTORS_OUTCOME_H

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/connector.h"

namespace zxconnectors {

using Clock = std::chrono::steady_clock;
using Deadline = Clock::time_point;
using Milliseconds = std::chrono::milliseconds;

// The server's refusals after which a block is sent again: 408, 429, 502,
// 503 and 504.
constexpr bool isTransientStatus(int32_t status) noexcept {
    return status == 408 || status == 429 || status == 502 || status == 503 || status == 504;
}

struct Outcome {
    int32_t status = connectorOk;
    std::string message;
    std::string detail;
    // The connection broke while the request was under way: it may be sent again.
    bool connectionLost = false;
    // The server's Retry-After, when it gave one.
    std::optional<Milliseconds> retryAfter;
    // Given up because another part of the block failed (stop_signal.h).
    bool stopped = false;

    bool ok() const noexcept { return status == connectorOk; }
    bool transient() const noexcept { return connectionLost || isTransientStatus(status); }

    static Outcome success() { return Outcome{}; }
    static Outcome failure(int32_t status, std::string message, std::string detail = {}) {
        Outcome outcome;
        outcome.status = status;
        outcome.message = std::move(message);
        outcome.detail = std::move(detail);
        return outcome;
    }
};

// Time left until the deadline, never below zero.
inline Milliseconds remaining(Deadline deadline) {
    auto left = std::chrono::duration_cast<Milliseconds>(deadline - Clock::now());
    return left.count() > 0 ? left : Milliseconds{0};
}

}  // namespace zxconnectors

#endif
