/*
 * Adds up the resends of a run's blocks and words them for the progress line and the summary.
 * addBlock() takes in one execution's counts, and both texts start from total(), so they agree on
 * the number and are empty when it is zero. Nothing is locked here, so callers on several threads
 * must take turns.
 */
#include "tools/retry_counts.h"

#include <numeric>

namespace zxrun {

namespace {

// Each cause as briefly as the summary says it.
constexpr const char* causeNames[retryCauseCount] = {"status 503", "status 429", "status 502", "time-out",
                                                     "connection lost"};
// causeNames is indexed by cause, so a reordered enum would print the wrong names; a cause added
// at the end leaves a null entry until it is named above.
static_assert(retryUnavailable == 0 && retryTooManyRequests == 1 && retryBadGateway == 2 && retryTimedOut == 3 &&
                  retryConnectionLost == 4,
              "the names follow the causes");

std::string counted(int64_t count, const char* one, const char* many) {
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

}  // namespace

int64_t RetryCounts::total() const noexcept { return std::accumulate(byCause.begin(), byCause.end(), int64_t{0}); }

void RetryCounts::addBlock(const BlockRetries& retries) noexcept {
    // One call raises blocks by at most one, however many causes it brings: {2, 0, 0, 0, 1} adds 3
    // to total() and 1 to blocks.
    bool any = false;
    for (std::size_t cause = 0; cause < byCause.size(); ++cause) {
        if (retries[cause] <= 0) continue;
        byCause[cause] += retries[cause];
        any = true;
    }
    if (any) ++blocks;
}

std::string retriesProgressText(const RetryCounts& retries) {
    int64_t total = retries.total();
    return total > 0 ? counted(total, "retry", "retries") : std::string();
}

std::string retriesSummaryText(const RetryCounts& retries) {
    int64_t total = retries.total();
    if (total == 0) return {};
    std::string causes;
    for (std::size_t cause = 0; cause < retries.byCause.size(); ++cause) {
        if (retries.byCause[cause] == 0) continue;
        if (!causes.empty()) causes += ", ";
        causes += std::string(causeNames[cause]) + ": " + std::to_string(retries.byCause[cause]);
    }
    return counted(total, "retry", "retries") + " of " + counted(retries.blocks, "block", "blocks") + " (" + causes +
           ")";
}

}  // namespace zxrun
