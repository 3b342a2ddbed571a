// A run with jobs: the input cut into chunks (contiguous runs of rows), one
// procedure call per chunk, several calls at once on threads of the one
// host, the outputs written in the order of the input.
//
//   reader (one thread)   reads the next chunk once the window has room for
//                         it (tools/ordered_output.h) and queues it
//   workers (jobs)        each takes the next chunk and makes one procedure
//                         call over it: its own input table (the chunk's
//                         rows, their count known to the host) and output
//                         table (rows rendered in the output format in the worker)
//   writer (the caller)   appends the chunks' outputs to the output file in
//                         input order
//
// The first failure in time (tools/first_failure.h) stops the others: the
// reader reads no further chunk, every row source ends, chunks not yet begun
// are not called, and what did not complete is dropped; the file keeps the
// chunks that completed before the first one that did not.
#ifndef ZXRUN_PARALLEL_RUN_H
#define ZXRUN_PARALLEL_RUN_H

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/table.h"
#include "tools/chunk_queue.h"
#include "tools/first_failure.h"
#include "tools/kept_cells.h"
#include "tools/ordered_output.h"
#include "tools/pending_chunk.h"
#include "tools/output_file.h"
#include "tools/progress.h"
#include "tools/row_renderer.h"
#include "tools/text_codec.h"

namespace zxrun {

// One chunk of the input, as the reader read it.
class InputChunk {
public:
    virtual ~InputChunk() = default;
    virtual int64_t rows() const = 0;
    // The line of the input where the record of row (from 0) starts.
    virtual int64_t lineOf(int64_t row) const = 0;
};

// Fills host rows from chunks; each worker has its own.
class ChunkRowFiller {
public:
    virtual ~ChunkRowFiller() = default;
    // Row (from 0) of the chunk into hostRow, which has the input table's row
    // length; what is wrong when a cell contradicts its column. Never throws.
    virtual std::optional<std::string> fill(const InputChunk& chunk, int64_t row, uint8_t* hostRow) noexcept = 0;
};

struct ParallelRunSetup {
    int jobs = 1;
    int64_t chunkRows = 1;  // the most rows of a chunk
    int64_t window = 1;     // the most chunks read and not yet written
    std::vector<zxhost::TableColumn> inputColumns;
    // Reader thread: the next chunk of at most the rows given; null at the end
    // of the input. InputError for an input that cannot be read.
    std::function<std::unique_ptr<InputChunk>(int64_t rows)> readChunk;
    // Reader thread, optional: up to rows more records read into the chunk
    // readChunk gave last. With it a chunk goes to a worker once its first
    // record is read, and the call starts while the rest is read
    // (tools/pending_chunk.h); without it, once the chunk is read whole.
    std::function<void(InputChunk& chunk, int64_t rows)> extendChunk;
    // Reader thread, after the last chunk: the checks of the input's end.
    std::function<void()> finishInput;
    std::function<std::unique_ptr<ChunkRowFiller>()> makeFiller;
    // Any worker thread: one procedure call over the tables; its return code.
    std::function<int32_t(zxhost::Table& input, zxhost::Table& output)> callProcedure;
    std::function<int()> stopSignal;  // 0, or the signal that asked the run to stop
    const TextCodec* codec = nullptr;
    OutputFormat format = OutputFormat::csv;  // how the workers render the output rows
    Progress* progress = nullptr;  // rows sent and received; may be null
    // --keep: each output row is written after the kept cells of the chunk's
    // row it answers (the call's rows answered in order, one each), rendered
    // by keptFragment on the worker's thread; null: the service's columns only.
    const KeptCells* kept = nullptr;
    std::function<void(const InputChunk& chunk, int64_t row, std::string& out)> keptFragment;
};

class ParallelRun {
public:
    ParallelRun(ParallelRunSetup setup, OutputFile& file);

    // Reads, calls and writes until the input is done or the run is stopped.
    void run();

    std::optional<RunFailure> failure() const { return failure_.first(); }
    // Up to where the file holds the results; read once the file is settled
    // (committed or kept as partial).
    CompletePrefix prefix() const { return output_.prefix(); }
    int64_t chunks() const noexcept { return chunks_; }

private:
    void read();
    void work();
    // Queues the chunk; one begun by readChunk is read whole once a worker may have it.
    void handOver(int64_t index, std::unique_ptr<InputChunk> chunk, bool begun);
    ChunkOutput callOver(const PendingChunk& pending, int64_t index, ChunkRowFiller& filler);
    void stop(RunFailure failure);

    struct QueuedChunk {
        int64_t index;
        std::shared_ptr<PendingChunk> chunk;
    };

    ParallelRunSetup setup_;
    FirstFailure failure_;
    OrderedOutput output_;
    ChunkQueue<QueuedChunk> queue_;
    int64_t chunks_ = 0;
};

}  // namespace zxrun

#endif
