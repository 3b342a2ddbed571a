// The resends of run requests, counted by what made each one necessary
// (ConnectorRetryCause, platform/connector.h): what runGetRetries hands a
// host after an execution, so that it can show the user how often the
// server turned a block away before taking it.
#ifndef ZXCONNECTORS_RETRY_TALLY_H
#define ZXCONNECTORS_RETRY_TALLY_H

#include <array>
#include <cstdint>

#include "connectors/outcome.h"
#include "platform/connector.h"

namespace zxconnectors {

// The cause of a transient failure (Outcome::transient): a broken
// connection, else the server's status.
ConnectorRetryCause retryCauseOf(const Outcome& failure) noexcept;

class RetryTally {
public:
    // One resend after the failure given.
    void count(const Outcome& failure) noexcept { ++counts_[retryCauseOf(failure)]; }
    void add(const RetryTally& other) noexcept;
    void clear() noexcept { counts_.fill(0); }

    int32_t of(ConnectorRetryCause cause) const noexcept { return counts_[cause]; }
    int32_t total() const noexcept;
    // counts[c] for every cause c below count, 0 for a cause beyond those
    // known; a count of 0 or less writes nothing.
    void copyTo(int32_t* counts, int64_t count) const noexcept;

private:
    std::array<int32_t, retryCauseCount> counts_{};
};

}  // namespace zxconnectors

#endif
