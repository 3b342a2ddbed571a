// The layout of zxrun's input: each column's kind and length, inferred from
// the cells or taken from a schema (docs/zxrun.md), and the host table's
// columns for it. LayoutInference checks records and settles the layout;
// the input reader (tools/input_reader.h) runs it over a sample, scanInput
// over a whole file.
#ifndef ZXRUN_INPUT_LAYOUT_H
#define ZXRUN_INPUT_LAYOUT_H

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/table.h"
#include "tools/column_spec.h"
#include "tools/file_identity.h"
#include "tools/input_dialect.h"
#include "tools/record_batch.h"
#include "tools/schema.h"
#include "tools/text_codec.h"

namespace zxrun {

struct InputLayout {
    std::vector<ColumnSpec> columns;
    // The data records, when the whole input was read before the layout was
    // settled; nullopt when the layout comes from a sample of a longer input.
    std::optional<int64_t> rowCount = 0;
    // The file as it was when opened, for the end of the reading to find out
    // whether it changed; nothing for an input that is not a regular file.
    std::optional<FileIdentity> identity;
    std::string source;  // the input's path, for messages
    InputDialect dialect;  // how the input is read, by every pass
};

// Checks records and gathers what settles each column: the header's names,
// UTF-8 validity, that the host encoding holds every character, that no cell
// holds a NUL byte (a host text cannot hold one), and (for the columns the
// schema describes) that every cell fits its column and reads as its kind.
// Columns the schema leaves out are inferred: numeric when every non-empty
// cell reads as a number; DATETIME when every non-empty cell is an ISO 8601
// date and time; else character. InputError names the line and the column
// of the first fault. The cell count is the caller's to check.
class LayoutInference {
public:
    // The header's cells; InputError for an empty name, a NUL, a name the
    // host encoding cannot hold or one an earlier column has, a schema line
    // naming no column.
    LayoutInference(const RecordBatch& header, const std::vector<SchemaColumn>& schema, const TextCodec& codec,
                    std::string source);
    ~LayoutInference();
    LayoutInference(const LayoutInference&) = delete;
    LayoutInference& operator=(const LayoutInference&) = delete;

    size_t columnCount() const noexcept;
    // Checks record record of batch (of columnCount() cells).
    void check(const RecordBatch& batch, size_t record);
    // The layout. With wholeInput a character column is as long as its
    // longest cell (at least 1 byte); else it has room beyond the sample's
    // longest cell (characterHeadroom), for later cells a little longer.
    InputLayout settle(bool wholeInput) const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

// The length of an inferred character column whose longest cell in a
// sample of a longer input is longest bytes: twice it, at least 64 bytes,
// at most longestCharacterColumn.
int32_t characterHeadroom(size_t longest);

class CsvParser;
class InputSource;

// Reads the header record into header (whose columns become its cell
// count). In a dialect without a header, header holds the names 1, 2, 3 ...
// and the first record, which gives their count, is appended to records as
// data. InputError for an input without a record, and for a header read as
// one column whose name holds another delimiter (the error says which flag
// to try: a one-column table would only fail later, at the service's
// binding).
size_t readHeader(CsvParser& parser, const InputDialect& dialect, RecordBatch& header, RecordBatch& records);
// The message for a record of cells cells where the header names columns.
std::string cellCountFault(const std::string& source, int64_t line, size_t cells, size_t columns);

// Reads the whole file once and checks every record (LayoutInference, and
// the cell count of every record), before any row is sent. The layout has
// the row count, the file's identity and the dialect (settled for the
// input's name by settledFor).
InputLayout scanInput(const InputSource& input, const std::vector<SchemaColumn>& schema, const TextCodec& codec,
                      const InputDialect& dialect);
InputLayout scanInput(const std::string& path, const std::vector<SchemaColumn>& schema, const TextCodec& codec,
                      const InputDialect& dialect = {});

// The host table's columns for the layout (names in the host encoding).
std::vector<zxhost::TableColumn> tableColumns(const InputLayout& layout, const TextCodec& codec);

}  // namespace zxrun

#endif
