#include "tools/read_ahead.h"

#include <optional>
#include <utility>

namespace zxrun {

ReadAhead::ReadAhead(InputReader& reader, size_t batchRecords, size_t batchesAhead)
    : reader_(reader), batchRecords_(batchRecords > 0 ? batchRecords : 1), read_(batchesAhead),
      unused_(batchesAhead + 2) {
    // One batch more than the queue holds is being read at any time, and one
    // more is in use by the taker.
    for (size_t batch = 0; batch < batchesAhead + 2; ++batch) unused_.push(std::make_unique<RecordBatch>());
}

ReadAhead::~ReadAhead() { stop(); }

// Whatever the reader throws (an InputError, no memory) ends the batches
// and is kept for the taker, who meets it where the reading stopped.
void ReadAhead::read() noexcept {
    try {
        while (!stopping_.load(std::memory_order_relaxed)) {
            std::optional<Batch> batch = unused_.pop();
            if (!batch) break;
            if (!reader_.next(**batch, batchRecords_)) {
                reader_.finish();
                break;
            }
            recordsRead_.fetch_add(static_cast<int64_t>((*batch)->records()), std::memory_order_relaxed);
            if (!read_.push(std::move(*batch))) break;
        }
    } catch (...) {
        fault_ = std::current_exception();
    }
    read_.close();
}

const RecordBatch* ReadAhead::next() {
    if (inUse_) unused_.push(std::move(inUse_));  // never waits: the queue has room for every batch
    if (!ended_ && !stopped_) {
        if (!thread_.joinable()) thread_ = std::thread([this] { read(); });
        std::optional<Batch> batch = read_.pop();
        if (batch) {
            inUse_ = std::move(*batch);
            return inUse_.get();
        }
        ended_ = true;  // the reader closed the queue: it is done, its fault (if any) kept
        stop();
    }
    if (ended_ && fault_) std::rethrow_exception(fault_);
    return nullptr;
}

void ReadAhead::stop() noexcept {
    stopped_ = true;
    stopping_.store(true, std::memory_order_relaxed);
    read_.close();
    unused_.close();
    if (thread_.joinable()) {
        try {
            thread_.join();
        } catch (...) {
            // join fails only for a thread that is not joinable, asked just before
        }
    }
}

}  // namespace zxrun
