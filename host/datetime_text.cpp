#include "host/datetime_text.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstring>
#include <optional>

#include "host/host_statuses.h"
#include "host/number_text.h"
#include "platform/host.h"

namespace zxhost {

namespace {

constexpr int64_t secondsPerDay = 86400;

// 10^d - f for a run of d digits that are not all zero, in d digits, in place.
void complementInPlace(char* digits, std::size_t count) {
    for (std::size_t index = 0; index < count; ++index) digits[index] = static_cast<char>('9' - digits[index] + '0');
    std::size_t index = count;
    while (digits[--index] == '9') digits[index] = '0';
    ++digits[index];
}

std::string complement(const std::string& digits) {
    std::string result = digits;
    complementInPlace(result.data(), result.size());
    return result;
}

bool allZeros(std::string_view digits) { return digits.find_first_not_of('0') == std::string_view::npos; }

// A moment as whole seconds and the decimal digits of its fractional second.
struct Moment {
    int64_t seconds;            // whole seconds since the epoch, rounded down
    std::string_view fraction;  // digits after the point (in the caller's buffer); empty for a whole second
};

// The moment of a finite value in the range, from its shortest decimal text
// (written into buffer, which has textRoom bytes).
Moment momentOf(double value, char* buffer) {
    // A whole second, the usual case, has no fraction to find. (Within the
    // range the conversion is exact, and cheaper than std::trunc.)
    auto whole = static_cast<int64_t>(value);
    if (static_cast<double>(whole) == value) return Moment{whole, {}};
    auto written = std::to_chars(buffer, buffer + textRoom, value, std::chars_format::fixed);
    char* text = buffer;
    bool negative = *text == '-';
    if (negative) ++text;
    char* point = std::find(text, written.ptr, '.');
    Moment moment{0, {}};
    std::from_chars(text, point, moment.seconds);
    if (point != written.ptr) {
        moment.fraction = std::string_view(point + 1, static_cast<std::size_t>(written.ptr - point - 1));
    }
    if (negative) {
        moment.seconds = -moment.seconds;
        if (!moment.fraction.empty() && !allZeros(moment.fraction)) {
            moment.seconds -= 1;
            complementInPlace(point + 1, moment.fraction.size());
        }
    }
    return moment;
}

// The double nearest to seconds + 0.fraction, rounded once.
double valueOf(int64_t seconds, const std::string& fraction) {
    if (fraction.empty() || allZeros(fraction)) return static_cast<double>(seconds);
    std::string text = seconds >= 0 ? std::to_string(seconds) + "." + fraction
                                    : "-" + std::to_string(-seconds - 1) + "." + complement(fraction);
    double value = 0;
    std::from_chars(text.data(), text.data() + text.size(), value);
    return value;
}

int64_t floorDivide(int64_t dividend, int64_t divisor) {
    int64_t quotient = dividend / divisor;
    return (dividend % divisor != 0 && dividend < 0) ? quotient - 1 : quotient;
}

// "00" to "99", two characters each: a pair is copied, not divided out.
constexpr std::array<char, 200> digitPairs = [] {
    std::array<char, 200> pairs{};
    for (int value = 0; value < 100; ++value) {
        pairs[static_cast<std::size_t>(2 * value)] = static_cast<char>('0' + value / 10);
        pairs[static_cast<std::size_t>(2 * value + 1)] = static_cast<char>('0' + value % 10);
    }
    return pairs;
}();

// Writes value (0 to 99) in two decimal digits at out.
void putTwoDigits(char* out, int value) { std::memcpy(out, &digitPairs[static_cast<std::size_t>(2 * value)], 2); }

// YYYY-MM-DDThh:mm:ss of a moment within years 1 to 9999, at out (civilLength bytes).
constexpr std::size_t civilLength = 19;

void writeCivil(int64_t seconds, char* out) {
    int64_t day = floorDivide(seconds, secondsPerDay);
    int64_t clock = seconds - day * secondsPerDay;
    std::chrono::year_month_day date{std::chrono::sys_days{std::chrono::days{day}}};
    auto year = static_cast<int>(date.year());
    auto timeOfDay = static_cast<int>(clock);
    std::memcpy(out, "0000-00-00T00:00:00", civilLength);
    putTwoDigits(out, year / 100);
    putTwoDigits(out + 2, year % 100);
    putTwoDigits(out + 5, static_cast<int>(static_cast<unsigned>(date.month())));
    putTwoDigits(out + 8, static_cast<int>(static_cast<unsigned>(date.day())));
    putTwoDigits(out + 11, timeOfDay / 3600);
    putTwoDigits(out + 14, timeOfDay / 60 % 60);
    putTwoDigits(out + 17, timeOfDay % 60);
}

// Reads the parts of a date-time text left to right.
class Cursor {
public:
    explicit Cursor(std::string_view text) : text_(text) {}

