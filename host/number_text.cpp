#include "host/number_text.h"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>

#include "host/host_statuses.h"
#include "platform/host.h"

namespace zxhost {

namespace {

template <class... Format>
std::string chars(double value, Format... format) {
    char buffer[textRoom];
    auto result = std::to_chars(buffer, buffer + textRoom, value, format...);
    return std::string(buffer, result.ptr);
}

// Drops trailing zeros of a fraction (and a '.' left bare) from a mantissa.
void dropTrailingZeros(std::string& mantissa) {
    if (mantissa.find('.') == std::string::npos) return;
    while (mantissa.back() == '0') mantissa.pop_back();
    if (mantissa.back() == '.') mantissa.pop_back();
}

// "1.50e+07" -> "1.5e7", "2e-05" -> "2e-5".
std::string compactExponent(const std::string& scientific) {
    std::size_t mark = scientific.find('e');
    std::string mantissa = scientific.substr(0, mark);
    dropTrailingZeros(mantissa);
    std::string_view exponent = std::string_view(scientific).substr(mark + 1);
    bool negative = exponent.front() == '-';
    if (exponent.front() == '-' || exponent.front() == '+') exponent.remove_prefix(1);
    while (exponent.size() > 1 && exponent.front() == '0') exponent.remove_prefix(1);
    return mantissa + "e" + (negative ? "-" : "") + std::string(exponent);
}

bool isZeroText(const std::string& text) { return text.find_first_not_of("-0.") == std::string::npos; }

// Plain notation with as many decimals as fit the width.
std::optional<std::string> roundedPlain(double value, int32_t width) {
    for (int32_t decimals = width; decimals >= 0; --decimals) {
        std::string text = chars(value, std::chars_format::fixed, decimals);
        dropTrailingZeros(text);
        if (isZeroText(text)) text = "0";
        if (static_cast<int32_t>(text.size()) <= width) return text;
    }
    return std::nullopt;
}

// What a text of ours reads back as; nothing when it is beyond the double's range.
std::optional<double> readBack(const std::string& text) {
    double read = 0;
    auto result = std::from_chars(text.data(), text.data() + text.size(), read);
    if (result.ec != std::errc()) return std::nullopt;
    return read;
}

// Exponent notation with as many mantissa digits as fit the width. Rounding
// the largest doubles up can leave the range ("2e308"); such a text is not used.
std::optional<std::string> roundedExponent(double value, int32_t width) {
    for (int32_t decimals = width; decimals >= 0; --decimals) {
        std::string text = compactExponent(chars(value, std::chars_format::scientific, decimals));
        if (static_cast<int32_t>(text.size()) <= width) {
            if (!readBack(text)) return std::nullopt;
            return text;
        }
    }
    return std::nullopt;
}

double distance(const std::string& text, double value) { return std::fabs(*readBack(text) - value); }

RenderedNumber aligned(const std::string& text, int32_t width, int32_t status) {
    return {std::string(static_cast<std::size_t>(width) - text.size(), ' ') + text, status};
}

RenderedNumber stars(int32_t width) { return {std::string(static_cast<std::size_t>(width), '*'), hostStatusTooWide}; }

bool isDigit(char character) { return character >= '0' && character <= '9'; }

constexpr int shortDecimalDigits = 15;  // any run of 15 digits is an integer below 2^53
// 10^0 to 10^15, each a double exactly.
constexpr double exactPowersOfTen[shortDecimalDigits + 1] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                                             1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};

// Reads digits with an optional point ("12", "3.25", ".5", "7.") of at most
// shortDecimalDigits digits. Its digits, as an integer, and the power of ten
// below its point are both doubles exactly, so one division rounds once to
// the double nearest the decimal: the value from_chars reads, found without
// its general method. False when the text is not of that form.
bool readShortDecimal(std::string_view text, double& value) {
    uint64_t digits = 0;
    int count = 0;
    std::size_t at = 0;
    // The digits before the point, then those after it, each run in a loop
    // of its own; at most shortDecimalDigits in all.
    auto takeDigits = [&] {
        for (; at < text.size() && isDigit(text[at]); ++at) {
            if (++count > shortDecimalDigits) return false;
            digits = digits * 10 + static_cast<uint64_t>(text[at] - '0');
        }
        return true;
    };
    if (!takeDigits()) return false;
    int whole = count;
    if (at < text.size() && text[at] == '.') {
        ++at;
        if (!takeDigits()) return false;
    }
    if (at != text.size() || count == 0) return false;
    int decimals = count - whole;
    value = static_cast<double>(digits);
    if (decimals > 0) value /= exactPowersOfTen[decimals];
    return true;
}

// Texts of numbers come padded with blanks to 32 bytes, so the blank runs at
// either end are measured eight bytes at a time.
constexpr uint64_t eightBlanks = 0x2020202020202020ULL;

uint64_t wordAt(const char* text) {
    uint64_t word = 0;
    std::memcpy(&word, text, sizeof word);
    return word;
}

// Of a word's eight bytes in memory order, how many at the front (or the
// back) are zero in differing (which is not 0).
std::size_t zeroBytesAtFront(uint64_t differing) {
    bool little = std::endian::native == std::endian::little;
    return static_cast<std::size_t>((little ? std::countr_zero(differing) : std::countl_zero(differing)) / 8);
}

std::size_t zeroBytesAtBack(uint64_t differing) {
    bool little = std::endian::native == std::endian::little;
    return static_cast<std::size_t>((little ? std::countl_zero(differing) : std::countr_zero(differing)) / 8);
}

std::size_t blankRunAtFront(std::string_view text) {
    std::size_t run = 0;
    for (; run + 8 <= text.size(); run += 8) {
        uint64_t differing = wordAt(text.data() + run) ^ eightBlanks;
        if (differing != 0) return run + zeroBytesAtFront(differing);
    }
    while (run < text.size() && text[run] == ' ') ++run;
    return run;
}

std::size_t blankRunAtBack(std::string_view text) {
    std::size_t run = 0;
    for (; run + 8 <= text.size(); run += 8) {
        uint64_t differing = wordAt(text.data() + text.size() - run - 8) ^ eightBlanks;
        if (differing != 0) return run + zeroBytesAtBack(differing);
    }
    while (run < text.size() && text[text.size() - run - 1] == ' ') ++run;
    return run;
}

// Integers of at most this many digits lie within the signed 64-bit range.
constexpr std::size_t safeIntegerDigits = 18;

// The value of text when it is all digits, at most safeIntegerDigits of them.
bool readSafeDigits(std::string_view text, int64_t& value) {
    if (text.size() > safeIntegerDigits) return false;
    int64_t gathered = 0;
    for (char character : text) {
        if (!isDigit(character)) return false;
        gathered = gathered * 10 + (character - '0');
    }
    value = gathered;
    return true;
}

// Writes number in count decimal digits, with leading zeros, at out (number
// has at most count digits).
void writeZeroPadded(uint64_t number, int count, char* out) {
    int length = 1;
    for (uint64_t bound = 10; length < count && number >= bound; bound *= 10) ++length;
    std::memset(out, '0', static_cast<std::size_t>(count - length));
    std::to_chars(out + count - length, out + count, number);
}

// Below this, a number's neighbouring doubles lie less than a fifth of its
// last decimal apart: a decimal of fewer digits that reads back to the
// number is the only one of its length.
constexpr double shortFixedLimit = 1e15;

// The multiple of 10^-decimals nearest magnitude, in units of 10^-decimals,
// or -1 when it is not below the limit. (Adding a half may round up a
// product a hair below a half; such a product lies too far from every
// multiple for any to read back.)
double nearestMultiple(double magnitude, int decimals) {
    double shifted = magnitude * exactPowersOfTen[decimals] + 0.5;
    if (!(shifted < shortFixedLimit)) return -1;
    // Below the limit, converting to an integer drops the fraction as
    // std::trunc does, in one instruction where trunc takes many.
    return static_cast<double>(static_cast<uint64_t>(shifted));
}

// The fewest decimals d for which the multiple of 10^-d nearest magnitude
// reads back to it (that multiple's digits, in scaled, are then the
// shortest text), or -1 when there is none before the multiples reach the
// limit.
int fewestDecimals(double magnitude, double& scaled) {
    for (int decimals = 0; decimals <= shortDecimalDigits; ++decimals) {
        scaled = nearestMultiple(magnitude, decimals);
        if (scaled < 0) return -1;
        if (scaled / exactPowersOfTen[decimals] == magnitude) return decimals;
    }
    return -1;
}

// writeShortFixed and trimBlanks, for this file's own calls, which the
// compiler may then inline (the public ones may be interposed).
std::size_t shortFixedText(double value, char* out) {
    double magnitude = std::fabs(value);
    if (!(magnitude < shortFixedLimit)) return 0;
    double scaled = 0;
    int decimals = fewestDecimals(magnitude, scaled);
    if (decimals < 0) return 0;
    auto digits = static_cast<uint64_t>(scaled);
    auto unit = static_cast<uint64_t>(exactPowersOfTen[decimals]);  // 10^decimals
    char* at = out;
    if (std::signbit(value)) *at++ = '-';
    at = std::to_chars(at, out + shortFixedRoom, digits / unit).ptr;
    if (decimals > 0) {
        *at++ = '.';
        writeZeroPadded(digits % unit, decimals, at);
        at += decimals;
    }
    return static_cast<std::size_t>(at - out);
}

std::string_view withoutBlanks(std::string_view text) {
    std::size_t first = blankRunAtFront(text);
    text.remove_prefix(first);
    text.remove_suffix(blankRunAtBack(text));
    return text;
}

}  // namespace

