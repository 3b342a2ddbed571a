// Host values: every numeric value is an 8-byte double; the missing value
// is the NaN with the bit pattern 0xFFFFFE0000000000. And the request record
// handed to the host's value formatters and readers.
#ifndef ZXSRV_COLUMNS_HOST_VALUES_H
#define ZXSRV_COLUMNS_HOST_VALUES_H

#include <bit>
#include <cmath>
#include <cstdint>

#include "platform/host.h"

namespace zxsrv {

inline constexpr uint64_t missingValueBits = 0xFFFFFE0000000000ULL;
inline constexpr double missingValue = std::bit_cast<double>(missingValueBits);

inline bool isMissing(double value) noexcept { return std::isnan(value); }

// A cleared FormatRequest with the given fields and the current task.
inline FormatRequest formatRequest(int32_t width, const void* source, int32_t sourceLength, void* destination,
                                   int32_t destinationLength) noexcept {
    FormatRequest request{};
    request.width = width;
    request.source = source;
    request.sourceLength = sourceLength;
    request.destination = destination;
    request.destinationLength = destinationLength;
    request.taskHandle = host::taskHandle();
    return request;
}

}  // namespace zxsrv

#endif
