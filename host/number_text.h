// Numbers as the stand-in host writes and reads them: the numeric format
// (zfmb), the numeric informat (wzifmn), the integer reader (wzrlchr) and
// the short numeric forms of 3 to 7 bytes (wzrftrc, wzcftrc).
//
// Numeric format, width 1 to 32 (anything else: hostStatusBadRequest, no
// text). The text is exactly width characters, right-aligned with leading
// blanks:
//   1. a NaN (any NaN: every NaN is the missing value) is a single "."
//      in the last position; status 0;
//   2. the shortest text that reads back to the same double, in plain
//      decimal notation ("123.25", "0.0001", "100000"), when it fits;
//      status 0;
//   3. else the shortest such text in exponent notation, with the exponent
//      written without '+' or leading zeros ("1e21", "-2.5e-8"); status 0;
//   4. else the value rounded to the most significant digits that fit,
//      plain or exponent notation, whichever lies nearer the value (plain
//      on a tie), trailing zeros of the fraction dropped; a value that
//      rounds to zero is written "0" without a sign; status
//      hostStatusFormatNote (success with a note);
//   5. else (and for an infinity) the width filled with '*', status
//      hostStatusTooWide.
// Negative zero is written "-0" (so it reads back as negative zero). At
// width 32 every finite double is written by rule 2 or 3.
//
// Numeric informat: the whole text is read. Blanks (0x20) around the
// number are skipped; a text that is empty or blank, or a lone "." (the
// format's rendering of the missing value), is the missing value (status
// 0). Otherwise the text is an optional sign ('+' or '-') and a
// decimal number with an optional fraction and an optional exponent ("12",
// "-.5", "3.", "1.5E-7"), rounded to the nearest double. Anything else
// (trailing characters, "inf", "nan", hexadecimal, a sign alone) is
// hostStatusBadText; a number too large for a double, or so small that it
// would read as zero although its digits are not all zero, is
// hostStatusOutOfRange. On failure the value is left unchanged.
//
// Integer reader: blanks around the number are skipped; then an optional
// sign and one or more decimal digits, nothing else. An empty or blank text
// and any other character are hostStatusBadText; a value beyond the signed
// 64-bit range is hostStatusOutOfRange (never a wrapped value). On failure
// the value is left unchanged.
//
// Short numerics: a numeric value stored in 3 to 7 bytes keeps the
// double's most significant bytes, most significant first: stored byte i
// is byte i of the double's 8-byte big-endian representation (byte 0 holds
// the sign and the high bits of the exponent), whatever the machine's own
// byte order. Storing truncates the bits that do not fit (toward zero in
// magnitude); reading appends zero bytes. A NaN always stays a NaN: a NaN
// whose kept bytes would read as an infinity is stored as the missing
// value. Other lengths: hostStatusBadRequest.
#ifndef ZXHOST_NUMBER_TEXT_H
#define ZXHOST_NUMBER_TEXT_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace zxhost {

inline constexpr int32_t maxNumberWidth = 32;
inline constexpr int32_t shortestShortNumeric = 3;
inline constexpr int32_t longestShortNumeric = 7;

struct RenderedNumber {
    std::string text;  // exactly width characters, or empty when the width is refused
    int32_t status;
};

// Room for any double in plain notation (up to 309 integer digits or 324
// fraction digits) with its sign.
inline constexpr std::size_t textRoom = 400;

RenderedNumber formatNumber(double value, int32_t width);
// The same text written at out, which has room for width bytes; the status.
// A refused width writes nothing.
int32_t writeNumber(double value, int32_t width, char* out);

// The shortest text in plain decimal notation that reads back to value, as
// std::to_chars(..., std::chars_format::fixed) writes it, when that text has
// at most 15 digits and they are found without the general method (most
// values with few decimals); written at out (room for shortFixedRoom bytes).
// Its length, or 0 when value is not such a value.
inline constexpr std::size_t shortFixedRoom = 24;
std::size_t writeShortFixed(double value, char* out) noexcept;
int32_t readNumber(std::string_view text, double& value);
int32_t readInteger(std::string_view text, int64_t& value);

int32_t storeShortNumeric(void* destination, int32_t length, double value);
int32_t loadShortNumeric(const void* stored, int32_t length, double& value);

// The text without the blanks (0x20) at either end.
std::string_view trimBlanks(std::string_view text) noexcept;

}  // namespace zxhost

#endif
