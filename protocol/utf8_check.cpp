/*
 * Scans bytes for the first sequence that is not valid UTF-8, skipping ASCII runs quickly and
 * decoding the rest one sequence at a time. The yes-or-no check is the prefix scan reaching the
 * end.
 */
#include "protocol/utf8_check.h"

#include <cstdint>
#include <cstring>

namespace zxprotocol {

namespace {

constexpr uint64_t highBits = 0x8080808080808080ULL;

// The length of the well-formed sequence at index, or 0 when it is not one.
std::size_t sequenceLength(std::string_view bytes, std::size_t index) noexcept {
    auto lead = static_cast<uint8_t>(bytes[index]);
    if (lead < 0x80) return 1;
    std::size_t length;
    uint32_t code;
    // 0xC0 and 0xC1 could only begin overlong forms, so two-byte sequences need no overlong test
    // below.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        code = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        code = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        code = lead & 0x07;
    } else {
        return 0;
    }
    // The index lies within bytes, so the subtraction cannot wrap.
    if (bytes.size() - index < length) return 0;
    for (std::size_t next = 1; next < length; ++next) {
        auto byte = static_cast<uint8_t>(bytes[index + next]);
        if ((byte & 0xC0) != 0x80) return 0;
        code = (code << 6) | (byte & 0x3F);
    }
    // Only the decoded value shows these: E0 80 80 gives 0, overlong in three bytes, and ED A0 80
    // gives 0xD800, a surrogate.
    bool overlong = (length == 3 && code < 0x800) || (length == 4 && code < 0x10000);
    if (overlong || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF) return 0;
    return length;
}

// Needs eight readable bytes. The copy allows any alignment, and byte order does not matter as all
// eight top bits are tested.
bool isAsciiWord(const char* bytes) noexcept {
    uint64_t word = 0;
    std::memcpy(&word, bytes, sizeof word);
    return (word & highBits) == 0;
}

}  // namespace

std::size_t wellFormedUtf8Prefix(std::string_view bytes) noexcept {
    const char* data = bytes.data();
    std::size_t size = bytes.size();
    std::size_t index = 0;
    while (true) {
        // Most text is ASCII: eight bytes at a time while it is, then byte by byte.
        while (size - index >= 8 && isAsciiWord(data + index)) index += 8;
        while (index < size && static_cast<uint8_t>(data[index]) < 0x80) ++index;
        if (index == size) return size;
        std::size_t length = sequenceLength(bytes, index);
        if (length == 0) return index;
        index += length;
    }
}

bool isWellFormedUtf8(std::string_view bytes) noexcept { return wellFormedUtf8Prefix(bytes) == bytes.size(); }

}  // namespace zxprotocol
