// Datetimes as the stand-in host writes and reads them. A datetime value
// is a double: seconds since 1970-01-01T00:00:00, without a zone. The
// representable range is 0001-01-01T00:00:00 up to (not including)
// 10000-01-01T00:00:00, in the proleptic Gregorian calendar.
//
// The format (IS8601DT, and DATETIME alike) writes exactly width
// characters, left-aligned and padded with blanks:
//   YYYY-MM-DDThh:mm:ss[.fraction]
// The fraction is the value's fractional second, written with the digits
// of the shortest decimal text that reads back to the same double, when
// the value has one and the width leaves room for the point and at least
// one digit (width 21 and up); digits that do not fit are cut off (never
// rounded, so the second shown is always the one the moment falls in) and
// trailing zeros are dropped. A value before 1970 shows the time of day
// counted forward from midnight (-0.25 is 1969-12-31T23:59:59.75).
//   - any NaN (the missing value): width blanks, status 0;
//   - a width below 19: the width filled with '*', hostStatusTooWide;
//   - an infinity or a value outside the range: the width filled with
//     '*', hostStatusOutOfRange;
//   - a width below 1 or above 256: hostStatusBadRequest, no text.
//
// The informat (ANYDTDTM) reads, after the blanks (0x20) at either end are
// dropped:
//   YYYY-MM-DD                                     (midnight)
//   YYYY-MM-DD{T|t|blank}hh:mm[:ss[{.|,}digits]][zone]
// where zone is Z (or z), or an offset +hh, -hh, +hhmm or +hh:mm (and the
// same with '-'). A time with an offset is local time at that offset and
// is converted to UTC: 10:00:00+02:00 reads as 08:00:00. Without a zone
// (or with Z) the time is taken as it stands. Any number of fraction
// digits is read and rounded once to the nearest double. An empty or blank
// text is the missing value, status 0. Any other text, and an impossible
// date or time (February 30, month 13, hour 24 or more, minute or second
// 60 or more, an offset hour above 23), is hostStatusBadText; a date whose
// year is 0000, or a moment (after the offset is applied, and after the
// rounding) outside the range, is hostStatusOutOfRange. On failure the
// value is left unchanged.
#ifndef ZXHOST_DATETIME_TEXT_H
#define ZXHOST_DATETIME_TEXT_H

#include <cstdint>
#include <string_view>

namespace zxhost {

inline constexpr double earliestDateTime = -62135596800.0;  // 0001-01-01T00:00:00
inline constexpr double dateTimeLimit = 253402300800.0;     // 10000-01-01T00:00:00, just past the range
inline constexpr int32_t shortestDateTimeWidth = 19;
inline constexpr int32_t widestDateTimeWidth = 256;

// The text of value in width characters, written at out (room for width
// bytes); the status. A refused width writes nothing.
int32_t writeDateTime(double value, int32_t width, char* out);
int32_t readDateTime(std::string_view text, double& value);

}  // namespace zxhost

#endif
