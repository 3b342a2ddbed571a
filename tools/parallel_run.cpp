#include "tools/parallel_run.h"

#include <exception>
#include <optional>
#include <stdexcept>
#include <thread>
#include <utility>

#include "tools/input_error.h"

namespace zxrun {

namespace {

// The chunk of an input without rows: one call is made all the same, so
// that the output has its header, as a run over the whole input gives.
class EmptyChunk final : public InputChunk {
public:
    int64_t rows() const override { return 0; }
    int64_t lineOf(int64_t) const override { return 0; }
};

// Counts for the progress, handed over every batchRows rows and at the end.
class ProgressBatch {
public:
    using Add = void (Progress::*)(int64_t);
    ProgressBatch(Progress* progress, Add add) : progress_(progress), add_(add) {}
    ~ProgressBatch() { flush(); }
    ProgressBatch(const ProgressBatch&) = delete;
    ProgressBatch& operator=(const ProgressBatch&) = delete;

    void add(int64_t rows) noexcept {
        pending_ += rows;
        if (pending_ >= batchRows) flush();
    }

private:
    static constexpr int64_t batchRows = 256;
    void flush() noexcept {
        if (progress_ != nullptr && pending_ > 0) (progress_->*add_)(pending_);
        pending_ = 0;
    }

    Progress* progress_;
    Add add_;
    int64_t pending_ = 0;
};

}  // namespace

ParallelRun::ParallelRun(ParallelRunSetup setup, OutputFile& file)
    : setup_(std::move(setup)),
      output_(file, failure_, setup_.window),
      queue_(static_cast<std::size_t>(setup_.jobs > 0 ? setup_.jobs : 1)) {}

void ParallelRun::stop(RunFailure failure) {
    failure_.fail(std::move(failure));
    output_.wake();
}

// A thread that cannot be started, or a writer that fails (no memory),
// stops the run like any failure: the queue is closed so that the reader
// never waits for room no worker makes, and every thread started is joined.
void ParallelRun::run() {
    std::thread reader([this] { read(); });
    std::vector<std::thread> workers;
    try {
        for (int job = 0; job < setup_.jobs; ++job) workers.emplace_back([this] { work(); });
        output_.writeInOrder();
    } catch (const std::exception& error) {
        stop(RunFailure::ofInternal(error.what()));
        queue_.close();
    }
    reader.join();
    for (std::thread& worker : workers) worker.join();
}

// At least one chunk is handed out, an empty one for an input without rows.
void ParallelRun::read() {
    int64_t index = 0;
    try {
        while (output_.admit(index)) {
            if (int signal = setup_.stopSignal ? setup_.stopSignal() : 0) {
                stop(RunFailure::ofSignal(signal));
                break;
            }
            bool begin = static_cast<bool>(setup_.extendChunk);
            std::unique_ptr<InputChunk> chunk = setup_.readChunk(begin ? 1 : setup_.chunkRows);
            bool last = chunk == nullptr;
            if (last && index == 0) {
                chunk = std::make_unique<EmptyChunk>();
                begin = false;
            }
            if (chunk != nullptr) handOver(index++, std::move(chunk), begin);
            if (last) {
                if (setup_.finishInput) setup_.finishInput();
                break;
            }
        }
    } catch (const InputError& error) {
        stop(RunFailure::ofInput(error.what()));
    } catch (const std::exception& error) {
        stop(RunFailure::ofInternal(error.what()));
    }
    chunks_ = index;
    queue_.close();
    output_.endOfChunks(index);
}

void ParallelRun::handOver(int64_t index, std::unique_ptr<InputChunk> chunk, bool begun) {
    auto pending = std::make_shared<PendingChunk>(std::move(chunk), !begun);
    if (!queue_.push(QueuedChunk{index, pending}) || !begun) return;
    try {
        setup_.extendChunk(pending->beingRead(), setup_.chunkRows - 1);
    } catch (...) {
        pending->abandon();
        throw;
    }
    pending->complete();
}

// Every chunk taken is delivered, called or not, so that the writer never
// waits for one that will not come.
void ParallelRun::work() {
    std::unique_ptr<ChunkRowFiller> filler;
    while (std::optional<QueuedChunk> queued = queue_.pop()) {
        ChunkOutput output;
        output.index = queued->index;
        try {
            if (!failure_.stopped()) {
                if (!filler) filler = setup_.makeFiller();
                output = callOver(*queued->chunk, queued->index, *filler);
            }
        } catch (const std::exception& error) {
            stop(RunFailure::ofInternal(error.what()));
            output = ChunkOutput{};
            output.index = queued->index;
        }
        queued->chunk.reset();  // the input rows are let go before the output waits for its turn
        output_.deliver(std::move(output));
    }
}

ChunkOutput ParallelRun::callOver(const PendingChunk& pending, int64_t index, ChunkRowFiller& filler) {
    ChunkOutput output;
    output.index = index;

    // The progress is told of rows in batches: its counts are shared by
    // every worker, and a shared count moved per row would cost each row.
    ProgressBatch sent(setup_.progress, &Progress::rowsSent);
    ProgressBatch received(setup_.progress, &Progress::rowsReceived);
    zxhost::Table input(setup_.inputColumns);
    // The chunk may still be read while the call connects: the procedure
    // waits for it when it first asks for the count or a row. An abandoned
    // chunk gives none; the failure that abandoned it stops the run.
    const InputChunk* chunk = nullptr;
    bool settled = false;
    auto settle = [&]() noexcept {
        if (!settled) chunk = pending.wait();
        settled = true;
        return chunk;
    };
    input.setRowCountSource([&]() noexcept -> std::optional<int64_t> {
        return settle() != nullptr ? chunk->rows() : 0;
    });
    int64_t next = 0;
    bool cut = false;
    // Called inside the procedure: nothing may be thrown through it. A row
    // that cannot be given ends the chunk's rows, cut short.
    input.setRowSource([&](uint8_t* row) noexcept {
        if (settle() == nullptr) {
            cut = true;
            return false;
        }
        if (next >= chunk->rows()) return false;
        try {
            if (failure_.stopped()) {
                cut = true;
                return false;
            }
            if (int signal = setup_.stopSignal ? setup_.stopSignal() : 0) {
                cut = true;
                stop(RunFailure::ofSignal(signal));
                return false;
            }
            if (std::optional<std::string> error = filler.fill(*chunk, next, row)) {
                cut = true;
                stop(RunFailure::ofInput(std::move(*error)));
                return false;
            }
        } catch (...) {
            cut = true;  // told below, once the call has returned
            return false;
        }
        ++next;
        sent.add(1);
        return true;
    });

    // The rows are rendered straight into the chunk's lines, made at the
    // first row, once the output's columns are declared.
    std::unique_ptr<RowRenderer> renderer;
    zxhost::Table outputTable;
    bool lost = false;
    std::string fragment;
    outputTable.setRowSink([&](const uint8_t* row) noexcept {
        try {
            if (!renderer) renderer = makeRowRenderer(setup_.format, outputTable.columns(), *setup_.codec);
            if (setup_.kept != nullptr) {
                // The block check (tools/counting_connector.h) lets no more answers through than rows.
                const InputChunk* answered = settle();
                if (answered == nullptr || output.rows >= answered->rows()) {
                    throw std::out_of_range("an output row answers no input row");
                }
                fragment.clear();
                setup_.keptFragment(*answered, output.rows, fragment);
                setup_.kept->appendRow(*renderer, row, fragment, output.lines);
                ++output.rows;
            } else if (!renderer->columns().empty()) {
                renderer->appendRow(row, output.lines);
                ++output.rows;
            }
        } catch (...) {
            lost = true;  // no memory for the line: the chunk cannot complete
        }
        received.add(1);
    });

    int32_t returnCode = setup_.callProcedure(input, outputTable);
    if (!renderer) renderer = makeRowRenderer(setup_.format, outputTable.columns(), *setup_.codec);
    if (setup_.kept != nullptr) {
        setup_.kept->appendHeader(*renderer, output.header);
    } else {
        renderer->appendHeader(output.header);
    }
    settle();  // a call that ended before the rows still waits for the reader to let go of its chunk
    output.inputRows = chunk != nullptr ? chunk->rows() : 0;
    output.lastLine = output.inputRows > 0 ? chunk->lineOf(output.inputRows - 1) : 0;
    output.complete = returnCode == 0 && !cut && !lost && chunk != nullptr && next == chunk->rows();
    if (returnCode != 0) {
        stop(RunFailure::ofReturnCode(returnCode));
    } else if (!output.complete && !failure_.stopped()) {
        stop(RunFailure::ofInternal(lost ? "the output of a chunk could not be held"
                                         : "the procedure ended before it read every row of its chunk"));
    }
    return output;
}

}  // namespace zxrun
