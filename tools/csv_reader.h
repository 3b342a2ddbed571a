// CSV input for zxrun.
//
// CsvParser reads a file record by record, as RFC 4180 has it: cells are
// separated by commas, a quoted cell may hold commas, doubled quotes and
// line breaks, blanks belong to the cell, lines end in LF or CRLF (a lone
// CR ends a record too). A UTF-8 byte-order mark at the start is dropped
// and empty lines are skipped. Only a chunk of the file and the record
// being built are held.
//
// scanInput is the first pass over an input file: it checks every record and
// settles each column's kind and length, inferred from the cells or taken
// from a schema (docs/zxrun.md). RowFeeder is the second pass: it streams
// the records into host table rows as the procedure reads them.
#ifndef ZXRUN_CSV_READER_H
#define ZXRUN_CSV_READER_H

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "host/table.h"
#include "tools/text_codec.h"

namespace zxrun {

// An error in what the user gave (a file, a schema, a flag's value); zxrun
// ends with exit status 2.
class InputError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct CsvRecord {
    int64_t line = 0;                // the line (from 1) on which the record starts
    std::vector<std::string> cells;  // the cells' bytes, as in the file

    // The line on which a cell starts: a record's line breaks lie in its cells.
    int64_t cellLine(size_t index) const;
};

class CsvParser {
public:
    // InputError when the file cannot be opened.
    explicit CsvParser(std::string path);
    ~CsvParser();
    CsvParser(const CsvParser&) = delete;
    CsvParser& operator=(const CsvParser&) = delete;

    // The next record, written over record (whose strings are reused);
    // false after the last. InputError for a malformed file (a stray quote,
    // text after a closing quote, a quoted cell never closed).
    bool next(CsvRecord& record);
    const std::string& path() const noexcept;

private:
    struct State;
    std::unique_ptr<State> state_;
};

// ---- Column kinds ---------------------------------------------------------

enum class ColumnKind {
    numeric,    // an 8-byte double; an empty cell is the missing value
    dateTime,   // numeric with the DATETIME format; cells are ISO 8601 date-times
    character   // fixed length, blank-padded, in the host encoding
};

struct ColumnSpec {
    std::string name;  // UTF-8, as in the header
    ColumnKind kind = ColumnKind::character;
    int32_t length = 1;  // bytes in the host encoding (8 for the numeric kinds, or 3 to 7)
};

// One line of a schema file: NAME KIND [LENGTH] [FORMAT].
struct SchemaColumn {
    std::string name;
    ColumnKind kind = ColumnKind::character;
    std::optional<int32_t> length;  // absent: 8 for numeric, inferred for character
    int64_t line = 0;               // where it was written
};

std::vector<SchemaColumn> parseSchema(std::string_view text, const std::string& origin);
std::vector<SchemaColumn> readSchema(const std::string& path);

struct InputLayout {
    std::vector<ColumnSpec> columns;
    int64_t rowCount = 0;
};

// Reads the whole file once and checks it before any row is sent: the
// header's names, the cell count of every record, UTF-8 validity, that the
// host encoding holds every character, and (for the columns the schema
// describes) that every cell fits its column and reads as its kind. Columns
// the schema leaves out are inferred: numeric when every non-empty cell
// reads as a number; DATETIME when every non-empty cell is an ISO 8601 date
// and time; else character, as long as the longest cell (at least 1 byte).
// InputError names the line and the column of the first fault.
InputLayout scanInput(const std::string& path, const std::vector<SchemaColumn>& schema, const TextCodec& codec);

// The host table's columns for the layout (names in the host encoding).
std::vector<zxhost::TableColumn> tableColumns(const InputLayout& layout, const TextCodec& codec);

// The second pass: one record into one host row per call. It never throws
// (it is called from inside the procedure); a fault ends the rows and is
// kept in error().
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
