// zxrun's input read ahead of the procedure: a thread of its own parses the
// records (tools/input_reader.h) into batches while the procedure's thread
// converts and sends the batches read before, so that the CSV parsing no
// longer takes turns with the conversions, the connector and the output.
//
// The batches go round between the two threads: batchesAhead read and not
// yet taken wait in a bounded queue, one more is being read and one is in
// use, and a batch taken back is read into again. So the memory held stays
// the same however long the input is, and the reader never runs further
// ahead than the queue holds.
//
// The reader runs the end checks (InputReader::finish) itself after the
// last record. A fault, the reader's or the end checks', is kept and thrown
// by next() once every batch before it has been taken: the records before a
// fault go first, as when the reading is done in line.
#ifndef ZXRUN_READ_AHEAD_H
#define ZXRUN_READ_AHEAD_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <thread>

#include "tools/chunk_queue.h"
#include "tools/input_reader.h"
#include "tools/record_batch.h"

namespace zxrun {

class ReadAhead {
public:
    static constexpr size_t defaultBatchRecords = 1024;
    static constexpr size_t defaultBatchesAhead = 4;

    // Over reader, which outlives this and is used by no other thread until
    // stop(). The reader thread starts at the first next(): a run that ends
    // before it asks for a row (a server that cannot be reached) reads
    // nothing ahead, and has no read under way to wait for.
    explicit ReadAhead(InputReader& reader, size_t batchRecords = defaultBatchRecords,
                       size_t batchesAhead = defaultBatchesAhead);
    // stop().
    ~ReadAhead();
    ReadAhead(const ReadAhead&) = delete;
    ReadAhead& operator=(const ReadAhead&) = delete;

    // The next batch (at least one record), waiting for it; it stays valid
    // until the next call. std::system_error when the reader thread cannot be
    // started. Null at the end of the input, once the end checks passed; the
    // fault that ended the reading (as the reader threw it) when it did not
    // end well (at every call after that too). Null after stop().
    // Called from one thread, the one that calls stop().
    const RecordBatch* next();

    // Ends the reading: the reader stops at the batch it is reading and is
    // joined. A read under way is waited for: on a pipe whose writer stalls,
    // until it writes or closes (as the reader of a run with jobs is). No
    // batch comes after it.
    void stop() noexcept;

    // The records the reader has read so far, taken or not: how far ahead it
    // is. From any thread.
    int64_t recordsRead() const noexcept { return recordsRead_.load(std::memory_order_relaxed); }

private:
    using Batch = std::unique_ptr<RecordBatch>;

    void read() noexcept;

    InputReader& reader_;
    const size_t batchRecords_;
    ChunkQueue<Batch> read_;    // read, not yet taken, in the input's order
    ChunkQueue<Batch> unused_;  // taken back, to be read into again
    Batch inUse_;               // the batch next() handed out last
    std::atomic<bool> stopping_{false};
    std::atomic<int64_t> recordsRead_{0};
    std::exception_ptr fault_;  // set by the reader before it closes read_
    bool ended_ = false;        // the reader ended the batches itself
    bool stopped_ = false;      // stop() was called
    std::thread thread_;        // started by the first next()
};

}  // namespace zxrun

#endif
