/*
 * Moves values between table rows and the caller's variables, following a list of column and
 * buffer pairs that is built before any row is moved. A read binding attaches to columns that
 * already exist, while a write binding creates each column as it is declared and has to be ended
 * before rows go out. The host holds only the HostVector at the front of a binding's record; the
 * owner pointer behind it leads back to the object.
 */
#include "host/table_bindings.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "host/table.h"

namespace zxhost {

ReadBinding::ReadBinding(Table& table, int32_t count)
    : record_{HostVector{table.handle(), vectorDirectRead, 0, &ReadBinding::transfer, nullptr}, this},
      table_(&table),
      count_(count) {}

// The record starts with the vector, so the vector's address is the record's.
ReadBinding& ReadBinding::of(HostVector* vector) noexcept { return *reinterpret_cast<Record*>(vector)->owner; }

bool ReadBinding::bind(int column, void* buffer, int32_t length, int32_t kind) {
    const auto& columns = table_->columns();
    // The index is checked before columns[column] is read, so the order of these tests matters. A
    // binding opened with count 2 takes two variables and refuses a third.
    if (column < 0 || column >= static_cast<int>(columns.size()) || columns[column].kind != kind || length < 0 ||
        static_cast<int32_t>(bound_.size()) >= count_ || (buffer == nullptr && length > 0)) {
        return false;
    }
    bound_.push_back(BoundVariable{column, static_cast<uint8_t*>(buffer), length});
    return true;
}

void ReadBinding::moveFrom(const uint8_t* row) const {
    const auto& columns = table_->columns();
    for (const BoundVariable& variable : bound_) {
        const TableColumn& column = columns[variable.column];
        if (variable.length == 0) continue;  // a variable of no bytes may have no buffer
        // The two lengths may differ: a 5-byte text fills an 8-byte variable with 5 bytes and 3
        // blanks, and a 3-byte variable gets only the first 3 bytes.
        int32_t copied = std::min(variable.length, column.length);
        std::memcpy(variable.buffer, row + column.offset, static_cast<size_t>(copied));
        // A short numeric is widened with zero bytes behind it, never with blanks, which would
        // change its value.
        int filler = column.kind == TableColumn::kindCharacterColumn ? ' ' : 0;
        if (variable.length > copied) {
            std::memset(variable.buffer + copied, filler, static_cast<size_t>(variable.length - copied));
        }
    }
}

// The binding's own routine is the same move as xyvget, and fails with it.
int32_t ReadBinding::transfer(HostVector* vector) {
    // Tested before callFails, so a call without a row does not count as an xyvget call.
    if (vector->row == nullptr) return tableStatusRefused;
    ReadBinding& binding = of(vector);
    int32_t status = 0;
    if (binding.table().callFails(TableRoutine::xyvget, status)) return status;
    binding.moveFrom(vector->row);
    return 0;
}

WriteBinding::WriteBinding(Table& table, int32_t count)
    : record_{HostVector{table.handle(), vectorDirectWrite, 0, &WriteBinding::transfer, nullptr}, this},
      table_(&table),
      count_(count) {}

WriteBinding& WriteBinding::of(HostVector* vector) noexcept { return *reinterpret_cast<Record*>(vector)->owner; }

bool WriteBinding::declare(const HostColumnDescriptor& descriptor, void* buffer, int32_t length) {
    // The variable must be exactly as long as the column, which lets moveTo copy whole columns
    // without padding or cutting.
    if (ended_ || static_cast<int32_t>(bound_.size()) >= count_ || descriptor.name == nullptr ||
        descriptor.nameLength <= 0 || length != descriptor.length || (buffer == nullptr && length > 0)) {
        return false;
    }
    TableColumn column;
    column.name.assign(descriptor.name, static_cast<size_t>(descriptor.nameLength));
    column.kind = descriptor.kind;
    column.length = descriptor.length;
    if (descriptor.formatName != nullptr && descriptor.formatNameLength > 0) {
        column.format.assign(descriptor.formatName, static_cast<size_t>(descriptor.formatNameLength));
    }
    if (!table_->addColumn(column)) return false;
    // addColumn appends, so the new column is the last one; a refused column never reaches bound_.
    bound_.push_back(BoundVariable{static_cast<int>(table_->columns().size()) - 1, static_cast<uint8_t*>(buffer), length});
    return true;
}

void WriteBinding::end() {
    ended_ = true;
    table_->prepareWriting();
}

void WriteBinding::moveTo(uint8_t* row) const {
    const auto& columns = table_->columns();
    for (const BoundVariable& variable : bound_) {
        const TableColumn& column = columns[variable.column];
        if (column.length == 0) continue;  // a column of no bytes may have no buffer
        std::memcpy(row + column.offset, variable.buffer, static_cast<size_t>(column.length));
    }
}

// The binding's own routine is the same move as xyvput, and fails with it.
int32_t WriteBinding::transfer(HostVector* vector) {
    if (vector->row == nullptr) return tableStatusRefused;
    WriteBinding& binding = of(vector);
    int32_t status = 0;
    if (binding.table().callFails(TableRoutine::xyvput, status)) return status;
    binding.moveTo(vector->row);
    return 0;
}

}  // namespace zxhost
