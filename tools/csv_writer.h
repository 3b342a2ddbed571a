// CSV output for zxrun: the rows of a host table written as they arrive.
//
// The header names the output columns; every row has one cell per column:
// numbers as tools/cell_text.h writes them (integers as integers, others in
// the shortest text that reads back to the same double), the missing value
// as an empty cell, DATETIME columns as ISO 8601 date-times
// (YYYY-MM-DDThh:mm:ss with the fraction when there is one), character
// values in UTF-8 without their trailing blanks. A cell is quoted when it
// holds a comma, a quote or a line break (RFC 4180); lines end in CRLF.
//
// CsvWriter writes the rows of the other output formats too: it takes the
// renderer of the format it is given (tools/row_renderer.h). With kept input
// columns (tools/kept_cells.h) each row is written after its kept cells.
#ifndef ZXRUN_CSV_WRITER_H
#define ZXRUN_CSV_WRITER_H

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "host/table.h"
#include "tools/kept_cells.h"
#include "tools/row_renderer.h"
#include "tools/text_codec.h"

namespace zxrun {

std::string quoteCell(std::string_view cell);
std::string numberCell(double value);
std::string dateTimeCell(double value);

// Renders rows of a table's layout as CSV lines, each appended with its
// CRLF to a caller's string: the writing of CsvWriter, without a sink. It
// allocates nothing per cell (only the caller's string grows), and keeps no
// state beyond what the constructor settles: one renderer may be used from
// several threads at once, as may distinct renderers (the TextCodec holds
// only a pointer to the host's locale block, whose transcoders keep no state
// between calls).
class CsvRowRenderer final : public RowRenderer {
public:
    CsvRowRenderer(std::vector<zxhost::TableColumn> columns, const TextCodec& codec);

    // The header line; nothing for a table without columns.
    void appendHeader(std::string& out) const override;
    // The line of one row (the table's row length); nothing for a table
    // without columns.
    void appendRow(const uint8_t* row, std::string& out) const override;
    const std::vector<zxhost::TableColumn>& columns() const noexcept override { return columns_; }

private:
    void appendCell(size_t column, const uint8_t* row, std::string& out) const;

    std::vector<zxhost::TableColumn> columns_;
    std::vector<bool> dateTime_;  // per column: numeric with the DATETIME format
    const TextCodec* codec_;
};

// Where a CsvWriter's lines go, each whole and with its line end: the
// header first (when the format has one), then the rows.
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
    CsvWriter(std::ostream& out, const TextCodec& codec, OutputFormat format = OutputFormat::csv);
    // Lines into a sink (the output file of a run, tools/output_file.h).
    CsvWriter(CsvLineSink& sink, const TextCodec& codec, OutputFormat format = OutputFormat::csv)
        : sink_(&sink), codec_(&codec), format_(format) {}

    // Set before the first line: the rows are written after their kept
    // cells, and the header names the kept columns (kept is not owned).
    void keepCells(const KeptCells* kept) noexcept { kept_ = kept; }

    // One row of the table's layout; the header goes first, once.
    void writeRow(const std::vector<zxhost::TableColumn>& columns, const uint8_t* row);
    // The same after the row's kept cells (KeptCells::appendFragment), with keepCells set.
    void writeRow(const std::vector<zxhost::TableColumn>& columns, const uint8_t* row, std::string_view kept);
    // Writes the header if no row did, and flushes; false when the stream failed.
    bool finish(const std::vector<zxhost::TableColumn>& columns);

    int64_t rowsWritten() const noexcept { return rowsWritten_; }

private:
    void writeHeader(const std::vector<zxhost::TableColumn>& columns);
    // The renderer for the table's columns, made at the first line.
    const RowRenderer& renderer(const std::vector<zxhost::TableColumn>& columns);

    std::unique_ptr<CsvLineSink> streamSink_;  // the sink into a stream, when the writer has one
    CsvLineSink* sink_;
    const TextCodec* codec_;
    OutputFormat format_;
    bool headerWritten_ = false;
    int64_t rowsWritten_ = 0;
    std::unique_ptr<RowRenderer> renderer_;
    const KeptCells* kept_ = nullptr;
    std::string line_;  // the line being written, reused from row to row
};

}  // namespace zxrun

#endif
