// The kept input columns of a run (tools/kept_columns.h) carried from the
// rows sent to the output rows that answer them, in a run with one call and
// in a run with jobs, and the check that makes that pairing sound.
//
// The service is paired by order: within a call, the n-th output row
// answers the n-th input row sent. That holds only for a service that
// answers each block with one result row per row sent, so every block's
// result count is checked against its rows before any result is read
// (tools/counting_connector.h): a block answered with more or fewer rows
// ends the run with an error naming the block, its number (from 1, in the
// input's order) and the input lines it covered; the rows written before it
// stay, whole.
//
// Memory: a run with one call keeps the kept cells of the rows sent and not
// yet answered (at most one block's: tools/kept_row_queue.h); a run with
// jobs reads them from the chunk under way, which it holds anyway.
#ifndef ZXRUN_KEPT_OUTPUT_H
#define ZXRUN_KEPT_OUTPUT_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/counting_connector.h"
#include "tools/kept_cells.h"
#include "tools/kept_row_queue.h"
#include "tools/parallel_run.h"
#include "tools/record_batch.h"

namespace zxrun {

// "--keep: block 3 (input lines 22 to 31) was answered with 12 result rows
// for its 10 rows ...": the refusal of a block whose results are not one per
// row. lastLine 0: the lines are not known.
std::string unevenBlockText(int64_t block, int64_t firstLine, int64_t lastLine, const BlockAnswer& answer);

class KeptOutput {
public:
    // blockSize: the rows per block of the run (0: one block).
    KeptOutput(OutputFormat format, std::vector<KeptColumn> columns, int32_t blockSize);

    const KeptCells& cells() const noexcept { return cells_; }

    // A run with one call, on the procedure's thread. A row taken from the
    // input (its record):
    void rowSent(const RecordBatch& batch, size_t record);
    // The kept cells of the oldest row not yet answered, valid until the
    // next rowSent; then answered() lets it go.
    std::string_view nextAnswered() const noexcept {
        return inFlight_.empty() ? std::string_view() : inFlight_.front();
    }
    void answered() noexcept {
        if (!inFlight_.empty()) inFlight_.pop();
    }
    // The check of every block of the one call.
    BlockCheck oneCallCheck();

    // A run with jobs, on the workers' threads. The filler of a worker,
    // which also notes the chunk its call is over for the check:
    std::unique_ptr<ChunkRowFiller> chunkFiller(std::unique_ptr<ChunkRowFiller> filler) const;
    // The kept cells of a chunk's row (a chunk of tools/record_chunks.h).
    void appendChunkFragment(const InputChunk& chunk, int64_t row, std::string& out) const;
    // The check of every block of every call.
    BlockCheck chunkCallCheck() const;

private:
    KeptCells cells_;
    int32_t blockSize_;
    KeptRowQueue inFlight_;
};

}  // namespace zxrun

#endif
