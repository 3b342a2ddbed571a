#include "protocol/value_table.h"

#include <algorithm>
#include <stdexcept>

namespace zxprotocol {

void ValueTable::reset(std::size_t columns) noexcept {
    columns_ = columns;
    rowsWithoutColumns_ = 0;
    text_.clear();
    offsets_.clear();
    lengths_.clear();
}

void ValueTable::addRow() {
    if (columns_ == 0) {
        ++rowsWithoutColumns_;
        return;
    }
    offsets_.insert(offsets_.end(), columns_, absent);
    lengths_.insert(lengths_.end(), columns_, 0);
}

void ValueTable::set(std::size_t column, std::string_view text) {
    if (column >= columns_ || offsets_.empty()) throw std::out_of_range("no such value");
    if (text_.size() + text.size() + 1 >= absent) throw std::length_error("the value table is full");
    std::size_t index = offsets_.size() - columns_ + column;
    offsets_[index] = static_cast<uint32_t>(text_.size());
    lengths_[index] = static_cast<uint32_t>(text.size());
    text_.insert(text_.end(), text.begin(), text.end());
    text_.push_back('\0');
}

void ValueTable::setAbsent(std::size_t column) noexcept {
    if (column >= columns_ || offsets_.empty()) return;
    offsets_[offsets_.size() - columns_ + column] = absent;
}

void ValueTable::appendRow(const std::vector<std::optional<std::string>>& values) {
    if (values.size() != columns_) throw std::invalid_argument("one value per column is wanted");
    addRow();
    for (std::size_t column = 0; column < values.size(); ++column) {
        if (values[column]) set(column, *values[column]);
    }
}

const char* ValueTable::text(std::size_t row, std::size_t column) const noexcept {
    uint32_t offset = offsets_[row * columns_ + column];
    return offset == absent ? nullptr : text_.data() + offset;
}

std::string_view ValueTable::view(std::size_t row, std::size_t column) const noexcept {
    std::size_t index = row * columns_ + column;
    if (offsets_[index] == absent) return {};
    return std::string_view(text_.data() + offsets_[index], lengths_[index]);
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

void ValueTable::append(const ValueTable& other) {
    if (other.columns_ != columns_) throw std::invalid_argument("tables of different widths");
    if (columns_ == 0) {
        addRowsWithoutColumns(other.rows());
        return;
    }
    for (std::size_t row = 0; row < other.rows(); ++row) {
        addRow();
        for (std::size_t column = 0; column < columns_; ++column) {
            if (other.present(row, column)) set(column, other.view(row, column));
        }
    }
}

bool ValueTable::operator==(const ValueTable& other) const {
    if (columns_ != other.columns_ || rows() != other.rows()) return false;
    if (columns_ == 0) return true;
    for (std::size_t row = 0; row < rows(); ++row) {
        for (std::size_t column = 0; column < columns_; ++column) {
            if (present(row, column) != other.present(row, column) || view(row, column) != other.view(row, column)) {
                return false;
            }
        }
    }
    return true;
}

}  // namespace zxprotocol
