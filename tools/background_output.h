// The output rows of a run with one procedure call rendered and written on
// a thread of their own: the procedure's thread only copies each row (the
// table's row length, fixed-size cells) into a batch, and a writer thread
// renders the batches as CSV (tools/csv_writer.h) into the output file in
// the order the rows came. The number, date-time and text rendering and the
// file's writes so leave the thread the procedure, the connector and the
// input's conversions share.
//
// The batches go round between the two threads, as the input's do
// (tools/read_ahead.h): batchesAhead full batches wait in a bounded queue,
// one is being written and one filled, so the memory held stays the same
// however many rows come, and a writer that falls behind holds the
// procedure back.
//
// A fault of the output file (a full disk) is seen by failed() once the
// writer has met it, a few batches after the row it came at: the run stops
// as with a fault met in line, the file holding whole rows only.
#ifndef ZXRUN_BACKGROUND_OUTPUT_H
#define ZXRUN_BACKGROUND_OUTPUT_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "host/table.h"
#include "tools/chunk_queue.h"
#include "tools/csv_writer.h"
#include "tools/output_file.h"

namespace zxrun {

class BackgroundOutput {
public:
    static constexpr size_t defaultBatchRows = 1024;
    static constexpr size_t defaultBatchesAhead = 4;

    // The rows go through writer into file; neither is used by another
    // thread until finish(). The writer thread starts at the first row.
    BackgroundOutput(CsvWriter& writer, OutputFile& file, size_t batchRows = defaultBatchRows,
                     size_t batchesAhead = defaultBatchesAhead);
    // A writer thread still running is stopped (the rows not yet written are
    // dropped) and joined.
    ~BackgroundOutput();
    BackgroundOutput(const BackgroundOutput&) = delete;
    BackgroundOutput& operator=(const BackgroundOutput&) = delete;

    // One row of table (its columns are settled at the first row), as the
    // table's row sink. Called inside the procedure: it never throws, a
    // fault (no memory, no thread) makes failed() true and is thrown by
    // finish().
    void add(const zxhost::Table& table, const uint8_t* row) noexcept;
    // The same with the row's kept cells (tools/kept_cells.h), copied with
    // it and written before it; every row of the run is added so.
    void add(const zxhost::Table& table, const uint8_t* row, std::string_view kept) noexcept;
    // Whether the output can take no further row: its file failed, or the
    // writer did. From the thread that adds.
    bool failed() const noexcept { return failed_.load(std::memory_order_relaxed); }

    // After the last row: every row added is written (as far as the file
    // takes them) and the writer thread is joined; the writer and the file
    // are the caller's again. Rethrows a fault of the writer thread or of add().
    void finish();

private:
    struct RowBatch {
        std::vector<uint8_t> bytes;  // rows × the row length
        size_t rows = 0;
        std::string kept;              // the rows' kept cells, one after another (rows added with them)
        std::vector<size_t> keptEnds;  // per row, where its kept cells end in kept
    };
    using Batch = std::unique_ptr<RowBatch>;

    void start(const zxhost::Table& table);
    void handOver();
    void write() noexcept;
    void writeBatch(const RowBatch& batch);
    void stop() noexcept;

    CsvWriter& writer_;
    OutputFile& file_;
    const size_t batchRows_;
    const size_t batchesAhead_;
    std::vector<zxhost::TableColumn> columns_;  // settled at the first row
    size_t rowLength_ = 0;
    ChunkQueue<Batch> full_;
    ChunkQueue<Batch> unused_;
    Batch filling_;  // the batch add() fills, on the adding thread
    std::atomic<bool> failed_{false};
    std::exception_ptr fault_;        // the writer thread's, set before it ends
    std::exception_ptr addingFault_;  // add()'s
    std::thread thread_;
};

}  // namespace zxrun

#endif
