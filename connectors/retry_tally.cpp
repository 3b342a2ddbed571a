/*
 * Keeps one counter per retry cause, indexed by the cause's value, and merges, sums or copies the
 * counters out.
 */
#include "connectors/retry_tally.h"

#include <algorithm>

namespace zxconnectors {

// A lost connection takes precedence over whatever status the outcome carries. Meant for transient
// failures: any other status would also count as unavailable.
ConnectorRetryCause retryCauseOf(const Outcome& failure) noexcept {
    if (failure.connectionLost) return retryConnectionLost;
    switch (failure.status) {
        case 429: return retryTooManyRequests;
        case 502: return retryBadGateway;
        case 408:
        case 504: return retryTimedOut;
        default: return retryUnavailable;  // 503, the one transient status left
    }
}

void RetryTally::add(const RetryTally& other) noexcept {
    for (std::size_t cause = 0; cause < counts_.size(); ++cause) counts_[cause] += other.counts_[cause];
}

int32_t RetryTally::total() const noexcept {
    int32_t sum = 0;
    for (int32_t count : counts_) sum += count;
    return sum;
}

void RetryTally::copyTo(int32_t* counts, int64_t count) const noexcept {
    if (counts == nullptr || count <= 0) return;
    // A count below retryCauseCount receives just the first causes; a larger one gets zeros after
    // them.
    int64_t known = std::min<int64_t>(count, retryCauseCount);
    std::copy_n(counts_.begin(), known, counts);
    std::fill(counts + known, counts + count, 0);  // causes a later connector may know
}

}  // namespace zxconnectors
