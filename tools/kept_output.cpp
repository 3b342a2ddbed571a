/*
 * Pairs kept cells with the answers to their rows, and builds the checks that refuse a block whose
 * result count differs from its row count. With one call, rowSent queues a fragment, and
 * nextAnswered and answered hand it back in the same order. With jobs, the wrapped filler notes
 * the chunk under way in a thread-local variable, where the check finds it to name input lines.
 * Both checks return nothing for an even block.
 */
#include "tools/kept_output.h"

#include <algorithm>
#include <utility>

#include "tools/record_chunks.h"

namespace zxrun {

namespace {

// The chunk the call on this thread is over, and the rows of it whose
// block was answered: a call's blocks are answered one after another, on
// the thread of the call.
thread_local const InputChunk* chunkBeingSent = nullptr;
thread_local int64_t chunkRowsAnswered = 0;

// Wraps a worker's filler and notes the chunk before passing the row on, so that when a block is
// answered the pointer names the chunk its rows came from.
class ChunkNotingFiller final : public ChunkRowFiller {
public:
    explicit ChunkNotingFiller(std::unique_ptr<ChunkRowFiller> filler) : filler_(std::move(filler)) {}

    std::optional<std::string> fill(const InputChunk& chunk, int64_t row, uint8_t* hostRow) noexcept override {
        chunkBeingSent = &chunk;
        return filler_->fill(chunk, row, hostRow);
    }

private:
    std::unique_ptr<ChunkRowFiller> filler_;
};

std::string rows(int64_t count) { return std::to_string(count) + (count == 1 ? " row" : " rows"); }

}  // namespace

std::string unevenBlockText(int64_t block, int64_t firstLine, int64_t lastLine, const BlockAnswer& answer) {
    std::string lines;
    if (lastLine > 0) {
        lines = firstLine == lastLine ? " (input line " + std::to_string(firstLine) + ")"
                                      : " (input lines " + std::to_string(firstLine) + " to " +
                                            std::to_string(lastLine) + ")";
    }
    return "--keep: block " + std::to_string(block) + lines + " was answered with " +
           std::to_string(answer.rowsAnswered) + (answer.rowsAnswered == 1 ? " result row" : " result rows") +
           " for its " + rows(answer.rowsSent) +
           ": kept columns need a service that answers every input row with one result row, in order";
}

KeptOutput::KeptOutput(OutputFormat format, std::vector<KeptColumn> columns, int32_t blockSize)
    : cells_(format, std::move(columns)), blockSize_(blockSize) {}

void KeptOutput::rowSent(const RecordBatch& batch, size_t record) {
    // push returns a cleared slot, so the fragment is rendered straight into the queue, beside the
    // line number that oneCallCheck reports.
    cells_.appendFragment(batch, record, inFlight_.push(batch.line(record)));
}

// The block's rows are the oldest in flight: those of the blocks before were
// all answered.
BlockCheck KeptOutput::oneCallCheck() {
    // The check reads the queue through this, so the KeptOutput must outlive it and stay at the
    // same address.
    return [this](const BlockAnswer& answer) -> std::optional<std::string> {
        if (answer.rowsAnswered == answer.rowsSent) return std::nullopt;
        // The count is held between 0 and the queue's size, so that lineAt(rowsKnown - 1) stays
        // within the queued rows.
        size_t rowsKnown = std::min(inFlight_.size(), static_cast<size_t>(std::max(answer.rowsSent, 0)));
        if (rowsKnown == 0) return unevenBlockText(answer.block, 0, 0, answer);
        return unevenBlockText(answer.block, inFlight_.lineAt(0), inFlight_.lineAt(rowsKnown - 1), answer);
    };
}

std::unique_ptr<ChunkRowFiller> KeptOutput::chunkFiller(std::unique_ptr<ChunkRowFiller> filler) const {
    return std::make_unique<ChunkNotingFiller>(std::move(filler));
}

void KeptOutput::appendChunkFragment(const InputChunk& chunk, int64_t row, std::string& out) const {
    // The cast is unchecked: the chunk must be a RecordChunk, and row counts from the start of its
    // batch.
    cells_.appendFragment(static_cast<const RecordChunk&>(chunk).batch, static_cast<size_t>(row), out);
}

// A chunk holds whole blocks (tools/parallel_settings.h), so the blocks
// before it are its first record's over the block size.
BlockCheck KeptOutput::chunkCallCheck() const {
    // The size is copied so that the check does not refer to this object.
    int32_t blockSize = blockSize_;
    return [blockSize](const BlockAnswer& answer) -> std::optional<std::string> {
        // Block numbers start at 1 in each call, so block 1 clears the count the previous call
        // left on this thread.
        if (answer.block == 1) chunkRowsAnswered = 0;
        int64_t firstRow = chunkRowsAnswered;
        chunkRowsAnswered += answer.rowsSent;
        if (answer.rowsAnswered == answer.rowsSent) return std::nullopt;
        const auto* chunk = static_cast<const RecordChunk*>(chunkBeingSent);
        if (chunk == nullptr || answer.rowsSent <= 0 || firstRow + answer.rowsSent > chunk->rows()) {
            return unevenBlockText(answer.block, 0, 0, answer);
        }
        // With a block size of 10 and firstRecord 40, 4 blocks came before, so the call's block 2
        // is reported as block 6. If its block 1 had 10 rows, firstRow is 10 and the lines are
        // those of chunk rows 10 to 19. Block size 0 means a single block, so nothing is added.
        int64_t blocksBefore = blockSize > 0 ? chunk->batch.firstRecord / blockSize : 0;
        return unevenBlockText(blocksBefore + answer.block, chunk->lineOf(firstRow),
                               chunk->lineOf(firstRow + answer.rowsSent - 1), answer);
    };
}

}  // namespace zxrun
