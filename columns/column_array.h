// Arrays of column records: every record owns one block that starts at its
// hostValue, and the first record with a null hostValue ends the array.
#ifndef ZXSRV_COLUMNS_COLUMN_ARRAY_H
#define ZXSRV_COLUMNS_COLUMN_ARRAY_H

#include <cstdint>
#include <utility>

#include "columns/columns.h"
#include "platform/host.h"
#include "platform/pool.h"

namespace zxsrv {

// Frees every record's block up to the terminating record, then the array.
// Null does nothing.
void freeColumnArray(InputColumn* columns) noexcept;

// A column array and every record's block, given back unless released.
using ColumnArray = PoolOwner<InputColumn, freeColumnArray>;

// A binding while it is built: its column array and the host vector opened
// for it. Unless handed over, the records' blocks and the array are freed
// and then the vector is terminated with Terminate (called with a null
// vector too), in that order, however the building ends.
template <int32_t (*Terminate)(HostVector*) noexcept>
class PendingBinding {
public:
    explicit PendingBinding(ColumnArray columns) noexcept : columns_(std::move(columns)) {}
    PendingBinding(const PendingBinding&) = delete;
    PendingBinding& operator=(const PendingBinding&) = delete;
    ~PendingBinding() {
        if (handedOver_) return;
        columns_.reset();
        Terminate(vector_);
    }

    InputColumn* columns() const noexcept { return columns_.get(); }
    HostVector*& vector() noexcept { return vector_; }

    // The array to *columnsOut and the vector to the caller.
    HostVector* handOver(InputColumn** columnsOut) noexcept {
        handedOver_ = true;
        *columnsOut = columns_.release();
        return vector_;
    }

private:
    ColumnArray columns_;
    HostVector* vector_ = nullptr;
    bool handedOver_ = false;
};

}  // namespace zxsrv

#endif
