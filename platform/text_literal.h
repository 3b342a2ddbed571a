// A text literal with the length the compiler counted, for the host
// routines that take a text and its length apart.
#ifndef ZXSRV_PLATFORM_TEXT_LITERAL_H
#define ZXSRV_PLATFORM_TEXT_LITERAL_H

#include <cstddef>
#include <cstdint>

namespace zxsrv {

struct TextLiteral {
    const char* text;  // NUL-terminated
    int32_t length;    // characters before the NUL

    template <std::size_t Size>
    consteval TextLiteral(const char (&literal)[Size]) noexcept
        : text(literal), length(static_cast<int32_t>(Size - 1)) {}
};

}  // namespace zxsrv

#endif
