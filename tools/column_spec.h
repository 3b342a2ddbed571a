// The columns of zxrun's input table: each column's kind and length, as the
// input reader settles them (tools/input_layout.h).
#ifndef ZXRUN_COLUMN_SPEC_H
#define ZXRUN_COLUMN_SPEC_H

#include <cstdint>
#include <string>

namespace zxrun {

// The most bytes a character column holds.
constexpr int32_t longestCharacterColumn = 32767;

enum class ColumnKind {
    numeric,    // an 8-byte double; an empty cell is the missing value
    dateTime,   // numeric with the DATETIME format; cells are ISO 8601 date-times
    character   // fixed length, blank-padded, in the host encoding
};

struct ColumnSpec {
    std::string name;  // UTF-8, as in the header
    ColumnKind kind = ColumnKind::character;
    int32_t length = 1;  // bytes in the host encoding (8 for the numeric kinds, or 3 to 7)
    bool described = false;  // the kind comes from the schema, not from the cells
};

}  // namespace zxrun

#endif