std::size_t writeShortFixed(double value, char* out) noexcept { return shortFixedText(value, out); }

std::string_view trimBlanks(std::string_view text) noexcept { return withoutBlanks(text); }

RenderedNumber formatNumber(double value, int32_t width) {
    if (width < 1 || width > maxNumberWidth) return {std::string(), hostStatusBadRequest};
    if (std::isnan(value)) return aligned(".", width, 0);
    if (std::isinf(value)) return stars(width);

    std::string plain = chars(value, std::chars_format::fixed);
    if (static_cast<int32_t>(plain.size()) <= width) return aligned(plain, width, 0);
    std::string exponent = compactExponent(chars(value, std::chars_format::scientific));
    if (static_cast<int32_t>(exponent.size()) <= width) return aligned(exponent, width, 0);

    std::optional<std::string> nearPlain = roundedPlain(value, width);
    std::optional<std::string> nearExponent = roundedExponent(value, width);
    if (nearPlain && (!nearExponent || distance(*nearPlain, value) <= distance(*nearExponent, value))) {
        return aligned(*nearPlain, width, hostStatusFormatNote);
    }
    if (nearExponent) return aligned(*nearExponent, width, hostStatusFormatNote);
    return stars(width);
}

int32_t writeNumber(double value, int32_t width, char* out) {
    if (width < 1 || width > maxNumberWidth) return hostStatusBadRequest;
    auto size = static_cast<std::size_t>(width);
    // Most values are written plainly: that text is made here without a string.
    char plain[textRoom];
    if (std::isfinite(value)) {
        std::size_t length = shortFixedText(value, plain);
        if (length == 0) {
            auto written = std::to_chars(plain, plain + textRoom, value, std::chars_format::fixed);
            length = static_cast<std::size_t>(written.ptr - plain);
        }
        if (length <= size) {
            std::memset(out, ' ', size - length);
            std::memcpy(out + size - length, plain, length);
            return 0;
        }
    }
    RenderedNumber rendered = formatNumber(value, width);
    std::memcpy(out, rendered.text.data(), rendered.text.size());
    return rendered.status;
}

