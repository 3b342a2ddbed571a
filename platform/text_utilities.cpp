// Small routines on fixed-length, blank-padded byte fields and on arrays of
// 32-bit characters. None allocates, calls the host or keeps state. Blank is
// the byte 0x20 only; bytes compare as unsigned values; positions count from
// 0 (wzstcom's result from 1); a search that finds nothing gives -1.
#include <algorithm>
#include <bit>
#include <charconv>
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

// Numbers are written into fields of 32 bytes mostly blank, so the runs of
// one byte value at either end are measured eight bytes at a time.
constexpr uint64_t everyByte = 0x0101010101010101ULL;

uint64_t wordAt(const char* text) {
    uint64_t word = 0;
    std::memcpy(&word, text, sizeof word);
    return word;
}

// Of a word's eight bytes in memory order, the index of the first (or the
// last) that is not zero in differing (which is not 0).
int32_t firstDifferingByte(uint64_t differing) {
    if constexpr (std::endian::native == std::endian::little) return std::countr_zero(differing) / 8;
    return std::countl_zero(differing) / 8;
}

int32_t lastDifferingByte(uint64_t differing) {
    if constexpr (std::endian::native == std::endian::little) return 7 - std::countl_zero(differing) / 8;
    return 7 - std::countr_zero(differing) / 8;
}

// The number of bytes at the start of text (length above 0) that equal byte.
int32_t leadingRun(const char* text, int32_t length, char byte) {
    uint64_t pattern = everyByte * static_cast<unsigned char>(byte);
    int32_t position = 0;
    for (; position + 8 <= length; position += 8) {
        uint64_t differing = wordAt(text + position) ^ pattern;
        if (differing != 0) return position + firstDifferingByte(differing);
    }
    while (position < length && text[position] == byte) ++position;
    return position;
}

// The position of the last of length bytes that differs from byte, or -1.
int32_t lastDiffering(const char* text, int32_t length, char byte) {
    uint64_t pattern = everyByte * static_cast<unsigned char>(byte);
    int32_t end = length;
    for (; end >= 8; end -= 8) {
        uint64_t differing = wordAt(text + end - 8) ^ pattern;
        if (differing != 0) return end - 8 + lastDifferingByte(differing);
    }
    while (end > 0 && text[end - 1] == byte) --end;
    return end - 1;
}

// Position of the first of length bytes that equals (wanted = true) or
// differs from (wanted = false) the given byte, or -1.
int32_t firstByteWhere(const char* text, int32_t length, char byte, bool wanted) {
    if (text == nullptr || length <= 0) return -1;
    if (wanted) {
        const void* found = std::memchr(text, byte, static_cast<size_t>(length));
        return found != nullptr ? static_cast<int32_t>(static_cast<const char*>(found) - text) : -1;
    }
    int32_t run = leadingRun(text, length, byte);
    return run < length ? run : -1;
}

// The number of decimal digits of number (1 for 0).
int32_t decimalDigits(uint64_t number) {
    int32_t count = 1;
    for (uint64_t bound = 10; count < 20 && number >= bound; bound *= 10) ++count;
    return count;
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
    int32_t last = lastDiffering(field, length, fill);
    int32_t content = last - leadingFill + 1;
    int32_t start = justifiedStart(code, length, content, leadingFill);
    if (start != leadingFill) {
        std::memmove(field + start, field + leadingFill, static_cast<size_t>(content));
        // Fill where the content was and is no longer: before its new start
        // and after its new end.
        if (start > 0) std::memset(field, fill, static_cast<size_t>(start));
        std::memset(field + start + content, fill, static_cast<size_t>(length - start - content));
    }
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
    // The magnitude as unsigned, so that the most negative value works too.
    uint64_t magnitude = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
    int32_t count = decimalDigits(magnitude);
    int32_t needed = count + (value < 0 ? 1 : 0);
    if (needed > width) {
        std::memset(field, '*', static_cast<size_t>(width));
        return hostStatusTooWide;
    }
    std::memset(field, blank, static_cast<size_t>(width - needed));
    char* out = field + (width - needed);
    if (value < 0) *out++ = '-';
    std::to_chars(out, out + count, magnitude);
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
