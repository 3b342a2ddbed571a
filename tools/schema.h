// Schema files for zxrun's input (--schema FILE, docs/zxrun.md): one line
// per column that is not to be inferred, NAME KIND [LENGTH] [FORMAT].
//
// The name is compared with the header's without regard to ASCII case; a
// name with blanks is written in double quotes (a quote in it written
// twice). KIND is numeric or character; LENGTH is 3 to 8 bytes for a
// numeric column and 1 to 32767 for a character one; the only FORMAT is
// DATETIME, for numeric columns. Lines starting with # and empty lines are
// skipped; a column is described once.
#ifndef ZXRUN_SCHEMA_H
#define ZXRUN_SCHEMA_H

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/column_spec.h"

namespace zxrun {

// One line of a schema file: NAME KIND [LENGTH] [FORMAT].
struct SchemaColumn {
    std::string name;
    ColumnKind kind = ColumnKind::character;
    std::optional<int32_t> length;  // absent: 8 for numeric, inferred for character
    int64_t line = 0;               // where it was written
};

// The columns text describes; InputError naming origin and the line of the
// first mistake.
std::vector<SchemaColumn> parseSchema(std::string_view text, const std::string& origin);
// The same for a file; InputError when it cannot be read.
std::vector<SchemaColumn> readSchema(const std::string& path);

}  // namespace zxrun

#endif
