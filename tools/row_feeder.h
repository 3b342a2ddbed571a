// The second pass over zxrun's input file: it streams the records into host
// table rows as the procedure reads them, in the layout the first pass
// settled (tools/input_layout.h).
#ifndef ZXRUN_ROW_FEEDER_H
#define ZXRUN_ROW_FEEDER_H

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tools/csv_parser.h"
#include "tools/input_layout.h"
#include "tools/text_codec.h"

namespace zxrun {

// A layout from scanInput carries the file's identity: then the rows must
// be as many as the first pass counted, and the file must be the same at
// their end (size, modification time, inode), else the rows end with an
// error saying that the input changed during the run.
//
// One record into one host row per call. It never throws (it is called from
// inside the procedure); a fault ends the rows and is kept in error().
class RowFeeder {
public:
    RowFeeder(const std::string& path, InputLayout layout, const TextCodec& codec);

    // Fills row (the table's row length, zero-filled); false when there is no
    // further row or a fault stopped the reading.
    bool fill(uint8_t* row) noexcept;
    const std::optional<std::string>& error() const noexcept { return error_; }
    int64_t rowsRead() const noexcept { return rowsRead_; }

private:
    bool fillFrom(const CsvRecord& record, uint8_t* row);
    void checkUnchangedAtEnd();
    void inputChanged(const std::string& how);

    std::unique_ptr<CsvParser> parser_;
    InputLayout layout_;
    std::vector<int64_t> offsets_;
    const TextCodec* codec_;
    CsvRecord record_;
    std::string hostText_;
    std::optional<std::string> error_;
    int64_t rowsRead_ = 0;
    bool headerSkipped_ = false;
};

}  // namespace zxrun

#endif
