#include "tools/row_feeder.h"

#include <exception>

namespace zxrun {

RowFeeder::RowFeeder(InputReader& reader, const TextCodec& codec)
    : reader_(&reader), converter_(reader.layout(), codec) {}

RowFeeder::RowFeeder(const std::string& path, InputLayout layout, const TextCodec& codec)
    : ownReader_(std::make_unique<InputReader>(path, std::move(layout))), reader_(ownReader_.get()),
      converter_(reader_->layout(), codec) {}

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
    return false;
}

bool RowFeeder::fillNext(uint8_t* row) {
    if (nextInBatch_ == batch_.records()) {
        nextInBatch_ = 0;
        if (!reader_->next(batch_, batchRecords)) {
            ended_ = true;
            reader_->finish();
            return false;
        }
    }
    converter_.fill(batch_, nextInBatch_, row);
    ++nextInBatch_;
    const std::optional<int64_t>& counted = reader_->layout().rowCount;
    if (counted && rowsRead_ + 1 == *counted) endAtTheCount();
    return true;
}

// A host told the row count stops asking for rows once it has them: the
// end checks run with the last counted row, which is sent only when they
// find the input as it was.
void RowFeeder::endAtTheCount() {
    if (nextInBatch_ == batch_.records()) {
        nextInBatch_ = 0;
        reader_->next(batch_, 1);  // an InputError when the input holds more rows
    }
    ended_ = true;
    reader_->finish();
}

}  // namespace zxrun
