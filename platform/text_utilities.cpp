// Small routines on fixed-length, blank-padded byte fields and on arrays of
// 32-bit characters. None allocates, calls the host or keeps state. Blank is
// the byte 0x20 only; bytes compare as unsigned values; positions count from
// 0 (wzstcom's result from 1); a search that finds nothing gives -1.
#include <algorithm>
#include <cstring>

#include "platform/host.h"
#include "zxsrv.h"

namespace {

constexpr unsigned char blank = 0x20;

const unsigned char* bytes(const char* text) { return reinterpret_cast<const unsigned char*>(text); }

// Lowest position of part in text, or -1; both lengths above 0.
int32_t findPart(const char* text, int32_t textLength, const char* part, int32_t partLength) {
    if (partLength > textLength) return -1;
    for (int32_t position = 0; position <= textLength - partLength; ++position) {
        if (std::memcmp(text + position, part, static_cast<size_t>(partLength)) == 0) return position;
    }
    return -1;
}

// Position of the first of length bytes that equals (wanted = true) or
// differs from (wanted = false) the given byte, or -1.
int32_t firstByteWhere(const char* text, int32_t length, char byte, bool wanted) {
    if (text == nullptr || length <= 0) return -1;
    for (int32_t position = 0; position < length; ++position) {
        if ((text[position] == byte) == wanted) return position;
    }
    return -1;
}

int32_t justifiedStart(char code, int32_t length, int32_t contentLength, int32_t leadingFill) {
    switch (code) {
        case 'L': case 'l': return 0;
        case 'R': case 'r': return length - contentLength;
        case 'C': case 'c': return (length - contentLength) / 2;
        default: return leadingFill;
    }
}

}  // namespace

extern "C" {

int64_t jwzstrp(const uint32_t* characters, int64_t count) {
    if (characters == nullptr) return 0;
    while (count > 0 && characters[count - 1] == blank) --count;
    return count > 0 ? count : 0;
}

void vzmp(const char* source, int32_t sourceLength, char* target, int32_t targetLength) {
    if (target == nullptr || targetLength <= 0) return;
    int32_t copied = (source == nullptr || sourceLength <= 0) ? 0 : std::min(sourceLength, targetLength);
    if (copied > 0) std::memmove(target, source, static_cast<size_t>(copied));
    std::memset(target + copied, blank, static_cast<size_t>(targetLength - copied));
}

void wzbjls(char* field, int32_t length, char code, int32_t* contentLength, int32_t* contentStart, char fill) {
    int32_t leadingFill = firstByteWhere(field, length, fill, false);
    if (leadingFill < 0) {  // empty, or nothing but fill bytes
        if (contentLength != nullptr) *contentLength = 0;
        if (contentStart != nullptr) *contentStart = 0;
        return;
    }
    int32_t last = length - 1;
    while (field[last] == fill) --last;
    int32_t content = last - leadingFill + 1;
    int32_t start = justifiedStart(code, length, content, leadingFill);
    std::memmove(field + start, field + leadingFill, static_cast<size_t>(content));
    std::memset(field, fill, static_cast<size_t>(start));
    std::memset(field + start + content, fill, static_cast<size_t>(length - start - content));
    if (contentLength != nullptr) *contentLength = content;
    if (contentStart != nullptr) *contentStart = start;
}

int32_t wzbndx(const char* text, int32_t textLength, const char* part, int32_t partLength) {
    if (partLength == 0) return 0;
    if (text == nullptr || textLength <= 0 || part == nullptr || partLength < 0) return -1;
    return findPart(text, textLength, part, partLength);
}

int32_t wzstndx(const char* text, int32_t textLength, const char* part, int32_t partLength) {
    if (partLength < 0) {
        if (part == nullptr) return 0;
        partLength = wzstlen(part);
    }
    return wzbndx(text, textLength, part, partLength);
}

int32_t wzclchr(int64_t value, char* field, int32_t width) {
    if (field == nullptr || width <= 0) return hostStatusTooWide;
    char digits[20];
    int32_t count = 0;
    // The magnitude as unsigned, so that the most negative value works too.
    uint64_t magnitude = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
    do {
        digits[count++] = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    int32_t needed = count + (value < 0 ? 1 : 0);
    if (needed > width) {
        std::memset(field, '*', static_cast<size_t>(width));
        return hostStatusTooWide;
    }
    std::memset(field, blank, static_cast<size_t>(width - needed));
    char* out = field + (width - needed);
    if (value < 0) *out++ = '-';
    while (count > 0) *out++ = digits[--count];
    return 0;
}

int32_t wzstcom(const char* a, int32_t aLength, const char* b, int32_t bLength) {
    if (a == nullptr || aLength < 0) aLength = 0;
    if (b == nullptr || bLength < 0) bLength = 0;
    int32_t longer = std::max(aLength, bLength);
    for (int32_t position = 0; position < longer; ++position) {
        unsigned char fromA = position < aLength ? bytes(a)[position] : blank;
        unsigned char fromB = position < bLength ? bytes(b)[position] : blank;
        if (fromA != fromB) return fromA < fromB ? -(position + 1) : position + 1;
    }
    return 0;
}

int32_t wzstlen(const char* text) {
    if (text == nullptr) return 0;
    return static_cast<int32_t>(std::strlen(text));
}

int32_t wzstnot(const char* text, int32_t length, char byte) { return firstByteWhere(text, length, byte, false); }

int32_t wzstpos(const char* text, int32_t length, char byte) { return firstByteWhere(text, length, byte, true); }

}  // extern "C"