    bool atEnd() const { return text_.empty(); }
    char peek() const { return text_.empty() ? '\0' : text_.front(); }
    bool take(char expected) {
        if (peek() != expected) return false;
        text_.remove_prefix(1);
        return true;
    }
    // Exactly count digits.
    std::optional<int> number(std::size_t count) {
        if (text_.size() < count) return std::nullopt;
        int value = 0;
        for (std::size_t index = 0; index < count; ++index) {
            char character = text_[index];
            if (character < '0' || character > '9') return std::nullopt;
            value = value * 10 + (character - '0');
        }
        text_.remove_prefix(count);
        return value;
    }
    // One or more digits.
    std::string digits() {
        std::size_t count = 0;
        while (count < text_.size() && text_[count] >= '0' && text_[count] <= '9') ++count;
        std::string result(text_.substr(0, count));
        text_.remove_prefix(count);
        return result;
    }

private:
    std::string_view text_;
};

struct ParsedDateTime {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    std::string fraction;
    int offsetSeconds = 0;  // east of UTC
};

// Reads the zone after a time: Z, +hh, +hhmm, +hh:mm (or with '-').
bool readZone(Cursor& cursor, ParsedDateTime& parsed) {
    if (cursor.take('Z') || cursor.take('z')) return true;
    int sign = cursor.take('+') ? 1 : cursor.take('-') ? -1 : 0;
    if (sign == 0) return true;
    std::optional<int> hours = cursor.number(2);
    if (!hours || *hours > 23) return false;
    int minutes = 0;
    if (!cursor.atEnd()) {
        cursor.take(':');
        std::optional<int> read = cursor.number(2);
        if (!read || *read > 59) return false;
        minutes = *read;
    }
    parsed.offsetSeconds = sign * (*hours * 3600 + minutes * 60);
    return true;
}

// Reads the time after the separator: hh:mm[:ss[.digits]][zone].
bool readTime(Cursor& cursor, ParsedDateTime& parsed) {
    std::optional<int> hour = cursor.number(2);
    if (!hour || !cursor.take(':')) return false;
    std::optional<int> minute = cursor.number(2);
    if (!minute) return false;
    parsed.hour = *hour, parsed.minute = *minute;
    if (cursor.take(':')) {
        std::optional<int> second = cursor.number(2);
        if (!second) return false;
        parsed.second = *second;
        if (cursor.take('.') || cursor.take(',')) {
            parsed.fraction = cursor.digits();
            if (parsed.fraction.empty()) return false;
        }
    }
    if (parsed.hour > 23 || parsed.minute > 59 || parsed.second > 59) return false;
    return readZone(cursor, parsed);
}

// The number in the two digits at text[at], or -1.
int twoDigitsAt(std::string_view text, std::size_t at) {
    unsigned tens = static_cast<unsigned char>(text[at]) - unsigned{'0'};
    unsigned ones = static_cast<unsigned char>(text[at + 1]) - unsigned{'0'};
    return tens < 10 && ones < 10 ? static_cast<int>(tens * 10 + ones) : -1;
}

// The usual text, YYYY-MM-DD{T|t|blank}hh:mm:ss, when it is a valid moment
// of the range: what the general reading below makes of it, found at once.
// False for any other text, which is left to the general reading.
bool readUsualDateTime(std::string_view text, double& value) {
    if (text.size() != civilLength || text[4] != '-' || text[7] != '-' || text[13] != ':' || text[16] != ':') {
        return false;
    }
    if (text[10] != 'T' && text[10] != 't' && text[10] != ' ') return false;
    int century = twoDigitsAt(text, 0), yearOfCentury = twoDigitsAt(text, 2);
    int month = twoDigitsAt(text, 5), dayOfMonth = twoDigitsAt(text, 8);
    int hour = twoDigitsAt(text, 11), minute = twoDigitsAt(text, 14), second = twoDigitsAt(text, 17);
    if (century < 0 || yearOfCentury < 0 || month < 0 || dayOfMonth < 0 || hour < 0 || minute < 0 || second < 0) {
        return false;
    }
    int year = century * 100 + yearOfCentury;
    if (year == 0 || hour > 23 || minute > 59 || second > 59) return false;
    std::chrono::year_month_day date{std::chrono::year{year}, std::chrono::month{static_cast<unsigned>(month)},
                                     std::chrono::day{static_cast<unsigned>(dayOfMonth)}};
    if (!date.ok()) return false;
    int64_t day = std::chrono::sys_days{date}.time_since_epoch().count();
    value = static_cast<double>(day * secondsPerDay + hour * 3600 + minute * 60 + second);
    return true;  // years 1 to 9999 lie in the range
}

std::optional<ParsedDateTime> parse(std::string_view text) {
    Cursor cursor(text);
    ParsedDateTime parsed;
    std::optional<int> year = cursor.number(4);
    if (!year || !cursor.take('-')) return std::nullopt;
    std::optional<int> month = cursor.number(2);
    if (!month || !cursor.take('-')) return std::nullopt;
    std::optional<int> day = cursor.number(2);
    if (!day) return std::nullopt;
    parsed.year = *year, parsed.month = *month, parsed.day = *day;
    if (!cursor.atEnd()) {
        if (!(cursor.take('T') || cursor.take('t') || cursor.take(' '))) return std::nullopt;
        if (!readTime(cursor, parsed)) return std::nullopt;
    }
    if (!cursor.atEnd()) return std::nullopt;
    return parsed;
}

}  // namespace

int32_t writeDateTime(double value, int32_t width, char* out) {
    if (width < 1 || width > widestDateTimeWidth) return hostStatusBadRequest;
    auto size = static_cast<std::size_t>(width);
    auto filled = [&](char fill, int32_t status) {
        std::memset(out, fill, size);
        return status;
    };
    if (std::isnan(value)) return filled(' ', 0);
    if (width < shortestDateTimeWidth) return filled('*', hostStatusTooWide);
    if (!(value >= earliestDateTime && value < dateTimeLimit)) return filled('*', hostStatusOutOfRange);

    char digits[textRoom];
    Moment moment = momentOf(value, digits);
    writeCivil(moment.seconds, out);
    std::size_t length = civilLength;
    std::size_t room = size - civilLength;
    if (room >= 2 && !moment.fraction.empty()) {
        std::string_view shown = moment.fraction.substr(0, room - 1);
        while (!shown.empty() && shown.back() == '0') shown.remove_suffix(1);
        if (!shown.empty()) {
            out[length++] = '.';
            std::memcpy(out + length, shown.data(), shown.size());
            length += shown.size();
        }
    }
    std::memset(out + length, ' ', size - length);
    return 0;
}

int32_t readDateTime(std::string_view text, double& value) {
    text = trimBlanks(text);
    if (text.empty()) {
        value = std::bit_cast<double>(missingValueBits);
        return 0;
    }
    if (readUsualDateTime(text, value)) return 0;
    std::optional<ParsedDateTime> parsed = parse(text);
    if (!parsed) return hostStatusBadText;
    if (parsed->year == 0) return hostStatusOutOfRange;
    std::chrono::year_month_day date{std::chrono::year{parsed->year},
                                     std::chrono::month{static_cast<unsigned>(parsed->month)},
                                     std::chrono::day{static_cast<unsigned>(parsed->day)}};
    if (!date.ok()) return hostStatusBadText;
    int64_t day = std::chrono::sys_days{date}.time_since_epoch().count();
    int64_t seconds =
        day * secondsPerDay + parsed->hour * 3600 + parsed->minute * 60 + parsed->second - parsed->offsetSeconds;
    double result = valueOf(seconds, parsed->fraction);
    if (!(result >= earliestDateTime && result < dateTimeLimit)) return hostStatusOutOfRange;
    value = result;
    return 0;
}

}  // namespace zxhost
