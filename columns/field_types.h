// What a service field's type code and the server's version mean on the
// host side: which types are numbers and which texts, how long a text
// column is, the room of a value's text, and the host's datetime handles.
#ifndef ZXSRV_COLUMNS_FIELD_TYPES_H
#define ZXSRV_COLUMNS_FIELD_TYPES_H

#include <cstdint>

#include "columns/columns.h"

namespace zxsrv {

// Booleans, integers, reals and datetimes travel as numbers; strings, other
// texts and unknown codes as text.
constexpr bool isNumericType(int32_t type) noexcept {
    return type == fieldBoolean || type == fieldInteger || type == fieldReal || type == fieldDateTime;
}

constexpr bool isTextType(int32_t type) noexcept { return type == fieldString || type == fieldOtherText; }

// A code the service defines (0 to 5).
constexpr bool isKnownType(int32_t type) noexcept { return type >= fieldString && type <= fieldDateTime; }

// A server 8.0 reports a text field's length in bytes, four to a character;
// every other server in characters.
constexpr bool reportsTextLengthInBytes(int32_t serverMajor, int32_t serverMinor) noexcept {
    return serverMajor == 8 && serverMinor == 0;
}

// A numeric host value: the bytes of a double, stored whole or shortened.
inline constexpr int32_t numericValueBytes = sizeof(double);

// The room of a number's text, sent or read.
inline constexpr int32_t numericTextCapacity = 32;

// The host's handles for datetimes: the format that writes ISO 8601 texts
// sent to the service, and the informat that reads the texts it returns.
// Null when the host has no such format.
void* resolveDateTimeFormat() noexcept;
void* resolveDateTimeInformat() noexcept;

}  // namespace zxsrv

#endif
