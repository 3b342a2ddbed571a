// Arrays of column records: every record owns one block that starts at its
// hostValue, and the first record with a null hostValue ends the array.
#ifndef ZXSRV_COLUMNS_COLUMN_ARRAY_H
#define ZXSRV_COLUMNS_COLUMN_ARRAY_H

#include "columns/columns.h"

namespace zxsrv {

// Frees every record's block up to the terminating record, then the array.
// Null does nothing.
void freeColumnArray(InputColumn* columns) noexcept;

}  // namespace zxsrv

#endif
