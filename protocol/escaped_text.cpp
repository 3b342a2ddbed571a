/*
 * Walks a text from front to back and copies it, writing out what could disturb a log or terminal.
 * ASCII bytes are decided one at a time; from 0x80 up, a whole UTF-8 sequence is decoded first and
 * then copied, escaped by its code point or, when invalid, escaped as a single byte.
 */
#include "protocol/escaped_text.h"

#include <cstddef>
#include <cstdint>

namespace zxprotocol {

namespace {

constexpr char hexDigits[] = "0123456789abcdef";

void appendByteEscape(std::string& out, unsigned char byte) {
    out += "\\x";
    out += hexDigits[byte >> 4];
    out += hexDigits[byte & 0xF];
}

void appendCodePointEscape(std::string& out, uint32_t codePoint) {
    out += "\\u";
    // Four hex digits are enough, because the highest code point escaped this way is U+2069.
    for (int shift = 12; shift >= 0; shift -= 4) out += hexDigits[(codePoint >> shift) & 0xF];
}

// The length of the valid UTF-8 sequence at the start of text, and its code
// point; 0 when the first byte does not start one (overlong forms, surrogates
// and code points past U+10FFFF are not valid).
std::size_t decodeSequence(std::string_view text, uint32_t& codePoint) {
    auto byte = [&](std::size_t index) { return static_cast<unsigned char>(text[index]); };
    unsigned char first = byte(0);
    std::size_t length = 0;
    uint32_t smallest = 0;
    // 0xC0 and 0xC1 are left out since they could only start overlong forms of ASCII.
    if (first >= 0xC2 && first <= 0xDF) {
        length = 2, codePoint = first & 0x1Fu, smallest = 0x80;
    } else if (first >= 0xE0 && first <= 0xEF) {
        length = 3, codePoint = first & 0x0Fu, smallest = 0x800;
    } else if (first >= 0xF0 && first <= 0xF4) {
        length = 4, codePoint = first & 0x07u, smallest = 0x10000;
    } else {
        return 0;
    }
    if (text.size() < length) return 0;
    for (std::size_t index = 1; index < length; ++index) {
        if ((byte(index) & 0xC0) != 0x80) return 0;
        codePoint = (codePoint << 6) | (byte(index) & 0x3Fu);
    }
    bool surrogate = codePoint >= 0xD800 && codePoint <= 0xDFFF;
    // The lead byte alone does not rule out overlong forms: E0 80 80 decodes to 0, below the
    // smallest value 0x800 for three bytes, and is refused.
    if (codePoint < smallest || surrogate || codePoint > 0x10FFFF) return 0;
    return length;
}

// Code points that change how the text around them is shown.
bool isShownAsEscape(uint32_t codePoint) {
    bool c1Control = codePoint >= 0x80 && codePoint <= 0x9F;
    bool bidiEmbedding = codePoint >= 0x202A && codePoint <= 0x202E;
    bool bidiIsolate = codePoint >= 0x2066 && codePoint <= 0x2069;
    return c1Control || bidiEmbedding || bidiIsolate;
}

}  // namespace

std::string escapedText(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t at = 0;
    while (at < text.size()) {
        auto byte = static_cast<unsigned char>(text[at]);
        if (byte < 0x80) {
            switch (byte) {
                case '\n': out += "\\n"; break;
                case '\r': out += "\\r"; break;
                case '\t': out += "\\t"; break;
                default:
                    if (byte < 0x20 || byte == 0x7F) {
                        appendByteEscape(out, byte);
                    } else {
                        out += static_cast<char>(byte);
                    }
            }
            ++at;
            continue;
        }
        uint32_t codePoint = 0;
        std::size_t length = decodeSequence(text.substr(at), codePoint);
        if (length == 0) {
            // Only the first byte is given up, so a valid character right after it is still found.
            // C3 41 becomes "\xc3" followed by "A".
            appendByteEscape(out, byte);
            ++at;
        } else if (isShownAsEscape(codePoint)) {
            appendCodePointEscape(out, codePoint);
            at += length;
        } else {
            out.append(text.substr(at, length));
            at += length;
        }
    }
    return out;
}

}  // namespace zxprotocol
