// Texts returned by the service read back into host values. An empty text
// is the missing value, except for booleans, which only know "true" and
// "false".
#include <cstring>
#include <limits>

#include "columns/field_types.h"
#include "columns/host_values.h"
#include "zxsrv.h"

namespace {

// The module's texts never come near 2 GiB; a longer one is refused.
bool lengthFits(int64_t length) { return length <= std::numeric_limits<int32_t>::max(); }

}  // namespace

extern "C" {

int32_t stringToIntL(double* result, const char* text, int64_t length) {
    if (length <= 0) {
        *result = zxsrv::missingValue;
        return 0;
    }
    if (!lengthFits(length)) return 1;
    int32_t lengthWord = 0;
    int64_t integer = 0;
    int32_t status = zxsrv::host::wzrlchr(text, static_cast<int32_t>(length), 1, &lengthWord, &integer);
    if (status != 0) return status;
    *result = static_cast<double>(integer);
    return 0;
}

int32_t stringToInt(double* result, const char* text) { return stringToIntL(result, text, wzstlen(text)); }

int32_t stringToDoubleL(double* result, const char* text, int64_t length) {
    if (length <= 0) {
        *result = zxsrv::missingValue;
        return 0;
    }
    if (!lengthFits(length)) return 1;
    FormatRequest request = zxsrv::formatRequest(15, text, static_cast<int32_t>(length), result, zxsrv::numericValueBytes);
    return zxsrv::host::wzifmn(&request);
}

int32_t stringToDouble(double* result, const char* text) { return stringToDoubleL(result, text, wzstlen(text)); }

int32_t booleanToDouble(double* result, const char* text) {
    if (text != nullptr && std::strcmp(text, "true") == 0) {
        *result = 1.0;
        return 0;
    }
    if (text != nullptr && std::strcmp(text, "false") == 0) {
        *result = 0.0;
        return 0;
    }
    *result = zxsrv::missingValue;
    return 1;
}

int32_t stringToDate(double* result, const char* text, void* informat) {
    if (informat == nullptr) return 1;
    int32_t length = wzstlen(text);
    FormatRequest request = zxsrv::formatRequest(length, text != nullptr ? text : "", length, result, zxsrv::numericValueBytes);
    int32_t status = zxsrv::host::xfxbin(&request, informat);
    return (status == 0 || status == hostStatusFormatNote) ? 0 : 1;
}

}  // extern "C"
