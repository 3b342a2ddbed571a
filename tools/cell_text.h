// The texts of a host row's cells that every output format shares (CSV,
// tools/csv_writer.h; JSON Lines, tools/jsonl_renderer.h): numbers, date-times
// and character values without their padding.
//
// Numbers: an integral value of magnitude up to 2^53 (every integer a double
// holds exactly, so every count and code a service returns) as an integer,
// "-100000", "1000000000000000"; every other value in the shortest text that
// reads back to the same double ("0.1", "1e+21", "-2.5e-08"). Negative zero
// is "-0", so that it reads back as negative zero.
#ifndef ZXRUN_CELL_TEXT_H
#define ZXRUN_CELL_TEXT_H

#include <cstdint>
#include <string>
#include <string_view>

#include "host/table.h"

namespace zxrun {

// The text without its trailing blanks (0x20).
std::string_view withoutTrailingBlanks(std::string_view text) noexcept;

// The numeric value of a numeric column in the row (8 bytes, or a short numeric).
double numberAt(const zxhost::TableColumn& column, const uint8_t* row) noexcept;

// The number's text, as above; nothing for the missing value (any NaN).
void appendNumberText(std::string& out, double value);

// What appendDateTimeText wrote.
enum class DateTimeText {
    missing,   // nothing: the missing value
    dateTime,  // YYYY-MM-DDThh:mm:ss, with the fraction when there is one
    number     // the number itself: a value outside the calendar
};
DateTimeText appendDateTimeText(std::string& out, double value);

}  // namespace zxrun

#endif
