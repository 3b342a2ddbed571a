// One CSV record into one host row, in the layout the input reader settled
// (tools/input_reader.h): character cells converted into the host encoding
// and blank-padded, numbers read with zxhost::readNumber (std::from_chars),
// date-times with zxhost::readDateTime, each cell once.
//
// fill() writes every byte of the row (the table's row length, the sum of
// the column lengths of tableColumns(layout, codec)): the row need not be
// cleared before.
//
// A cell that contradicts its column (a numeric column's cell that does not
// read as a number, a DATETIME column's that is not a date-time, a text
// longer than its column, invalid UTF-8, a character the host encoding
// cannot hold, a NUL byte) is an InputError naming the file, the line and the
// column, and saying what to do (give the column in a schema, or read a
// larger sample). The cells of the sample were checked when the layout was
// settled, so only later records can contradict it.
//
// Threads: distinct RowConverter objects may run on distinct threads at
// once, over distinct rows. A converter keeps its own scratch text; what it
// shares is read only: the layout (copied in), and the TextCodec, which holds
// only a pointer to the host's locale block, whose transcoders
// (host/encodings.cpp) keep no state between calls. One object is not to be
// used from two threads at once.
#ifndef ZXRUN_ROW_CONVERTER_H
#define ZXRUN_ROW_CONVERTER_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tools/input_layout.h"
#include "tools/record_batch.h"
#include "tools/text_codec.h"

namespace zxrun {

class RowConverter {
public:
    RowConverter(const InputLayout& layout, const TextCodec& codec);

    // Record record of batch into row; InputError for a contradiction.
    void fill(const RecordBatch& batch, size_t record, uint8_t* row);
    // The row's length in bytes.
    int64_t rowLength() const noexcept { return rowLength_; }

private:
    void fillCharacter(const RecordBatch& batch, size_t record, size_t column, uint8_t* target);
    void fillNumber(const RecordBatch& batch, size_t record, size_t column, uint8_t* target) const;
    std::string place(const RecordBatch& batch, size_t record, size_t column) const;
    [[noreturn]] void faultyText(const RecordBatch& batch, size_t record, size_t column, const std::string& what) const;
    [[noreturn]] void contradiction(const RecordBatch& batch, size_t record, size_t column,
                                    const std::string& what) const;

    InputLayout layout_;
    const TextCodec* codec_;
    std::vector<int64_t> offsets_;
    int64_t rowLength_ = 0;
    std::string hostText_;  // a cell's conversion, when the host's encoding is not UTF-8
};

}  // namespace zxrun

#endif
