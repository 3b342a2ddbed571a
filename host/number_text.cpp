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
    int decimals = -1;  // digits after the point; -1 before a point
    for (char character : text) {
        if (isDigit(character)) {
            if (++count > shortDecimalDigits) return false;
            digits = digits * 10 + static_cast<uint64_t>(character - '0');
            if (decimals >= 0) ++decimals;
        } else if (character == '.' && decimals < 0) {
            decimals = 0;
        } else {
            return false;
        }
    }
    if (count == 0) return false;
    value = static_cast<double>(digits);
    if (decimals > 0) value /= exactPowersOfTen[decimals];
    return true;
}

// Below this, a number's neighbouring doubles lie less than a fifth of its
// last decimal apart: a decimal of fewer digits that reads back to the
// number is the only one of its length.
constexpr double shortFixedLimit = 1e15;

}  // namespace

std::size_t writeShortFixed(double value, char* out) noexcept {
    double magnitude = std::fabs(value);
    if (!(magnitude < shortFixedLimit)) return 0;
    // The fewest decimals d for which the multiple of 10^-d nearest the
    // value reads back to it: that multiple's digits are the shortest text.
    // (Adding a half may round up a product a hair below a half; such a
    // product lies too far from every multiple for any to read back.)
    for (int decimals = 0; decimals <= shortDecimalDigits; ++decimals) {
        double scaled = std::trunc(magnitude * exactPowersOfTen[decimals] + 0.5);
        if (!(scaled < shortFixedLimit)) return 0;
        if (scaled / exactPowersOfTen[decimals] != magnitude) continue;
        auto digits = static_cast<uint64_t>(scaled);
        auto unit = static_cast<uint64_t>(exactPowersOfTen[decimals]);  // 10^decimals
        char* at = out;
        if (std::signbit(value)) *at++ = '-';
        at = std::to_chars(at, out + shortFixedRoom, digits / unit).ptr;
        if (decimals > 0) {
            *at++ = '.';
            uint64_t fraction = digits % unit;
            for (int place = decimals - 1; place >= 0; --place) {
                at[place] = static_cast<char>('0' + fraction % 10);
                fraction /= 10;
            }
            at += decimals;
        }
        return static_cast<std::size_t>(at - out);
    }
    return 0;
}

std::string_view trimBlanks(std::string_view text) noexcept {
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    return text;
}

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
        std::size_t length = writeShortFixed(value, plain);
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
    text = trimBlanks(text);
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
    text = trimBlanks(text);
    bool negative = !text.empty() && text.front() == '-';
    if (!text.empty() && (text.front() == '-' || text.front() == '+')) text.remove_prefix(1);
    if (text.empty()) return hostStatusBadText;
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
