#include "tools/covered_rows.h"

namespace zxrun {

void CoveredRows::beforeRow(bool blockExecuted) {
    if (blockExecuted) mark();
}

void CoveredRows::rowSent(int64_t line) {
    ++sent_;
    lastLine_ = line;
}

void CoveredRows::finished() { mark(); }

// Only whole blocks are a boundary to go on from: a block cut short (the
// last one, or one a stop request ended) would shift the blocks after it.
void CoveredRows::mark() {
    bool wholeBlocks = blockSize_ == 0 ? sent_ == 0 : sent_ % blockSize_ == 0;
    if (!wholeBlocks) return;
    if (!points_.empty() && points_.back().inputRows == sent_) return;
    points_.push_back({sent_, received_, lastLine_});
    if (points_.size() > keptPoints) {
        oldest_ = points_.front();
        points_.pop_front();
    }
}

CoveredPoint CoveredRows::coveredBy(int64_t outputRowsInFile) const {
    for (auto point = points_.rbegin(); point != points_.rend(); ++point) {
        if (point->outputRows <= outputRowsInFile) return *point;
    }
    return oldest_;
}

}  // namespace zxrun
