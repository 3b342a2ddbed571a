#include "host/datetime_text.h"

#include <bit>
#include <charconv>
#include <chrono>
#include <cmath>
#include <optional>

#include "host/host_statuses.h"
#include "host/number_text.h"
#include "platform/host.h"

namespace zxhost {

namespace {

constexpr int64_t secondsPerDay = 86400;

// A moment as whole seconds and the decimal digits of its fractional second.
struct Moment {
    int64_t seconds;       // whole seconds since the epoch, rounded down
    std::string fraction;  // digits after the point; empty for a whole second
};

// 10^d - f for a run of d digits that are not all zero, in d digits.
std::string complement(const std::string& digits) {
    std::string result(digits.size(), '0');
    for (std::size_t index = 0; index < digits.size(); ++index) {
        result[index] = static_cast<char>('9' - digits[index] + '0');
    }
    std::size_t index = result.size();
    while (result[--index] == '9') result[index] = '0';
    ++result[index];
    return result;
}

bool allZeros(const std::string& digits) { return digits.find_first_not_of('0') == std::string::npos; }

// The moment of a finite value in the range, from its shortest decimal text.
Moment momentOf(double value) {
    char buffer[400];
    auto written = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
    std::string_view text(buffer, static_cast<std::size_t>(written.ptr - buffer));
    bool negative = text.front() == '-';
    if (negative) text.remove_prefix(1);
    std::size_t point = text.find('.');
    std::string_view whole = text.substr(0, point);
    Moment moment{0, point == std::string_view::npos ? std::string() : std::string(text.substr(point + 1))};
    std::from_chars(whole.data(), whole.data() + whole.size(), moment.seconds);
    if (negative) {
        moment.seconds = -moment.seconds;
        if (!moment.fraction.empty() && !allZeros(moment.fraction)) {
            moment.seconds -= 1;
            moment.fraction = complement(moment.fraction);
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

// Writes value in digits decimal digits, with leading zeros, at out.
void putDigits(char* out, int digits, int64_t value) {
    for (int index = digits - 1; index >= 0; --index) {
        out[index] = static_cast<char>('0' + value % 10);
        value /= 10;
    }
}

// YYYY-MM-DDThh:mm:ss of a moment within years 1 to 9999.
std::string civilText(int64_t seconds) {
    int64_t day = floorDivide(seconds, secondsPerDay);
    int64_t clock = seconds - day * secondsPerDay;
    std::chrono::year_month_day date{std::chrono::sys_days{std::chrono::days{day}}};
    std::string text = "0000-00-00T00:00:00";
    putDigits(&text[0], 4, static_cast<int>(date.year()));
    putDigits(&text[5], 2, static_cast<unsigned>(date.month()));
    putDigits(&text[8], 2, static_cast<unsigned>(date.day()));
    putDigits(&text[11], 2, clock / 3600);
    putDigits(&text[14], 2, clock / 60 % 60);
    putDigits(&text[17], 2, clock % 60);
    return text;
}

RenderedDateTime filled(int32_t width, char fill, int32_t status) {
    return {std::string(static_cast<std::size_t>(width), fill), status};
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

RenderedDateTime formatDateTime(double value, int32_t width) {
    if (width < 1 || width > widestDateTimeWidth) return {std::string(), hostStatusBadRequest};
    if (std::isnan(value)) return filled(width, ' ', 0);
    if (width < shortestDateTimeWidth) return filled(width, '*', hostStatusTooWide);
    if (!(value >= earliestDateTime && value < dateTimeLimit)) return filled(width, '*', hostStatusOutOfRange);

    Moment moment = momentOf(value);
    std::string text = civilText(moment.seconds);
    std::size_t room = static_cast<std::size_t>(width) - text.size();
    if (room >= 2 && !moment.fraction.empty()) {
        std::string shown = moment.fraction.substr(0, room - 1);
        while (!shown.empty() && shown.back() == '0') shown.pop_back();
        if (!shown.empty()) text += "." + shown;
    }
    text.resize(static_cast<std::size_t>(width), ' ');
    return {text, 0};
}

int32_t readDateTime(std::string_view text, double& value) {
    text = trimBlanks(text);
    if (text.empty()) {
        value = std::bit_cast<double>(missingValueBits);
        return 0;
    }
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
