#include "tools/row_feeder.h"

#include <exception>

namespace zxrun {

RowFeeder::RowFeeder(InputReader& reader, const TextCodec& codec)
    : reader_(&reader), converter_(reader.layout(), codec), readAhead_(std::make_unique<ReadAhead>(reader)),
      firstRecord_(reader.recordsHandedOut()) {}

RowFeeder::RowFeeder(const std::string& path, InputLayout layout, const TextCodec& codec)
    : ownReader_(std::make_unique<InputReader>(path, std::move(layout))), reader_(ownReader_.get()),
      converter_(reader_->layout(), codec), readAhead_(std::make_unique<ReadAhead>(*reader_)) {}

bool RowFeeder::fill(uint8_t* row) noexcept {
    if (error_ || ended_) return false;
    try {
        if (fillNext(row)) {
            ++rowsRead_;
            return true;
        }
    } catch (const std::exception& failure) {
        error_ = failure.what();
    } catch (...) {
        error_ = "the input could not be read";
    }
    stop();  // the rows end here: nothing more is read
    return false;
}

void RowFeeder::stop() noexcept { readAhead_->stop(); }

bool RowFeeder::fillNext(uint8_t* row) {
    if (batch_ == nullptr || nextInBatch_ == batch_->records()) {
        nextInBatch_ = 0;
        batch_ = readAhead_->next();  // the reader's fault, or its end checks', once the batches before it are done
        if (batch_ == nullptr) {
            ended_ = true;
            return false;
        }
    }
    converter_.fill(*batch_, nextInBatch_, row);
    lastLine_ = batch_->line(nextInBatch_);
    if (onRecord_) onRecord_(*batch_, nextInBatch_);
    ++nextInBatch_;
    const std::optional<int64_t>& counted = reader_->layout().rowCount;
    if (counted && firstRecord_ + rowsRead_ + 1 == *counted) endAtTheCount();
    return true;
}

// A host told the row count stops asking for rows once it has them: the
// last counted row is sent only when the end checks (run by the reader
// after the last record) find the input as it was. A record beyond the
// count is the reader's InputError, thrown here.
void RowFeeder::endAtTheCount() {
    ended_ = true;
    if (nextInBatch_ == batch_->records()) batch_ = readAhead_->next();
    readAhead_->stop();
}

}  // namespace zxrun
