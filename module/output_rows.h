// The rows a call hands to its output table, through the write binding and
// the table's access record. A row the table refuses does not stop the
// call, but is counted, and the call then does not end as a success.
#ifndef ZXSRV_MODULE_OUTPUT_ROWS_H
#define ZXSRV_MODULE_OUTPUT_ROWS_H

#include <cstdint>

#include "platform/host.h"

namespace zxsrv {

struct OutputRows {
    HostVector* vector;       // the write binding
    HostAccessRecord access;  // the output table's access record
    int64_t offered = 0;      // rows handed to the table
    int64_t refused = 0;      // of those, rows it refused
};

// Writes one row from the binding's variables. False, with the row named in
// the log, when its values could not be moved into the row: nothing is
// written and the call must end.
bool writeOutputRow(OutputRows& rows) noexcept;

// The call's code once every row is handed over: with rows refused, their
// number is logged and a code of success becomes the table's failure.
int32_t codeAfterRefusedRows(const OutputRows& rows, int32_t code) noexcept;

}  // namespace zxsrv

#endif
