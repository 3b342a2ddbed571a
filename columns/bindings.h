// The two column bindings: every service input field paired with the input
// table's column of the same name and bound for reading; every service
// output field declared as a new column of the output table and bound for
// writing. Both run while the information connection is open.
#ifndef ZXSRV_COLUMNS_BINDINGS_H
#define ZXSRV_COLUMNS_BINDINGS_H

#include <cstdint>

#include "columns/columns.h"
#include "platform/connector.h"
#include "platform/host.h"

namespace zxsrv {

// Builds one record per service input field (count + 2 records, the
// unused ones terminators) and opens the table's read binding. Returns the
// read binding and hands the array to *columnsOut; on failure returns null
// with everything freed and *columnsOut null (untouched when the array
// itself could not be allocated).
HostVector* initInputColumns(Connector* connector, HostTable* inputTable, int32_t count, int32_t allowAbsentColumns,
                             int32_t trimText, int32_t serverMajor, int32_t serverMinor, int32_t transcodeFlags,
                             InputColumn** columnsOut) noexcept;

// Builds one record per service output field (count + 1 records) and, with
// a table, declares one column per field and opens the write binding.
// With a table: returns the write binding and hands the array over, or null
// with everything freed. Without a table: returns null and always hands the
// array over, holding the records built before any failure.
HostVector* initOutputColumns(Connector* connector, HostTable* outputTable, int32_t count, int32_t serverMajor,
                              int32_t serverMinor, int32_t transcodeFlags, OutputColumn** columnsOut) noexcept;

// Bytes of a character column for a text field the service reports with
// length characters, by server version.
int32_t textColumnLength(int32_t length, int32_t serverMajor, int32_t serverMinor) noexcept;

}  // namespace zxsrv

#endif
