// zxrun's input as a host table's row source: one record into one host row
// per call, over the input reader (tools/input_reader.h) and a row converter
// (tools/row_converter.h), in the layout the reader settled. The records are
// read ahead on a thread of their own (tools/read_ahead.h); the rows are
// converted on the caller's.
#ifndef ZXRUN_ROW_FEEDER_H
#define ZXRUN_ROW_FEEDER_H

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "tools/input_layout.h"
#include "tools/input_reader.h"
#include "tools/read_ahead.h"
#include "tools/record_batch.h"
#include "tools/row_converter.h"
#include "tools/text_codec.h"

namespace zxrun {

// The rows end at the end of the input, where the reader's end checks run
// (with a known row count, as many rows as counted; for a regular file, the
// file unchanged), or at the first fault: a malformed record, a cell that
// contradicts its column. It never throws (it is called from inside the
// procedure); a fault ends the rows and is kept in error().
class RowFeeder {
public:
    // Over reader, which outlives the feeder and is read by nothing else
    // until stop(). The reader thread starts at the first fill().
    RowFeeder(InputReader& reader, const TextCodec& codec);
    // The second pass over a file whose layout scanInput settled: the file
    // must be the same at the rows' end (rows, size, modification time,
    // inode), else the rows end with an error saying that the input changed
    // during the run.
    RowFeeder(const std::string& path, InputLayout layout, const TextCodec& codec);

    // Set before the first fill(): called with the record of every row
    // filled, once it is filled (--keep takes its kept cells there: the
    // batch is the read-ahead's, valid only until the next row is read).
    void onRecord(std::function<void(const RecordBatch& batch, size_t record)> seen) { onRecord_ = std::move(seen); }

    // Fills row (the table's row length; every byte of it is written); false
    // when there is no further row or a fault stopped the reading.
    bool fill(uint8_t* row) noexcept;
    // No further row: the reader thread is stopped and joined (it is at the
    // end of the rows, too). The destructor does it for a feeder not stopped.
    void stop() noexcept;
    const std::optional<std::string>& error() const noexcept { return error_; }
    int64_t rowsRead() const noexcept { return rowsRead_; }
    // The input line of the record of the last row filled.
    int64_t lastLine() const noexcept { return lastLine_; }

private:
    bool fillNext(uint8_t* row);
    void endAtTheCount();

    std::unique_ptr<InputReader> ownReader_;  // the second pass's reader
    InputReader* reader_;
    RowConverter converter_;
    std::unique_ptr<ReadAhead> readAhead_;  // after the reader: it is stopped before the reader goes
    std::function<void(const RecordBatch&, size_t)> onRecord_;
    const RecordBatch* batch_ = nullptr;    // the batch being converted, the read-ahead's
    size_t nextInBatch_ = 0;
    bool ended_ = false;
    std::optional<std::string> error_;
    int64_t rowsRead_ = 0;
    int64_t lastLine_ = 0;
    int64_t firstRecord_ = 0;  // records the reader handed out before the feeder's first (read over by a resumed run)
};

}  // namespace zxrun

#endif
