// Reading and writing host table rows through a table's record engine, and
// moving a row's values between the row and the bound host variables.
#ifndef ZXSRV_MODULE_TABLE_ACCESS_H
#define ZXSRV_MODULE_TABLE_ACCESS_H

#include "platform/host.h"

namespace zxsrv {

// A cleared access record for the table.
HostAccessRecord accessRecordFor(HostTable* table) noexcept;

// Reads the next row; true when it stands (it is then the table's current
// row), false when reading stops.
bool readRow(HostAccessRecord& access) noexcept;

// The current row's values into the read binding's variables.
void moveIntoVariables(HostVector* vector) noexcept;

// The write binding's variables out into a new row of the table. A refused
// write is handed to the host's error processing.
void writeRow(HostVector* vector, HostAccessRecord& access) noexcept;

}  // namespace zxsrv

#endif
