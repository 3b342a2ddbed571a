// Host values rendered as the texts the service receives. The destination
// has room for width + 1 bytes; every NaN counts as missing.
#include <algorithm>
#include <cstring>

#include "columns/field_types.h"
#include "columns/host_values.h"
#include "zxsrv.h"

namespace {

constexpr int32_t formatterWidthLimit = 32;

// The doubles that truncate to a 64-bit integer: [-2^63, 2^63).
bool fitsInteger(double value) { return value >= -9223372036854775808.0 && value < 9223372036854775808.0; }

}  // namespace

extern "C" {

int32_t doubleToString(char* destination, int32_t width, double value) {
    if (zxsrv::isMissing(value)) {
        destination[0] = '\0';
        return 0;
    }
    int32_t formatted = std::min(width, formatterWidthLimit);
    FormatRequest request = zxsrv::formatRequest(formatted, &value, 0, destination, 0);
    int32_t status = zxsrv::host::zfmb(&request);
    if (status != 0 && status != hostStatusFormatNote) return 1;
    // The formatter fills its own width; what lies beyond it is blank.
    if (width > formatted && formatted >= 0) std::memset(destination + formatted, ' ', static_cast<size_t>(width - formatted));
    int32_t length = 0;
    int32_t start = 0;
    wzbjls(destination, width, 'l', &length, &start, ' ');
    destination[start + length] = '\0';
    return 0;
}

int32_t intToString(char* destination, int32_t width, double value) {
    if (zxsrv::isMissing(value)) {
        destination[0] = '\0';
        return 0;
    }
    if (!fitsInteger(value)) {  // no 64-bit integer stands for it: it does not fit any width
        if (width > 0) std::memset(destination, '*', static_cast<size_t>(width));
        return hostStatusTooWide;
    }
    return wzclchr(static_cast<int64_t>(value), destination, width);
}

int32_t intToBoolean(char* destination, int32_t width, double value) {
    const char* text = "";
    if (!zxsrv::isMissing(value)) {
        if (value == 0.0) {
            text = width >= 6 ? "false" : "";
        } else {
            text = width >= 5 ? "true" : "";
        }
    }
    std::strcpy(destination, text);
    return 0;
}

int32_t dateTimeToString(char* destination, int32_t width, void* format, double value) {
    FormatRequest request = zxsrv::formatRequest(width, &value, zxsrv::numericValueBytes, destination, width);
    return zxsrv::host::xfxbpn(&request, format) == 0 ? 0 : 1;
}

}  // extern "C"
