// The readers behind stringToInt, stringToDouble, booleanToDouble and
// stringToDate, for the module's own calls: storing a result reads one text
// per value, and reaching these through the exported routines would add a
// call (and a count of the text) to every one. The exported routines are
// these same readers.
#ifndef ZXSRV_COLUMNS_TEXT_READERS_H
#define ZXSRV_COLUMNS_TEXT_READERS_H

#include <cstdint>
#include <cstring>
#include <limits>

#include "columns/field_types.h"
#include "columns/host_values.h"
#include "platform/host.h"

namespace zxsrv {

// The bytes before the text's NUL; 0 for null (as wzstlen counts).
inline int32_t textLength(const char* text) noexcept {
    return text != nullptr ? static_cast<int32_t>(std::strlen(text)) : 0;
}

// The module's texts never come near 2 GiB; a longer one is refused.
inline bool readableLength(int64_t length) noexcept { return length <= std::numeric_limits<int32_t>::max(); }

// length bytes of text through the host's integer reader; an empty text is
// the missing value.
inline int32_t readIntegerText(double* result, const char* text, int64_t length) noexcept {
    if (length <= 0) {
        *result = missingValue;
        return 0;
    }
    if (!readableLength(length)) return 1;
    int32_t lengthWord = 0;
    int64_t integer = 0;
    int32_t status = host::wzrlchr(text, static_cast<int32_t>(length), 1, &lengthWord, &integer);
    if (status != 0) return status;
    *result = static_cast<double>(integer);
    return 0;
}

// length bytes of text through the host's numeric informat; an empty text is
// the missing value.
inline int32_t readRealText(double* result, const char* text, int64_t length) noexcept {
    if (length <= 0) {
        *result = missingValue;
        return 0;
    }
    if (!readableLength(length)) return 1;
    FormatRequest request = formatRequest(15, text, static_cast<int32_t>(length), result, numericValueBytes);
    return host::wzifmn(&request);
}

// "true" or "false"; anything else is the missing value, and 1.
inline int32_t readBooleanText(double* result, const char* text) noexcept {
    if (text != nullptr && std::strcmp(text, "true") == 0) {
        *result = 1.0;
        return 0;
    }
    if (text != nullptr && std::strcmp(text, "false") == 0) {
        *result = 0.0;
        return 0;
    }
    *result = missingValue;
    return 1;
}

// The NUL-terminated text through the host's datetime informat; 1 without
// an informat or when the text does not read.
inline int32_t readDateTimeText(double* result, const char* text, void* informat) noexcept {
    if (informat == nullptr) return 1;
    int32_t length = textLength(text);
    FormatRequest request = formatRequest(length, text != nullptr ? text : "", length, result, numericValueBytes);
    int32_t status = host::xfxbin(&request, informat);
    return (status == 0 || status == hostStatusFormatNote) ? 0 : 1;
}

}  // namespace zxsrv

#endif