int32_t readNumber(std::string_view text, double& value) {
    text = withoutBlanks(text);
    if (text.empty() || text == ".") {
        value = std::bit_cast<double>(missingValueBits);
        return 0;
    }
    bool negative = text.front() == '-';
    if (text.front() == '-' || text.front() == '+') text.remove_prefix(1);
    // A digit or a point must come first: this keeps out "inf", "nan" and a second sign.
    if (text.empty() || !(isDigit(text.front()) || text.front() == '.')) return hostStatusBadText;
    double read = 0;
    if (readShortDecimal(text, read)) {
        value = negative ? -read : read;
        return 0;
    }
    auto result = std::from_chars(text.data(), text.data() + text.size(), read, std::chars_format::general);
    if (result.ptr != text.data() + text.size()) return hostStatusBadText;
    if (result.ec == std::errc::result_out_of_range) return hostStatusOutOfRange;
    if (result.ec != std::errc()) return hostStatusBadText;
    value = negative ? -read : read;
    return 0;
}

int32_t readInteger(std::string_view text, int64_t& value) {
    text = withoutBlanks(text);
    bool negative = !text.empty() && text.front() == '-';
    if (!text.empty() && (text.front() == '-' || text.front() == '+')) text.remove_prefix(1);
    if (text.empty()) return hostStatusBadText;
    int64_t magnitude = 0;
    if (readSafeDigits(text, magnitude)) {
        value = negative ? -magnitude : magnitude;
        return 0;
    }
    // Gathered as a negative number, whose range reaches one further.
    int64_t gathered = 0;
    constexpr int64_t lowest = std::numeric_limits<int64_t>::min();
    bool overflow = false;
    for (char character : text) {
        if (!isDigit(character)) return hostStatusBadText;
        int64_t digit = character - '0';
        if (gathered < (lowest + digit) / 10) overflow = true;
        if (!overflow) gathered = gathered * 10 - digit;
    }
    if (overflow || (!negative && gathered == lowest)) return hostStatusOutOfRange;
    value = negative ? gathered : -gathered;
    return 0;
}

int32_t storeShortNumeric(void* destination, int32_t length, double value) {
    if (destination == nullptr || length < shortestShortNumeric || length > longestShortNumeric) {
        return hostStatusBadRequest;
    }
    uint64_t bits = std::bit_cast<uint64_t>(value);
    int32_t dropped = 8 * (8 - length);
    uint64_t kept = bits >> dropped << dropped;
    if (std::isnan(value) && !std::isnan(std::bit_cast<double>(kept))) kept = missingValueBits;
    auto* out = static_cast<unsigned char*>(destination);
    for (int32_t index = 0; index < length; ++index) {
        out[index] = static_cast<unsigned char>(kept >> (56 - 8 * index));
    }
    return 0;
}

int32_t loadShortNumeric(const void* stored, int32_t length, double& value) {
    if (stored == nullptr || length < shortestShortNumeric || length > longestShortNumeric) {
        return hostStatusBadRequest;
    }
    auto* in = static_cast<const unsigned char*>(stored);
    uint64_t bits = 0;
    for (int32_t index = 0; index < length; ++index) bits |= static_cast<uint64_t>(in[index]) << (56 - 8 * index);
    value = std::bit_cast<double>(bits);
    return 0;
}

}  // namespace zxhost
