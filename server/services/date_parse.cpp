// date_parse: a date or date and time written in one of the common forms,
// as an ISO 8601 datetime.
#include <array>
#include <chrono>

#include "server/service_support.h"
#include "server/services/builtin_services.h"

namespace zxserver {

namespace {

// Turns free-form date text into one ISO 8601 datetime, or nothing when it cannot be read in full.
// parseDateText first tries the fixed 19-character layout; any other text goes through a Scanner
// that takes an optional weekday, a date, then an optional time and zone. The readers fill one
// shared DateTime and mostly check only its shape, so the ranges must be tested before toUtc does
// its calendar arithmetic and isoText writes the result. The service at the end applies this to
// each input row and reports success in a second column.
struct DateTime {
    int year = 0;
    int month = 0;
    int day = 0;
    int hour = 0;
    int minute = 0;
    int second = 0;
    std::string fraction;      // the digits after the point, trailing zeros dropped
    int zoneMinutes = 0;       // east of UTC
};

// Reads a text from the front, one piece at a time; a failed read leaves
// the position where it was.
class Scanner {
public:
    // Only a view is kept, so the text must outlive the scanner. The position never passes the end
    // of the text, which the subtraction in fixedDigits relies on.
    explicit Scanner(std::string_view text) : text_(text) {}

    bool atEnd() const { return position_ == text_.size(); }
    std::size_t position() const { return position_; }
    void rewind(std::size_t position) { position_ = position; }

    bool skipBlanks() {
        std::size_t start = position_;
        while (position_ < text_.size() && text_[position_] == ' ') ++position_;
        return position_ > start;
    }
    bool literal(char character) {
        if (position_ < text_.size() && text_[position_] == character) {
            ++position_;
            return true;
        }
        return false;
    }
    bool literalIgnoringCase(char character) {
        // Setting bit 0x20 folds ASCII upper case onto lower case. This is meant for letters only,
        // which is all the callers pass.
        if (position_ < text_.size() && (text_[position_] | 0x20) == (character | 0x20)) {
            ++position_;
            return true;
        }
        return false;
    }
    // The '\0' at the end of the text is neither a digit nor one of the separators or signs the
    // callers look for, so they need no test of their own for the end.
    char peek() const { return position_ < text_.size() ? text_[position_] : '\0'; }

    // A run of digits of a length within [fewest, most]; nothing read otherwise.
    bool number(std::size_t fewest, std::size_t most, int& value, std::size_t* digits = nullptr) {
        std::size_t end = position_;
        while (end < text_.size() && end - position_ < most + 1 && isDigit(text_[end])) ++end;
        // The scan goes at most one digit beyond the limit, which is enough to see that a run is
        // too long: with a limit of 2, "123" counts 3 and is refused instead of being read as 12.
        std::size_t count = end - position_;
        if (count < fewest || count > most) return false;
        // The caller's value is written only after the length has passed, so a failed read leaves
        // it unchanged.
        value = 0;
        for (std::size_t index = position_; index < end; ++index) value = value * 10 + (text_[index] - '0');
        position_ = end;
        if (digits != nullptr) *digits = count;
        return true;
    }
    // Exactly count digits, whatever follows them.
    bool fixedDigits(std::size_t count, int& value) {
        if (text_.size() - position_ < count) return false;
        // Collected in a local so that a non-digit halfway leaves both value and position
        // untouched.
        int result = 0;
        for (std::size_t index = position_; index < position_ + count; ++index) {
            if (!isDigit(text_[index])) return false;
            result = result * 10 + (text_[index] - '0');
        }
        value = result;
        position_ += count;
        return true;
    }
    bool peekDigit() const { return isDigit(peek()); }
    std::string_view digitRun() {
        std::size_t start = position_;
        while (position_ < text_.size() && isDigit(text_[position_])) ++position_;
        return text_.substr(start, position_ - start);
    }
    std::string_view word() {
        std::size_t start = position_;
        while (position_ < text_.size() && isLetter(text_[position_])) ++position_;
        return text_.substr(start, position_ - start);
    }

private:
    static bool isDigit(char character) { return character >= '0' && character <= '9'; }
    static bool isLetter(char character) {
        return (character >= 'a' && character <= 'z') || (character >= 'A' && character <= 'Z');
    }

