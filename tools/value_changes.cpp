/*
 * Turns the service's fields into a list of watches, one for each field whose values the sending
 * can change, and tests rows against it. The constructor settles what does not depend on the row:
 * the bound column, its offset and the kind of change. check() then reads values at those offsets
 * and raises counters, merge() adds the counters of another call, and changes() builds the result
 * from them. Absent fields have no counter of their own; their figures come from the rows checked.
 */
#include "tools/value_changes.h"

#include <climits>
#include <cmath>
#include <cstring>

#include "columns/columns.h"
#include "columns/field_types.h"
#include "tools/ascii_case.h"

namespace zxrun {

namespace {

bool isText(int32_t type) { return type == fieldString || type == fieldOtherText; }

// The index of the column the procedure binds field to, or columns.size().
size_t boundColumn(const ServiceField& field, const std::vector<zxhost::TableColumn>& columns) {
    // The first match wins when several column names differ only in case.
    for (size_t index = 0; index < columns.size(); ++index) {
        if (equalIgnoringCase(columns[index].name, field.name)) return index;
    }
    return columns.size();
}

// The bytes the procedure sends of a text field's value, as it sizes them.
int32_t textRoom(int32_t length, ServerVersionSeen server) {
    // A length of 10 gives 4 * (10 / 4) = 8 bytes here, but 40 where the server counts characters.
    if (zxsrv::reportsTextLengthInBytes(server.major, server.minor)) return 4 * (length / 4);
    // Held at INT32_MAX, because four times a length above 536870911 would overflow.
    return length > INT32_MAX / 4 ? INT32_MAX : 4 * length;
}

// The bytes of a character value without the blanks that pad it.
int32_t significantLength(const uint8_t* value, int32_t length) {
    while (length > 0 && value[length - 1] == ' ') --length;
    // 0 for a value of blanks alone, which so never counts as cut, even where the room is 0 (a
    // length of 3 in bytes).
    return length;
}

std::string plural(int64_t count, const char* one, const char* many) {
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

void keepEarlier(ValueChange& change, int64_t count, int64_t firstLine) {
    if (count == 0) return;
    if (change.count == 0 || firstLine < change.firstLine) change.firstLine = firstLine;
    change.count += count;
}

}  // namespace

std::string describeChange(const ValueChange& change) {
    std::string field = change.field + (change.column.empty() ? "" : " (column " + change.column + ")");
    std::string first = ", the first on line " + std::to_string(change.firstLine);
    switch (change.kind) {
        case ValueChange::Kind::cut:
            return field + ": " + plural(change.count, "text", "texts") + " longer than the " +
                   std::to_string(change.length) + " bytes sent for the field " + (change.count == 1 ? "was" : "were") +
                   " cut" + first;
        case ValueChange::Kind::fraction:
            return field + ": " + plural(change.count, "number", "numbers") +
                   " with a fraction lost it in the integer field" + first;
        case ValueChange::Kind::absent:
            return field + ": no column of the input is named for it; sent empty in " +
                   plural(change.count, "row", "rows") + " (--allow-absent)";
    }
    return field;
}

ValueChanges::ValueChanges(const std::vector<ServiceField>& fields, const std::vector<zxhost::TableColumn>& columns,
                           const std::vector<std::string>& fileNames, ServerVersionSeen server) {
    for (const ServiceField& field : fields) {
        size_t column = boundColumn(field, columns);
        Watch watch;
        watch.change.field = field.name;
        watch.change.length = isText(field.type) && field.length > 0 ? textRoom(field.length, server) : field.length;
        if (column == columns.size()) {
            watch.change.kind = ValueChange::Kind::absent;
            watches_.push_back(watch);
            continue;
        }
        const zxhost::TableColumn& bound = columns[column];
        watch.change.column = column < fileNames.size() ? fileNames[column] : bound.name;
        watch.offset = bound.offset;
        watch.columnLength = bound.length;
        bool character = bound.kind == zxhost::TableColumn::kindCharacterColumn;
        // A column no wider than the room cannot hold a text that is cut, so it needs no look at
        // its rows.
        if (character && isText(field.type) && field.length > 0 && watch.change.length < bound.length) {
            watch.change.kind = ValueChange::Kind::cut;
        } else if (!character && field.type == fieldInteger && bound.length == 8) {
            // Limited to columns of 8 bytes because check() copies a whole double out of the row.
            watch.change.kind = ValueChange::Kind::fraction;
        } else {
            continue;  // nothing the sending can change
        }
        watches_.push_back(watch);
    }
}

void ValueChanges::count(Watch& watch, int64_t line) noexcept {
    // Rows must come in input order within a call for this to be the earliest line.
    if (watch.change.count == 0) watch.change.firstLine = line;
    ++watch.change.count;
}

void ValueChanges::check(const uint8_t* row, int64_t line) noexcept {
    if (rows_ == 0) firstLine_ = line;
    ++rows_;
    for (Watch& watch : watches_) {
        const uint8_t* value = row + watch.offset;
        switch (watch.change.kind) {
            case ValueChange::Kind::cut:
                if (significantLength(value, watch.columnLength) > watch.change.length) count(watch, line);
                break;
            case ValueChange::Kind::fraction: {
                double number = 0;
                // Copied, since nothing here ensures that the value is aligned for a double.
                std::memcpy(&number, value, sizeof number);
                // 2.5 differs from its whole part 2 and counts; -4.0 does not. NaN is unequal even
                // to itself, so without isfinite it would count as a fraction.
                if (std::isfinite(number) && number != std::trunc(number)) count(watch, line);
                break;
            }
            case ValueChange::Kind::absent:
                break;
        }
    }
}

void ValueChanges::merge(const ValueChanges& other) {
    // Watches are paired by position and their fields are not compared, so both objects must be
    // built from the same fields, columns and server version.
    for (size_t index = 0; index < watches_.size() && index < other.watches_.size(); ++index) {
        keepEarlier(watches_[index].change, other.watches_[index].change.count, other.watches_[index].change.firstLine);
    }
    // Done before rows_ grows, because rows_ == 0 is what tells that firstLine_ is not set yet.
    if (other.rows_ > 0 && (rows_ == 0 || other.firstLine_ < firstLine_)) firstLine_ = other.firstLine_;
    rows_ += other.rows_;
}

std::vector<ValueChange> ValueChanges::changes() const {
    std::vector<ValueChange> found;
    for (const Watch& watch : watches_) {
        ValueChange change = watch.change;
        // Filled in on the copy, so that the watch's own count stays 0 and a later merge() does
        // not add the rows twice.
        if (change.kind == ValueChange::Kind::absent) {
            change.count = rows_;
            change.firstLine = firstLine_;
        }
        if (change.count > 0) found.push_back(change);
    }
    return found;
}

bool ValueChanges::any() const { return !changes().empty(); }

}  // namespace zxrun
