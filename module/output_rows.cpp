/*
 * Hands rows to the output table one at a time, counting offers and refusals, and turns the
 * refusals into the call's final code.
 */
#include "module/output_rows.h"

#include "module/table_access.h"
#include "platform/messages.h"
#include "zxsrv.h"

namespace zxsrv {

bool writeOutputRow(OutputRows& rows) noexcept {
    // Counted before the write, so the log numbers rows from 1.
    ++rows.offered;
    switch (writeRow(rows.vector, rows.access)) {
        case RowWrite::written: return true;
        case RowWrite::refused: ++rows.refused; return true;
        case RowWrite::notMoved: break;
    }
    host::xpmlog(messageSet, messageResultNotMoved, rows.offered);
    return false;
}

int32_t codeAfterRefusedRows(const OutputRows& rows, int32_t code) noexcept {
    if (rows.refused == 0) return code;
    host::xpmlog(messageSet, messageRowsNotWritten, rows.refused);
    // A failure code already set is kept.
    return code == returnFinished ? returnTableFailed : code;
}

}  // namespace zxsrv
