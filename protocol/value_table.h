// Rows of value texts, kept in one buffer: every value NUL-terminated one
// after another, or absent (no value). Built row by row; a value's text stays
// where it is until the table is cleared, so it can be handed out as a C text.
#ifndef ZXPROTOCOL_VALUE_TABLE_H
#define ZXPROTOCOL_VALUE_TABLE_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zxprotocol {

class ValueTable {
public:
    ValueTable() = default;
    explicit ValueTable(std::size_t columns) : columns_(columns) {}

    std::size_t columns() const noexcept { return columns_; }
    std::size_t rows() const noexcept { return columns_ == 0 ? rowsWithoutColumns_ : slots_.size() / columns_; }
    bool empty() const noexcept { return rows() == 0; }

    // Starts a table of the given width anew; the room it had is kept.
    void reset(std::size_t columns) noexcept;
    // Makes room for rows rows with textBytes bytes of text (NULs included).
    void reserve(std::size_t rows, std::size_t textBytes);
    // Starts a row whose values are all absent.
    void addRow();
    // Adds count rows of a table without columns.
    void addRowsWithoutColumns(std::size_t count) noexcept {
        if (columns_ == 0) rowsWithoutColumns_ += count;
    }
    // Sets a value of the last row.
    void set(std::size_t column, std::string_view text);
    void setAbsent(std::size_t column) noexcept;
    // Appends a whole row.
    void appendRow(const std::vector<std::optional<std::string>>& values);

    bool present(std::size_t row, std::size_t column) const noexcept {
        return slots_[row * columns_ + column].offset != absent;
    }
    // The value's text, NUL-terminated, or null when absent.
    const char* text(std::size_t row, std::size_t column) const noexcept;
    std::string_view view(std::size_t row, std::size_t column) const noexcept;
    std::optional<std::string> value(std::size_t row, std::size_t column) const;

    // Rows [first, first + count) as a table of their own.
    ValueTable slice(std::size_t first, std::size_t count) const;
    // Bytes of value text held.
    std::size_t textBytes() const noexcept { return text_.size(); }
    // Bytes of room held for texts and values, used or not.
    std::size_t capacityBytes() const noexcept { return text_.capacity() + slots_.capacity() * sizeof(Slot); }

    bool operator==(const ValueTable& other) const;

private:
    static constexpr uint32_t absent = UINT32_MAX;

    // Per value: where its text starts in text_ (or absent), and its length.
    struct Slot {
        uint32_t offset;
        uint32_t length;
    };

    std::size_t columns_ = 0;
    std::size_t rowsWithoutColumns_ = 0;
    std::vector<char> text_;
    std::vector<Slot> slots_;
};

}  // namespace zxprotocol

#endif
