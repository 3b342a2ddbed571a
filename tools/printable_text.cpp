/*
 * Walks the text once from the left and copies or escapes one unit at a time: a printable ASCII
 * byte, a control byte, or a UTF-8 sequence that sequenceAt() has decoded and checked. A byte that
 * starts no valid sequence is escaped alone and the walk goes on at the next one, so broken input
 * still advances and loses no byte.
 */
#include "tools/printable_text.h"

#include <cstdint>
#include <cstdio>

namespace zxrun {

namespace {

void appendByteEscape(std::string& out, unsigned char byte) {
    char escape[5];
    std::snprintf(escape, sizeof escape, "\\x%02x", byte);
    out += escape;
}

void appendCodePointEscape(std::string& out, uint32_t codePoint) {
    char escape[12];
    std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(codePoint));
    out += escape;
}

// The length of the valid UTF-8 sequence that starts text[at] (2 to 4), and
// its code point; 0 when none starts there.
size_t sequenceAt(std::string_view text, size_t at, uint32_t& codePoint) {
    auto byte = [&](size_t index) { return static_cast<unsigned char>(text[index]); };
    unsigned char lead = byte(at);
    size_t length = lead >= 0xf0 && lead <= 0xf4 ? 4 : lead >= 0xe0 ? 3 : lead >= 0xc2 && lead <= 0xdf ? 2 : 0;
    // The choice above gives 3 for 0xf5 and up, which pass its 0xe0 test, but no UTF-8 sequence
    // starts with them.
    if (lead >= 0xf5) length = 0;
    // A sequence cut off by the end of the text counts as invalid; this also keeps the loop below
    // inside the text.
    if (length == 0 || at + length > text.size()) return 0;
    // The lead's payload bits come first, then six from each continuation byte: e2 80 ae gives
    // 0x2, 0x80, then 0x202e, which isFormatControl() catches.
    codePoint = lead & (length == 2 ? 0x1fu : length == 3 ? 0x0fu : 0x07u);
    for (size_t index = 1; index < length; ++index) {
        if ((byte(at + index) & 0xc0) != 0x80) return 0;
        codePoint = (codePoint << 6) | (byte(at + index) & 0x3fu);
    }
    // Overlong forms, surrogates and code points beyond U+10FFFF are not UTF-8.
    bool shortest = length == 2 || (length == 3 && codePoint >= 0x800) || (length == 4 && codePoint >= 0x10000);
    bool valid = shortest && (codePoint < 0xd800 || codePoint > 0xdfff) && codePoint <= 0x10ffff;
    return valid ? length : 0;
}

bool isFormatControl(uint32_t codePoint) {
    return (codePoint >= 0x80 && codePoint <= 0x9f) || (codePoint >= 0x202a && codePoint <= 0x202e) ||
           (codePoint >= 0x2066 && codePoint <= 0x2069);
}

}  // namespace

std::string printableText(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    size_t at = 0;
    while (at < text.size()) {
        auto byte = static_cast<unsigned char>(text[at]);
        if (byte >= 0x20 && byte < 0x7f) {
            out += static_cast<char>(byte);
            ++at;
            continue;
        }
        if (byte < 0x80) {
            if (byte == '\n') {
                out += "\\n";
            } else if (byte == '\r') {
                out += "\\r";
            } else if (byte == '\t') {
                out += "\\t";
            } else {
                appendByteEscape(out, byte);
            }
            ++at;
            continue;
        }
        uint32_t codePoint = 0;
        size_t length = sequenceAt(text, at, codePoint);
        if (length == 0) {
            appendByteEscape(out, byte);
            ++at;
        } else {
            if (isFormatControl(codePoint)) {
                appendCodePointEscape(out, codePoint);
            } else {
                out.append(text.substr(at, length));
            }
            at += length;
        }
    }
    return out;
}

}  // namespace zxrun
