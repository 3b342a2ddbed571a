/*
 * Works out how many chunks start before their rows are read, and settles those the reader left;
 * both loops advance settled_, so no chunk is settled twice.
 */
#include "tools/started_chunks.h"

#include <algorithm>

namespace zxrun {

int64_t chunksToStartAtOnce(std::optional<ExpectedRows> expected, int64_t chunkRows, int64_t most) {
    if (!expected || expected->rows <= 0 || chunkRows <= 0 || most <= 0) return 0;
    int64_t margin = expected->estimated ? expected->rows * unstartedEndPercent / 100 : 0;
    int64_t startsBefore = expected->rows - margin;
    if (startsBefore <= 0) return 0;
    // Rounded up: an estimate of 1000 rows gives 950, and chunks of 300 give 4, the last starting
    // at row 900.
    return std::min(most, (startsBefore + chunkRows - 1) / chunkRows);
}

void StartedChunks::leaveUnreadPastTheEnd() noexcept {
    for (; settled_ < chunks_.size(); ++settled_) chunks_[settled_]->completePastTheEnd();
}

void StartedChunks::abandonUnsettled() noexcept {
    for (; settled_ < chunks_.size(); ++settled_) chunks_[settled_]->abandon();
}

}  // namespace zxrun
