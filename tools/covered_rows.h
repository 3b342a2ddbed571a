// Up to where the output of a run with one procedure call holds the results
// of the input: the block boundaries the call passed, each as the input rows
// sent before it and the output rows written before it.
//
// The procedure sends a block, executes it and writes every result row of
// it before it reads the first row of the next block: when a row is asked
// for after a block was executed, the output holds exactly the results of
// the rows sent so far. After a failure, the boundary to go on from is the
// last one whose output rows are all in the file, and whose input rows are
// whole blocks (so that a resumed run sends the blocks a single run would).
#ifndef ZXRUN_COVERED_ROWS_H
#define ZXRUN_COVERED_ROWS_H

#include <cstddef>
#include <cstdint>
#include <deque>

namespace zxrun {

struct CoveredPoint {
    int64_t inputRows = 0;   // input rows whose results are all written
    int64_t outputRows = 0;  // the output rows written for them
    int64_t lastLine = 0;    // the input line where the last of them starts (0: none)
};

class CoveredRows {
public:
    // blockSize 0: all rows in one block.
    explicit CoveredRows(int64_t blockSize) : blockSize_(blockSize) {}

    // Before a row is asked for; blockExecuted: a block was executed since the last row.
    void beforeRow(bool blockExecuted);
    // A row was sent, from the input line given.
    void rowSent(int64_t line);
    void rowReceived() noexcept { ++received_; }
    // The procedure returned 0: every row sent has its results written.
    void finished();

    // The last boundary with at most outputRowsInFile output rows.
    CoveredPoint coveredBy(int64_t outputRowsInFile) const;

private:
    void mark();

    // Boundaries kept: the oldest are dropped beyond these (the file lags
    // the rows received by a few batches at most).
    static constexpr size_t keptPoints = 1 << 16;

    int64_t blockSize_;
    int64_t sent_ = 0;
    int64_t received_ = 0;
    int64_t lastLine_ = 0;
    CoveredPoint oldest_;             // the last point dropped from points_
    std::deque<CoveredPoint> points_;  // in the order passed
};

}  // namespace zxrun

#endif
