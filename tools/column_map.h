// --map FIELD=COLUMN: a service input bound to an input column of another
// name.
//
// The procedure binds its fields to the input table's columns by name (the
// host finds a column by its name, ASCII case ignored), so a mapped column
// is offered to it under the field's name. zxrun's own messages about the
// column's cells keep the name the file gives it.
#ifndef ZXRUN_COLUMN_MAP_H
#define ZXRUN_COLUMN_MAP_H

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zxrun {

struct ColumnMapping {
    std::string field;   // the service's input field
    std::string column;  // the input's column
};

// "FIELD=COLUMN", each side not empty (the column's name may hold '=');
// nothing for anything else.
std::optional<ColumnMapping> parseColumnMapping(std::string_view text);

// The names the input's columns are offered under: columnNames, with every
// mapped column named as its field. InputError (naming the mapping) for a
// column the input does not have (listing the input's columns), a field
// mapped twice, a column mapped to two fields, and a field name that a
// column left unmapped already has (the procedure would find two columns
// of that name). source names the input in messages.
std::vector<std::string> offeredNames(const std::vector<std::string>& columnNames,
                                      const std::vector<ColumnMapping>& mappings, const std::string& source);

}  // namespace zxrun

#endif
