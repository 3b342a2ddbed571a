#include "tools/background_output.h"

#include <cstring>
#include <utility>

namespace zxrun {

BackgroundOutput::BackgroundOutput(CsvWriter& writer, OutputFile& file, size_t batchRows, size_t batchesAhead)
    : writer_(writer), file_(file), batchRows_(batchRows > 0 ? batchRows : 1), batchesAhead_(batchesAhead),
      full_(batchesAhead), unused_(batchesAhead + 2) {}

BackgroundOutput::~BackgroundOutput() { stop(); }

// The batches are made here, once: one more than the queue holds is being
// written, and one more is being filled.
void BackgroundOutput::start(const zxhost::Table& table) {
    columns_ = table.columns();
    rowLength_ = static_cast<size_t>(table.rowLength());
    for (size_t batch = 0; batch < batchesAhead_ + 2; ++batch) {
        auto made = std::make_unique<RowBatch>();
        made->bytes.resize(batchRows_ * rowLength_);
        unused_.push(std::move(made));
    }
    filling_ = std::move(*unused_.pop());
    thread_ = std::thread([this] { write(); });
}

void BackgroundOutput::add(const zxhost::Table& table, const uint8_t* row) noexcept {
    if (failed()) return;
    try {
        if (!thread_.joinable()) start(table);
        if (rowLength_ > 0) std::memcpy(filling_->bytes.data() + filling_->rows * rowLength_, row, rowLength_);
        if (++filling_->rows == batchRows_) handOver();
    } catch (...) {
        addingFault_ = std::current_exception();
        failed_.store(true, std::memory_order_relaxed);
    }
}

void BackgroundOutput::add(const zxhost::Table& table, const uint8_t* row, std::string_view kept) noexcept {
    if (failed()) return;
    try {
        if (!thread_.joinable()) start(table);
        filling_->kept.append(kept);
        filling_->keptEnds.push_back(filling_->kept.size());
        if (rowLength_ > 0) std::memcpy(filling_->bytes.data() + filling_->rows * rowLength_, row, rowLength_);
        if (++filling_->rows == batchRows_) handOver();
    } catch (...) {
        addingFault_ = std::current_exception();
        failed_.store(true, std::memory_order_relaxed);
    }
}

// The full batch to the writer, and an unused one to fill (it waits while
// the writer is behind by the whole queue).
void BackgroundOutput::handOver() {
    std::optional<Batch> next;
    if (full_.push(std::move(filling_))) next = unused_.pop();
    if (!next) {  // closed: the writer ended
        failed_.store(true, std::memory_order_relaxed);
        return;
    }
    filling_ = std::move(*next);
    filling_->rows = 0;
    filling_->kept.clear();
    filling_->keptEnds.clear();
}

void BackgroundOutput::write() noexcept {
    try {
        while (std::optional<Batch> batch = full_.pop()) {
            writeBatch(**batch);
            if (file_.failure()) failed_.store(true, std::memory_order_relaxed);
            unused_.push(std::move(*batch));
        }
    } catch (...) {
        fault_ = std::current_exception();
        failed_.store(true, std::memory_order_relaxed);
    }
    // An adder waiting for room or for a batch learns that none comes.
    full_.close();
    unused_.close();
}

void BackgroundOutput::writeBatch(const RowBatch& batch) {
    if (failed()) return;  // after a fault nothing more is written: the rows would not follow on
    if (batch.keptEnds.empty()) {
        for (size_t row = 0; row < batch.rows; ++row) writer_.writeRow(columns_, batch.bytes.data() + row * rowLength_);
        return;
    }
    size_t keptStart = 0;
    for (size_t row = 0; row < batch.rows; ++row) {
        std::string_view kept(batch.kept.data() + keptStart, batch.keptEnds[row] - keptStart);
        keptStart = batch.keptEnds[row];
        writer_.writeRow(columns_, batch.bytes.data() + row * rowLength_, kept);
    }
}

void BackgroundOutput::finish() {
    if (thread_.joinable()) {
        if (filling_ && filling_->rows > 0) full_.push(std::move(filling_));
        full_.close();  // the writer writes what the queue holds, then ends
        thread_.join();
    }
    if (addingFault_) std::rethrow_exception(addingFault_);
    if (fault_) std::rethrow_exception(fault_);
}

void BackgroundOutput::stop() noexcept {
    if (!thread_.joinable()) return;
    failed_.store(true, std::memory_order_relaxed);  // the writer drops what is left
    full_.close();
    unused_.close();
    try {
        thread_.join();
    } catch (...) {
        // join fails only for a thread that is not joinable
    }
}

}  // namespace zxrun
