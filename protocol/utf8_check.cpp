#include "protocol/utf8_check.h"

#include <cstdint>

namespace zxprotocol {

bool isWellFormedUtf8(std::string_view bytes) noexcept {
    std::size_t index = 0;
    while (index < bytes.size()) {
        auto lead = static_cast<uint8_t>(bytes[index]);
        if (lead < 0x80) {
            ++index;
            continue;
        }
        std::size_t length;
        uint32_t code;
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
            return false;
        }
        if (bytes.size() - index < length) return false;
        for (std::size_t next = 1; next < length; ++next) {
            auto byte = static_cast<uint8_t>(bytes[index + next]);
            if ((byte & 0xC0) != 0x80) return false;
            code = (code << 6) | (byte & 0x3F);
        }
        bool overlong = (length == 3 && code < 0x800) || (length == 4 && code < 0x10000);
        if (overlong || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF) return false;
        index += length;
    }
    return true;
}

}  // namespace zxprotocol
