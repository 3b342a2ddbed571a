// Reading and writing host table rows through a table's record engine, and
// moving a row's values between the row and the bound host variables.
#ifndef ZXSRV_MODULE_TABLE_ACCESS_H
#define ZXSRV_MODULE_TABLE_ACCESS_H

#include "platform/host.h"

namespace zxsrv {

// A cleared access record for the table.
HostAccessRecord accessRecordFor(HostTable* table) noexcept;

enum class RowRead {
    row,       // the row stands: it is the table's current row
    tableEnd,  // no row was left to read
    failed     // the host refused the read
};

// Reads the next row. A read that fails is handed to the host's error
// processing, which may let the row stand.
RowRead readRow(HostAccessRecord& access) noexcept;

// The current row's values into the read binding's variables; false when
// the host could not move them.
bool moveIntoVariables(HostVector* vector) noexcept;

enum class RowWrite {
    written,
    refused,   // the table refused the row; the host's error processing has it
    notMoved   // the values never reached the row; nothing was written
};

// The write binding's variables out into a new row of the table.
RowWrite writeRow(HostVector* vector, HostAccessRecord& access) noexcept;

}  // namespace zxsrv

#endif
