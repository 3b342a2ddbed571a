/*
 * Splits FIELD=COLUMN texts and applies them to the header's names. parseColumnMapping takes one
 * text apart; offeredNames then goes through all the mappings and returns a list as long as
 * columnNames and in the same order, with a mapped column carrying its field's name. A mapping
 * that cannot be applied ends in an InputError that begins with the mapping as typed. Names are
 * compared without regard to case.
 */
#include "tools/column_map.h"

#include <algorithm>

#include "tools/ascii_case.h"
#include "tools/input_error.h"
#include "tools/name_suggestions.h"

namespace zxrun {

namespace {

std::string shown(const ColumnMapping& mapping) { return "--map " + mapping.field + "=" + mapping.column; }

// The index of the column named name (case ignored), or columnNames.size().
size_t columnIndex(const std::vector<std::string>& columnNames, std::string_view name) {
    auto found = std::find_if(columnNames.begin(), columnNames.end(),
                              [&](const std::string& column) { return equalIgnoringCase(column, name); });
    return static_cast<size_t>(found - columnNames.begin());
}

[[noreturn]] void noSuchColumn(const ColumnMapping& mapping, const std::vector<std::string>& columnNames,
                               const std::string& source) {
    std::string message = shown(mapping) + ": " + source + " has no column " + mapping.column;
    std::vector<std::string> close = closeNames(mapping.column, columnNames, 1);
    if (!close.empty()) message += " (did you mean " + close.front() + "?)";
    throw InputError(message + "; its columns are " + nameList(columnNames));
}

}  // namespace

std::optional<ColumnMapping> parseColumnMapping(std::string_view text) {
    size_t equals = text.find('=');
    // The first '=' divides the text, so "a=b=c" is field a and column b=c; "=b" and "a=" are
    // turned down for their empty side.
    if (equals == std::string_view::npos || equals == 0 || equals + 1 == text.size()) return std::nullopt;
    return ColumnMapping{std::string(text.substr(0, equals)), std::string(text.substr(equals + 1))};
}

std::vector<std::string> offeredNames(const std::vector<std::string>& columnNames,
                                      const std::vector<ColumnMapping>& mappings, const std::string& source) {
    std::vector<std::string> offered = columnNames;
    // Which mapping took each column, as pointers into mappings; nullptr marks the columns left
    // unmapped, which the last loop goes by.
    std::vector<const ColumnMapping*> mappedBy(columnNames.size(), nullptr);
    for (size_t index = 0; index < mappings.size(); ++index) {
        const ColumnMapping& mapping = mappings[index];
        for (size_t earlier = 0; earlier < index; ++earlier) {
            if (equalIgnoringCase(mappings[earlier].field, mapping.field)) {
                throw InputError(shown(mapping) + ": the field " + mapping.field + " is mapped by " +
                                 shown(mappings[earlier]) + " already");
            }
        }
        // Looked up among the original names, not the offered ones, so mappings do not chain: with
        // columns a and b, b=a and c=b offer b and c.
        size_t column = columnIndex(columnNames, mapping.column);
        if (column == columnNames.size()) noSuchColumn(mapping, columnNames, source);
        if (mappedBy[column] != nullptr) {
            throw InputError(shown(mapping) + ": the column " + columnNames[column] + " is mapped by " +
                             shown(*mappedBy[column]) + " already; a column is offered under one name only");
        }
        mappedBy[column] = &mapping;
        offered[column] = mapping.field;
    }
    // Has to wait until every mapping is entered: a field may take the name of a column that is
    // itself mapped away, so x=y with y=x swaps two names without a clash.
    for (size_t column = 0; column < columnNames.size(); ++column) {
        if (mappedBy[column] != nullptr) continue;
        for (const ColumnMapping& mapping : mappings) {
            if (equalIgnoringCase(columnNames[column], mapping.field)) {
                throw InputError(shown(mapping) + ": " + source + " has a column " + columnNames[column] +
                                 " of its own, which the service would find too; map it to another field "
                                 "or leave the field to it");
            }
        }
    }
    return offered;
}

}  // namespace zxrun
