// One input value of the current row turned into the text sent to the
// service.
#ifndef ZXSRV_COLUMNS_INPUT_TRANSFER_H
#define ZXSRV_COLUMNS_INPUT_TRANSFER_H

#include <cstdint>

#include "columns/columns.h"

namespace zxsrv {

// Fills column->valueText from the host value the read binding placed in
// column->hostValue. 0 when the text is ready, non-zero on failure.
int32_t transferFieldToIS(InputColumn* column) noexcept;

}  // namespace zxsrv

#endif