    std::string_view text_;
    std::size_t position_ = 0;
};

constexpr std::array<std::string_view, 12> monthNames = {"january", "february", "march",     "april",
                                                         "may",     "june",     "july",      "august",
                                                         "september", "october", "november", "december"};
constexpr std::array<std::string_view, 7> weekdayNames = {"monday", "tuesday",  "wednesday", "thursday",
                                                          "friday", "saturday", "sunday"};

// A full name, its first three letters, or "sept".
template <std::size_t count>
int nameNumber(const std::array<std::string_view, count>& names, std::string_view word) {
    // Numbers start at 1, which leaves 0 to mean "not a name". An abbreviation must have exactly
    // three letters, or be one of the extra spellings below: "mar" gives 3, "marc" gives 0.
    std::string key = asciiLower(word);
    for (std::size_t index = 0; index < names.size(); ++index) {
        if (key == names[index] || (key.size() == 3 && names[index].substr(0, 3) == key)) {
            return static_cast<int>(index) + 1;
        }
    }
    // The size of the list tells months from weekdays, so "sept" cannot match a weekday, nor
    // "tues" a month.
    if (count == 12 && key == "sept") return 9;
    if (count == 7 && (key == "tues" || key == "thur" || key == "thurs")) return key == "tues" ? 2 : 4;
    return 0;
}

// On failure the position is restored but month is left at 0. A dot after the name is optional,
// and is accepted after a full name too.
bool monthName(Scanner& scanner, int& month) {
    std::size_t start = scanner.position();
    month = nameNumber(monthNames, scanner.word());
    if (month == 0) {
        scanner.rewind(start);
        return false;
    }
    scanner.literal('.');
    return true;
}

// The weekday is dropped without being compared with the date. A text that starts with a month
// name is put back whole, since no weekday spelling is also a month spelling.
void skipWeekday(Scanner& scanner) {
    std::size_t start = scanner.position();
    if (nameNumber(weekdayNames, scanner.word()) == 0) {
        scanner.rewind(start);
        return;
    }
    scanner.literal('.');
    scanner.literal(',');
    scanner.skipBlanks();
}

// The number of digits written decides, not the value: "69" becomes 2069 and "70" becomes 1970,
// while "0069" stays 69.
int fullYear(int year, std::size_t digits) {
    if (digits != 2) return year;
    return year < 70 ? 2000 + year : 1900 + year;
}

// Three digits are refused after they have been read, so the position may have moved on failure;
// the caller has to rewind.
bool yearNumber(Scanner& scanner, int& year) {
    std::size_t digits = 0;
    if (!scanner.number(2, 4, year, &digits) || digits == 3) return false;
    year = fullYear(year, digits);
    return true;
}

// The whole run of letters is compared, so in "5March" nothing is taken and the month is still
// there to read. The suffix is not matched against the number before it.
void ordinalSuffix(Scanner& scanner) {
    std::size_t start = scanner.position();
    std::string key = asciiLower(scanner.word());
    if (key != "st" && key != "nd" && key != "rd" && key != "th") scanner.rewind(start);
}

// 2024-03-05, 2024/03/05, 20240305
bool yearFirst(Scanner& scanner, DateTime& value) {
    std::size_t start = scanner.position();
    // Eight digits in a row fail this read, because a fifth digit follows the fourth, and so reach
    // the compact branch below. That branch refuses a ninth digit.
    if (scanner.number(4, 4, value.year)) {
        char separator = scanner.peek();
        bool known = separator == '-' || separator == '/';
        // The second separator must equal the first, so "2024-03/05" is not a date here.
        if (known && scanner.literal(separator) && scanner.number(1, 2, value.month) && scanner.literal(separator) &&
            scanner.number(1, 2, value.day)) {
            return true;
        }
    } else if (scanner.fixedDigits(4, value.year) && scanner.fixedDigits(2, value.month) &&
               scanner.fixedDigits(2, value.day) && !scanner.peekDigit()) {
        return true;
    }
    scanner.rewind(start);
    return false;
}

// 05/03/2024, 5.3.2024, 05-03-24: day first unless only month first can be.
bool numericDayFirst(Scanner& scanner, DateTime& value) {
    std::size_t start = scanner.position();
    int first = 0, second = 0;
    if (scanner.number(1, 2, first)) {
        char separator = scanner.peek();
        bool known = separator == '/' || separator == '.' || separator == '-';
        if (known && scanner.literal(separator) && scanner.number(1, 2, second) && scanner.literal(separator) &&
            yearNumber(scanner, value.year)) {
            // "05/03/2024" is 5 March, but "03/25/2024" is 25 March because 25 cannot be a month.
            // With both above 12, as in "13/25/2024", the order stays day first and validDate
            // refuses month 25.
            bool monthFirst = second > 12 && first <= 12;
            value.day = monthFirst ? second : first;
            value.month = monthFirst ? first : second;
            return true;
        }
    }
    scanner.rewind(start);
    return false;
}

// 5 March 2024, 5th Mar. 2024, 5-Mar-2024
bool dayMonthYear(Scanner& scanner, DateTime& value) {
    std::size_t start = scanner.position();
    if (scanner.number(1, 2, value.day)) {
        ordinalSuffix(scanner);
        // A dash after the day commits the text to the dashed form, which then needs a dash after
        // the month as well. Without it, blanks after the day are optional.
        bool dashed = scanner.literal('-');
        if (!dashed) scanner.skipBlanks();
        if (monthName(scanner, value.month)) {
            // Undashed, the month must be followed by a blank or a comma; "5 March, 2024" passes
            // through the comma, and the next line takes the blank after it.
            bool separated = dashed ? scanner.literal('-') : scanner.skipBlanks() || scanner.literal(',');
            scanner.skipBlanks();
            if (separated && scanner.number(4, 4, value.year)) return true;
        }
    }
    scanner.rewind(start);
    return false;
}

// March 5, 2024, Mar 5th 2024
bool monthDayYear(Scanner& scanner, DateTime& value) {
    std::size_t start = scanner.position();
    if (monthName(scanner, value.month) && scanner.skipBlanks() && scanner.number(1, 2, value.day)) {
        ordinalSuffix(scanner);
        bool separated = scanner.literal(',');
        // skipBlanks stands first so that it runs even after a comma; the other way round, the ||
        // would stop early and leave the blank in front of the year.
        separated = scanner.skipBlanks() || separated;
        if (separated && scanner.number(4, 4, value.year)) return true;
    }
    scanner.rewind(start);
    return false;
}

// Each form rewinds when it fails, so the next one starts at the same place: "5-Mar-2024" gets as
// far as the dash in the numeric form before dayMonthYear reads it. Fields left by a failed form
// do no harm, as a successful one sets year, month and day.
bool date(Scanner& scanner, DateTime& value) {
    return yearFirst(scanner, value) || numericDayFirst(scanner, value) || dayMonthYear(scanner, value) ||
           monthDayYear(scanner, value);
}

// am or pm (also a.m., p.m.), turning a 12-hour clock to 24 hours.
bool meridiem(Scanner& scanner, int& hour) {
    // The start is taken before the blanks, so a failed read gives them back too and the zone can
    // still be read after them.
    std::size_t start = scanner.position();
    scanner.skipBlanks();
    bool afternoon = false;
    if (scanner.literalIgnoringCase('p')) {
        afternoon = true;
    } else if (!scanner.literalIgnoringCase('a')) {
        scanner.rewind(start);
        return false;
    }
    scanner.literal('.');
    if (!scanner.literalIgnoringCase('m')) {
        scanner.rewind(start);
        return false;
    }
    scanner.literal('.');
    if (hour < 1 || hour > 12) {
        hour = 99;  // out of range: refused later
    } else {
        // The remainder turns 12 into 0 before the half day is added: 12 am is 0, 12 pm is 12 and
        // 2 pm is 14.
        hour = hour % 12 + (afternoon ? 12 : 0);
    }
    return true;
}

bool timeOfDay(Scanner& scanner, DateTime& value) {
    std::size_t start = scanner.position();
    if (!scanner.number(1, 2, value.hour)) return false;
    if (scanner.literal(':')) {
        if (!scanner.number(2, 2, value.minute)) {
            scanner.rewind(start);
            return false;
        }
        if (scanner.literal(':')) {
            if (!scanner.number(2, 2, value.second)) {
                scanner.rewind(start);
                return false;
            }
            if (scanner.literal('.') || scanner.literal(',')) {
                std::string_view digits = scanner.digitRun();
                if (digits.empty()) {
                    scanner.rewind(start);
                    return false;
                }
                // The fraction stays text, so no precision is lost: "250" becomes "25". For all
                // zeros the search gives npos, and npos + 1 wraps to 0, which leaves an empty
                // fraction.
                value.fraction = std::string(digits.substr(0, digits.find_last_not_of('0') + 1));
                if (value.fraction.find_first_not_of('0') == std::string::npos) value.fraction.clear();
            }
        }
        // The result is ignored because am or pm is optional once minutes are given; a failed read
        // leaves the position as it was.
        meridiem(scanner, value.hour);
        return true;
    }
    // An hour without minutes counts as a time only with am or pm, so "2024-03-05 14" is refused.
    if (meridiem(scanner, value.hour)) return true;  // "2 pm"
    scanner.rewind(start);
    return false;
}

// Reads Z, +05, +0530 or +05:30. Z leaves the offset at its initial 0.
bool zone(Scanner& scanner, DateTime& value) {
    if (scanner.literalIgnoringCase('z')) return true;
    std::size_t start = scanner.position();
    char sign = scanner.peek();
    if (sign != '+' && sign != '-') return false;
    scanner.literal(sign);
    int hours = 0, minutes = 0;
    bool read = scanner.fixedDigits(2, hours);
    if (read) {
        scanner.literal(':');
        if (scanner.peekDigit()) read = scanner.fixedDigits(2, minutes);
    }
    // A digit left over means the offset had the wrong length, as in "+05301".
    if (!read || scanner.peekDigit()) {
        scanner.rewind(start);
        return false;
    }
    if (hours > 23 || minutes > 59) {
        scanner.rewind(start);
        return false;
    }
    // The sign applies to hours and minutes together: "-05:30" is -330, not -270.
    value.zoneMinutes = (sign == '-' ? -1 : 1) * (hours * 60 + minutes);
    return true;
}

// What may stand between the date and the time: T, blanks, ", " or " at ".
bool timeSeparator(Scanner& scanner) {
    if (scanner.literalIgnoringCase('t')) return true;
    bool separated = scanner.literal(',');
    // Blanks are skipped even after a comma, hence the order of the operands.
    separated = scanner.skipBlanks() || separated;
    std::size_t beforeAt = scanner.position();
    if (separated && scanner.literalIgnoringCase('a') && scanner.literalIgnoringCase('t') && scanner.skipBlanks()) {
        return true;
    }
    // Goes back to just before a possible "at" but keeps the comma or blanks as read, since they
    // separate date and time on their own.
    scanner.rewind(beforeAt);
    return separated;
}

// The year range keeps the result within the four digits isoText writes. ok() knows month lengths
// and leap years, so 29 February passes for 2024 and fails for 2023.
bool validDate(int year, int month, int day) {
    if (year < 1 || year > 9999) return false;
    auto date = std::chrono::year_month_day(std::chrono::year(year), std::chrono::month(static_cast<unsigned>(month)),
                                            std::chrono::day(static_cast<unsigned>(day)));
    return date.ok();
}

// Also catches the hour 99 that meridiem sets. Hour 24 and second 60 are refused.
bool validTime(const DateTime& value) {
    return value.hour >= 0 && value.hour <= 23 && value.minute >= 0 && value.minute <= 59 && value.second >= 0 &&
           value.second <= 59;
}

// Moves the value by its zone offset to UTC.
bool toUtc(DateTime& value) {
    // A text without a zone has offset 0 as well and keeps its time as written.
    if (value.zoneMinutes == 0) return true;
    using namespace std::chrono;
    sys_days days = year_month_day(year(value.year), month(static_cast<unsigned>(value.month)),
                                   day(static_cast<unsigned>(value.day)));
    // East of UTC is ahead, so the offset is subtracted: 10:00 at +05:30 is 600 - 330 = 270
    // minutes, or 04:30. The sum may be negative or exceed a day; the fraction needs no change, as
    // offsets are whole minutes.
    sys_seconds moment = days + hours(value.hour) + minutes(value.minute - value.zoneMinutes) + seconds(value.second);
    // floor goes to the earlier day even for a negative time, so 01:00 at +02:00 on 1 January
    // becomes 23:00 on 31 December. The type is written in full because the local variable days
    // hides its name.
    sys_days newDays = floor<std::chrono::days>(moment);
    year_month_day date(newDays);
    hh_mm_ss clock(moment - newDays);
    value.year = static_cast<int>(date.year());
    value.month = static_cast<int>(static_cast<unsigned>(date.month()));
    value.day = static_cast<int>(static_cast<unsigned>(date.day()));
    value.hour = static_cast<int>(clock.hours().count());
    value.minute = static_cast<int>(clock.minutes().count());
    value.second = static_cast<int>(clock.seconds().count());
    // The shift can leave the four-digit years: 0001-01-01 00:00 at +01:00 falls in year 0.
    return value.year >= 1 && value.year <= 9999;
}

// Writes value (0 to 10^digits - 1) in digits decimal digits at out.
void putDigits(char* out, int digits, int value) {
    // Filled from the right, so short values get leading zeros: 5 in two digits is "05".
    for (int index = digits - 1; index >= 0; --index) {
        out[index] = static_cast<char>('0' + value % 10);
        value /= 10;
    }
}

std::string isoText(const DateTime& value) {
    std::string text = "0000-00-00T00:00:00";
    putDigits(&text[0], 4, value.year);
    putDigits(&text[5], 2, value.month);
    putDigits(&text[8], 2, value.day);
    putDigits(&text[11], 2, value.hour);
    putDigits(&text[14], 2, value.minute);
    putDigits(&text[17], 2, value.second);
    if (!value.fraction.empty()) text += "." + value.fraction;
    return text;
}

// The number in the two digits at text[at], or -1.
int twoDigitsAt(std::string_view text, std::size_t at) {
    // A character below '0' wraps to a large unsigned number, so one comparison with 10 refuses
    // both sides of the digit range. The caller must make sure that at + 1 is inside the text.
    unsigned tens = static_cast<unsigned char>(text[at]) - unsigned{'0'};
    unsigned ones = static_cast<unsigned char>(text[at + 1]) - unsigned{'0'};
    return tens < 10 && ones < 10 ? static_cast<int>(tens * 10 + ones) : -1;
}

// The usual text, YYYY-MM-DD{T|t|blank}hh:mm:ss: as a valid moment it is
// already what the general reading below writes (with a T), so it is only
// checked. Nothing for any other text, which the general reading takes.
std::optional<std::string> usualForm(std::string_view text) {
    // The length is tested first, which keeps every fixed index used below inside the text.
    if (text.size() != 19 || text[4] != '-' || text[7] != '-' || text[13] != ':' || text[16] != ':') {
        return std::nullopt;
    }
    if (text[10] != 'T' && text[10] != 't' && text[10] != ' ') return std::nullopt;
    DateTime value;
    int century = twoDigitsAt(text, 0), yearOfCentury = twoDigitsAt(text, 2);
    value.month = twoDigitsAt(text, 5);
    value.day = twoDigitsAt(text, 8);
    value.hour = twoDigitsAt(text, 11);
    value.minute = twoDigitsAt(text, 14);
    value.second = twoDigitsAt(text, 17);
    if (century < 0 || yearOfCentury < 0 || value.month < 0 || value.day < 0 || value.hour < 0 || value.minute < 0 ||
        value.second < 0) {
        return std::nullopt;
    }
    value.year = century * 100 + yearOfCentury;
    // An impossible date or time is handed on as well; the general reading applies the same range
    // checks and refuses it.
    if (!validDate(value.year, value.month, value.day) || !validTime(value)) return std::nullopt;
    std::string iso(text);
    iso[10] = 'T';
    return iso;
}

}  // namespace

std::optional<std::string> parseDateText(std::string_view text) {
    if (auto usual = usualForm(trimBlanks(text))) return usual;
    Scanner scanner(trimBlanks(text));
    DateTime value;
    skipWeekday(scanner);
    if (!date(scanner, value)) return std::nullopt;
    if (!scanner.atEnd()) {
        // Whatever follows the date must be a separator and a time. A date alone keeps the initial
        // zeros, so "2024-03-05" gives "2024-03-05T00:00:00".
        if (!timeSeparator(scanner) || !timeOfDay(scanner, value)) return std::nullopt;
        scanner.skipBlanks();
        // The zone is optional, so its result is ignored; a malformed one stays unread and fails
        // the atEnd test below.
        zone(scanner, value);
    }
    // The order matters: toUtc converts the fields to calendar days and needs a valid date.
    if (!scanner.atEnd() || !validDate(value.year, value.month, value.day) || !validTime(value) || !toUtc(value)) {
        return std::nullopt;
    }
    return isoText(value);
}

namespace {

class DateParse final : public Service {
public:
    DateParse()
        : description_{"date_parse",
                       {{"TEXT", zxprotocol::typeString, 40}},
                       {{"VALUE", zxprotocol::typeDateTime, 8}, {"OK", zxprotocol::typeBoolean, 8}}} {
        description_.oneRowPerInputRow = true;  // a result row for each input row, in order
    }

    const zxprotocol::ServiceDescription& description() const override { return description_; }

    bool run(const zxprotocol::RunRequest& request, zxprotocol::RunReply& reply, Refusal& refusal) const override {
        BlockInputs inputs;
        if (!inputs.bind(description_, request, refusal)) return false;
        // One result row per input row.
        ReplyBuilder builder(description_, reply, inputs.rows());
        for (std::size_t row = 0; row < inputs.rows(); ++row) {
            builder.addRow();
            auto text = inputs.value(row, 0);
            // A missing input and an unreadable one end alike: no value in the first column and
            // false in the second.
            std::optional<std::string> value = text ? parseDateText(*text) : std::nullopt;
            builder.set(0, value);
            builder.setBoolean(1, value.has_value());
        }
        return true;
    }

private:
    zxprotocol::ServiceDescription description_;
};

}  // namespace

std::unique_ptr<Service> makeDateParse() { return std::make_unique<DateParse>(); }

}  // namespace zxserver
