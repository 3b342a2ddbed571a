/*
 * Turns code points into UTF-8 one at a time, choosing 1 to 4 bytes by size, and builds whole
 * strings by appending each result.
 */
#include "host/utf8.h"

#include <cstdint>

namespace zxhost {

int encodeUtf8(char32_t unit, unsigned char* out) noexcept {
    auto code = static_cast<uint32_t>(unit);
    if (code < 0x80) {
        out[0] = static_cast<unsigned char>(code);
        return 1;
    }
    if (code < 0x800) {
        // U+00E9 gives C3 A9: the top bits 3 go into the lead byte, the low six bits 29 into the
        // second.
        out[0] = static_cast<unsigned char>(0xC0 | (code >> 6));
        out[1] = static_cast<unsigned char>(0x80 | (code & 0x3F));
        return 2;
    }
    if (code < 0x10000) {
        // U+20AC gives E2 82 AC.
        out[0] = static_cast<unsigned char>(0xE0 | (code >> 12));
        out[1] = static_cast<unsigned char>(0x80 | ((code >> 6) & 0x3F));
        out[2] = static_cast<unsigned char>(0x80 | (code & 0x3F));
        return 3;
    }
    // Everything from 0x10000 up lands here; U+1F600 gives F0 9F 98 80.
    out[0] = static_cast<unsigned char>(0xF0 | (code >> 18));
    out[1] = static_cast<unsigned char>(0x80 | ((code >> 12) & 0x3F));
    out[2] = static_cast<unsigned char>(0x80 | ((code >> 6) & 0x3F));
    out[3] = static_cast<unsigned char>(0x80 | (code & 0x3F));
    return 4;
}

void appendUtf8(std::string& out, char32_t unit) {
    unsigned char bytes[4];
    int count = encodeUtf8(unit, bytes);
    // The explicit count matters because bytes has no terminator.
    out.append(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(count));
}

std::string toUtf8(const std::u32string& text) {
    std::string out;
    for (char32_t unit : text) appendUtf8(out, unit);
    return out;
}

}  // namespace zxhost
