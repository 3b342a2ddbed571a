// The first pass over zxrun's input file: it checks every record and
// settles each column's kind and length, inferred from the cells or taken
// from a schema (docs/zxrun.md), and gives the host table's columns.
#ifndef ZXRUN_INPUT_LAYOUT_H
#define ZXRUN_INPUT_LAYOUT_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/table.h"
#include "tools/column_spec.h"
#include "tools/file_identity.h"
#include "tools/schema.h"
#include "tools/text_codec.h"

namespace zxrun {

struct InputLayout {
    std::vector<ColumnSpec> columns;
    int64_t rowCount = 0;
    // The file as the first pass read it, for the second pass to find out
    // whether it changed in between; nothing for a layout not read from a file.
    std::optional<FileIdentity> identity;
};

// Reads the whole file once and checks it before any row is sent: the
// header's names, the cell count of every record, UTF-8 validity, that the
// host encoding holds every character, that no cell holds a NUL byte (a
// host text cannot hold one), and (for the columns the schema
// describes) that every cell fits its column and reads as its kind. Columns
// the schema leaves out are inferred: numeric when every non-empty cell
// reads as a number; DATETIME when every non-empty cell is an ISO 8601 date
// and time; else character, as long as the longest cell (at least 1 byte).
// InputError names the line and the column of the first fault.
InputLayout scanInput(const std::string& path, const std::vector<SchemaColumn>& schema, const TextCodec& codec);

// The host table's columns for the layout (names in the host encoding).
std::vector<zxhost::TableColumn> tableColumns(const InputLayout& layout, const TextCodec& codec);

}  // namespace zxrun

#endif
