#include "tools/cell_text.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "host/datetime_text.h"
#include "host/number_text.h"

namespace zxrun {

namespace {

constexpr int32_t dateTimeWidth = 48;                 // room for every fraction the host writes
constexpr double largestExactInteger = 9007199254740992.0;  // 2^53: every integer up to it is a double

// Whether the exponent form of a plain decimal text ("-0.00125": "-1.25e-03")
// is shorter: to_chars writes the shorter of the two, the plain one on a tie.
bool exponentFormIsShorter(std::string_view plain) {
    if (plain.front() == '-') plain.remove_prefix(1);
    if (plain.size() <= 5) return false;  // an exponent form takes 5 characters at least ("1e+05")
    size_t point = plain.find('.');
    std::string_view whole = plain.substr(0, point);
    std::string_view fraction = point == std::string_view::npos ? std::string_view() : plain.substr(point + 1);
    int exponent = 0;
    size_t significant = 0;
    if (whole != "0") {
        exponent = static_cast<int>(whole.size()) - 1;
        // A plain text has no trailing zeros after a point; a whole number may.
        size_t kept = fraction.empty() ? whole.find_last_not_of('0') + 1 : whole.size();
        significant = kept + fraction.size();
    } else if (!fraction.empty()) {
        size_t zeros = fraction.find_first_not_of('0');
        exponent = -static_cast<int>(zeros) - 1;
        significant = fraction.size() - zeros;
    } else {
        significant = 1;  // zero: "0e+00"
    }
    size_t exponentDigits = std::abs(exponent) >= 100 ? 3 : 2;
    size_t exponentForm = significant + (significant > 1 ? 1 : 0) + 2 + exponentDigits;
    return exponentForm < plain.size();
}

// The integer's digits when value is integral and at most 2^53 in magnitude;
// their length, or 0 for any other value. The conversions both ways are
// exact in that range, so the test is two instructions, not a call of trunc.
size_t integerText(double value, char* text, size_t room) {
    if (!(std::fabs(value) <= largestExactInteger)) return 0;
    auto whole = static_cast<int64_t>(value);
    if (static_cast<double>(whole) != value) return 0;
    if (whole == 0 && std::signbit(value)) {
        std::memcpy(text, "-0", 2);
        return 2;
    }
    return static_cast<size_t>(std::to_chars(text, text + room, whole).ptr - text);
}

}  // namespace

// Character columns are mostly padding: it is skipped 32, then eight blanks at a time.
std::string_view withoutTrailingBlanks(std::string_view text) noexcept {
    constexpr uint64_t eightBlanks = 0x2020202020202020ULL;
    size_t end = text.size();
    while (end >= 32) {
        uint64_t words[4];
        std::memcpy(words, text.data() + end - 32, sizeof words);
        uint64_t differing = (words[0] ^ eightBlanks) | (words[1] ^ eightBlanks) | (words[2] ^ eightBlanks) |
                             (words[3] ^ eightBlanks);
        if (differing != 0) break;
        end -= 32;
    }
    while (end >= 8) {
        uint64_t word = 0;
        std::memcpy(&word, text.data() + end - 8, sizeof word);
        if (word != eightBlanks) break;
        end -= 8;
    }
    while (end > 0 && text[end - 1] == ' ') --end;
    return text.substr(0, end);
}

double numberAt(const zxhost::TableColumn& column, const uint8_t* row) noexcept {
    double value = 0;
    if (column.length == 8) {
        std::memcpy(&value, row + column.offset, sizeof value);
    } else {
        zxhost::loadShortNumeric(row + column.offset, column.length, value);
    }
    return value;
}

// Integers first; the plain text of most other numbers comes from
// writeShortFixed, far cheaper than to_chars's general method, which writes
// every other.
void appendNumberText(std::string& out, double value) {
    if (std::isnan(value)) return;
    char text[64];
    size_t length = integerText(value, text, sizeof text);
    if (length == 0) {
        length = zxhost::writeShortFixed(value, text);
        if (length == 0 || exponentFormIsShorter(std::string_view(text, length))) {
            length = static_cast<size_t>(std::to_chars(text, text + sizeof text, value).ptr - text);
        }
    }
    out.append(text, length);
}

DateTimeText appendDateTimeText(std::string& out, double value) {
    if (std::isnan(value)) return DateTimeText::missing;
    // Whole seconds (most date-times) have no fraction: the 19 characters
    // of YYYY-MM-DDThh:mm:ss are written as they are, with no blanks to trim.
    if (value == std::trunc(value) && value >= zxhost::earliestDateTime && value < zxhost::dateTimeLimit) {
        size_t at = out.size();
        out.resize(at + zxhost::shortestDateTimeWidth);
        if (zxhost::writeDateTime(value, zxhost::shortestDateTimeWidth, out.data() + at) == 0) {
            return DateTimeText::dateTime;
        }
        out.resize(at);
    }
    char text[dateTimeWidth];
    if (zxhost::writeDateTime(value, dateTimeWidth, text) != 0) {
        appendNumberText(out, value);  // outside the calendar: the number itself
        return DateTimeText::number;
    }
    out.append(withoutTrailingBlanks(std::string_view(text, sizeof text)));
    return DateTimeText::dateTime;
}

}  // namespace zxrun
