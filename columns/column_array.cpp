/*
 * Frees each record's block up to the null hostValue, then the array holding those pointers.
 */
#include "columns/column_array.h"

#include "platform/pool.h"

namespace zxsrv {

void freeColumnArray(InputColumn* columns) noexcept {
    if (columns == nullptr) return;
    for (InputColumn* column = columns; column->hostValue != nullptr; ++column) poolFree(column->hostValue);
    poolFree(columns);
}

}  // namespace zxsrv
