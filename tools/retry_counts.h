// The blocks of a run that were sent again, as the connectors count them
// (runGetRetries, platform/connector.h), and how zxrun tells them: on the
// progress line ("3 retries") and in the summary ("3 retries of 2 blocks
// (status 503: 2, connection lost: 1)"). Nothing is said of a run without
// any.
#ifndef ZXRUN_RETRY_COUNTS_H
#define ZXRUN_RETRY_COUNTS_H

#include <array>
#include <cstdint>
#include <string>

#include "platform/connector.h"

namespace zxrun {

// The resends of one execution, by ConnectorRetryCause.
using BlockRetries = std::array<int32_t, retryCauseCount>;

struct RetryCounts {
    int64_t blocks = 0;                              // the blocks sent again at least once
    std::array<int64_t, retryCauseCount> byCause{};  // the resends, by ConnectorRetryCause

    int64_t total() const noexcept;
    // One execution's resends; a block without any changes nothing.
    void addBlock(const BlockRetries& retries) noexcept;
};

// "1 retry", "3 retries"; "" without any.
std::string retriesProgressText(const RetryCounts& retries);
// "3 retries of 2 blocks (status 503: 2, connection lost: 1)", the causes in
// the order of ConnectorRetryCause; "" without any.
std::string retriesSummaryText(const RetryCounts& retries);

}  // namespace zxrun

#endif
