// CSV output for zxrun: the rows of a host table written as they arrive.
//
// The header names the output columns; every row has one cell per column:
// numbers in the shortest text that reads back to the same double, the
// missing value as an empty cell, DATETIME columns as ISO 8601 date-times
// (YYYY-MM-DDThh:mm:ss with the fraction when there is one), character
// values in UTF-8 without their trailing blanks. A cell is quoted when it
// holds a comma, a quote or a line break (RFC 4180); lines end in CRLF.
#ifndef ZXRUN_CSV_WRITER_H
#define ZXRUN_CSV_WRITER_H

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "host/table.h"
#include "tools/text_codec.h"

namespace zxrun {

std::string quoteCell(std::string_view cell);
std::string numberCell(double value);
std::string dateTimeCell(double value);

// Where a CsvWriter's lines go, each whole and with its line end: the
// header first, then the rows.
class CsvLineSink {
public:
    virtual ~CsvLineSink() = default;
    virtual void header(std::string_view line) = 0;
    virtual void row(std::string_view line) = 0;
    // Everything handed over is written out; false when it could not be.
    virtual bool flush() = 0;
};

class CsvWriter {
public:
    // Lines into a stream.
    CsvWriter(std::ostream& out, const TextCodec& codec);
    // Lines into a sink (the output file of a run, tools/output_file.h).
    CsvWriter(CsvLineSink& sink, const TextCodec& codec) : sink_(&sink), codec_(&codec) {}

    // One row of the table's layout; the header goes first, once.
    void writeRow(const std::vector<zxhost::TableColumn>& columns, const uint8_t* row);
    // Writes the header if no row did, and flushes; false when the stream failed.
    bool finish(const std::vector<zxhost::TableColumn>& columns);

    int64_t rowsWritten() const noexcept { return rowsWritten_; }

private:
    void writeHeader(const std::vector<zxhost::TableColumn>& columns);
    void appendCell(const zxhost::TableColumn& column, const uint8_t* row);
    // Builds a line of cellCount cells, each appended by appendCellAt(index).
    template <class AppendCellAt>
    void buildLine(size_t cellCount, AppendCellAt appendCellAt);

    std::unique_ptr<CsvLineSink> streamSink_;  // the sink into a stream, when the writer has one
    CsvLineSink* sink_;
    const TextCodec* codec_;
    bool headerWritten_ = false;
    int64_t rowsWritten_ = 0;
    std::string line_;  // the line being written, reused from row to row
    std::string cell_;  // a character value in UTF-8
};

}  // namespace zxrun

#endif
