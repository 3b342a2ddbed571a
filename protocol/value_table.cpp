/*
 * Stores a table as one text buffer plus one slot per value, row after row, so a value is found at
 * row * columns + column. Rows are added at the end, and only the last one can be set. A table
 * without columns has no slots and just counts its rows.
 */
#include "protocol/value_table.h"

#include <algorithm>
#include <stdexcept>

namespace zxprotocol {

void ValueTable::reset(std::size_t columns) noexcept {
    columns_ = columns;
    rowsWithoutColumns_ = 0;
    text_.clear();
    slots_.clear();
}

void ValueTable::reserve(std::size_t rows, std::size_t textBytes) {
    slots_.reserve(rows * columns_);
    text_.reserve(textBytes);
}

void ValueTable::addRow() {
    if (columns_ == 0) {
        ++rowsWithoutColumns_;
        return;
    }
    // Slots start absent, so callers set only the values that exist.
    slots_.resize(slots_.size() + columns_, Slot{absent, 0});
}

void ValueTable::set(std::size_t column, std::string_view text) {
    if (column >= columns_ || slots_.empty()) throw std::out_of_range("no such value");
    // Keeps each offset and length within 32 bits and below the absent mark. Nothing has changed
    // yet when this throws.
    if (text_.size() + text.size() + 1 >= absent) throw std::length_error("the value table is full");
    // The last row's slot: with 3 columns and 2 rows, column 1 is slot 6 - 3 + 1 = 4.
    Slot& slot = slots_[slots_.size() - columns_ + column];
    slot.offset = static_cast<uint32_t>(text_.size());
    slot.length = static_cast<uint32_t>(text.size());
    // Setting a value again appends the new text; the old bytes stay in the buffer and in
    // textBytes().
    text_.insert(text_.end(), text.begin(), text.end());
    text_.push_back('\0');
}

void ValueTable::setAbsent(std::size_t column) noexcept {
    if (column >= columns_ || slots_.empty()) return;
    slots_[slots_.size() - columns_ + column].offset = absent;
}

void ValueTable::appendRow(const std::vector<std::optional<std::string>>& values) {
    if (values.size() != columns_) throw std::invalid_argument("one value per column is wanted");
    addRow();
    for (std::size_t column = 0; column < values.size(); ++column) {
        if (values[column]) set(column, *values[column]);
    }
}

// The pointer holds until a later set or reset, as set may move the buffer when it grows.
const char* ValueTable::text(std::size_t row, std::size_t column) const noexcept {
    uint32_t offset = slots_[row * columns_ + column].offset;
    return offset == absent ? nullptr : text_.data() + offset;
}

std::string_view ValueTable::view(std::size_t row, std::size_t column) const noexcept {
    const Slot& slot = slots_[row * columns_ + column];
    if (slot.offset == absent) return {};
    return std::string_view(text_.data() + slot.offset, slot.length);
}

std::optional<std::string> ValueTable::value(std::size_t row, std::size_t column) const {
    if (!present(row, column)) return std::nullopt;
    return std::string(view(row, column));
}

ValueTable ValueTable::slice(std::size_t first, std::size_t count) const {
    ValueTable part(columns_);
    if (columns_ == 0) {
        part.addRowsWithoutColumns(first < rows() ? std::min(count, rows() - first) : 0);
        return part;
    }
    for (std::size_t row = first; row < first + count && row < rows(); ++row) {
        part.addRow();
        for (std::size_t column = 0; column < columns_; ++column) {
            if (present(row, column)) part.set(column, view(row, column));
        }
    }
    return part;
}

bool ValueTable::operator==(const ValueTable& other) const {
    if (columns_ != other.columns_ || rows() != other.rows()) return false;
    if (columns_ == 0) return true;
    for (std::size_t row = 0; row < rows(); ++row) {
        for (std::size_t column = 0; column < columns_; ++column) {
            // An absent value and an empty one both have an empty view, so presence is compared
            // too.
            if (present(row, column) != other.present(row, column) || view(row, column) != other.view(row, column)) {
                return false;
            }
        }
    }
    return true;
}

}  // namespace zxprotocol
