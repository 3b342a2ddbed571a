// The built-in data services of the reference server, and the rules each
// applies to one value, exposed so that they can be checked on their own.
#ifndef ZXSERVER_BUILTIN_SERVICES_H
#define ZXSERVER_BUILTIN_SERVICES_H

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "server/service.h"

namespace zxserver {

// ---- name_standardize ----
// NAME (text 100) -> NAME_STD (text 100), GIVEN (text 50), FAMILY (text 50),
// MATCH_CODE (text 16); macro CASE = proper (default) | upper.
//
// A name is read as "Given Names Family" or as "Family, Given Names"; titles
// before it (Mr, Mrs, Ms, Miss, Mx, Dr, Prof, Sir, Dame, Rev) are dropped,
// suffixes after it (Jr, Sr, II, III, IV, PhD, MD, Esq) are kept in NAME_STD
// only. The family name is the last word together with the particles before
// it ("van Beethoven", "de la Cruz"); a single word is a family name. Proper
// case capitalises every word and the letter after a hyphen, an apostrophe
// or a leading "Mc", and keeps particles in lower case. Letters outside
// ASCII and Latin-1 keep their case.
enum class NameCase { proper, upper };

struct StandardName {
    std::string standardized;  // "Given Family Suffix"
    std::string given;         // empty when the name has no given name
    std::string family;
    std::string matchCode;     // empty when the family name has no letter
};

std::optional<StandardName> standardizeName(std::string_view text, NameCase nameCase);

// The phonetic key of a family name: American Soundex. The first letter, then
// the digit codes of the following consonants (BFPV 1, CGJKQSXZ 2, DT 3, L 4,
// MN 5, R 6); a code equal to the one before is dropped, also across H and W
// but not across vowels; cut or padded with zeros to four characters.
// Particles are left out ("van Beethoven" is keyed as "Beethoven"), accented
// Latin-1 letters count as their base letters, other characters are skipped.
// Empty when there is no letter.
std::string soundexKey(std::string_view familyName);

std::unique_ptr<Service> makeNameStandardize();

// ---- email_check ----
// EMAIL (text 254) -> EMAIL_STD (text 254), DOMAIN (text 253), VALID (boolean).
//
// The address is trimmed, a "mailto:" prefix and enclosing angle brackets are
// dropped, and the domain is put in lower case (the local part keeps its
// case). It is valid when it has exactly one "@"; a local part of 1 to 64
// characters of letters, digits, ".", and !#$%&'*+/=?^_`{|}~- with no dot
// first, last or twice in a row; a domain of at most 253 characters and at
// least two labels of 1 to 63 letters, digits and hyphens (no hyphen first
// or last) whose last label is not all digits; and at most 254 characters in
// all. Quoted local parts, address literals and non-ASCII addresses are not
// valid. An invalid address is still standardized as far as it goes.
struct CheckedEmail {
    std::string standardized;
    std::string domain;  // empty when there is no "@"
    bool valid = false;
};

std::optional<CheckedEmail> checkEmail(std::string_view text);

std::unique_ptr<Service> makeEmailCheck();

// ---- date_parse ----
// TEXT (text 40) -> VALUE (datetime), OK (boolean).
//
// Forms read (blanks around them ignored, names in any case):
//   2024-03-05, 2024/03/05, 20240305        year first
//   05/03/2024, 5.3.2024, 05-03-2024        day first; month first only when
//                                           the second number cannot be a
//                                           month (03/25/2024)
//   5 March 2024, 5th Mar. 2024, 5-Mar-2024
//   March 5, 2024, Mar 5th 2024
// optionally after a weekday ("Tuesday, 5 March 2024"), and optionally with
// a time after "T", a blank, ", " or " at ": 14:30, 14:30:15, 14:30:15.250,
// 2:30 pm, 2 PM; then optionally a zone (Z, +01:00, -0500), which turns the
// value into UTC. Two-digit years are 2000-2069 for 00-69 and 1970-1999 for
// 70-99. The value is YYYY-MM-DDThh:mm:ss, with the fraction when it is not
// zero; a date alone is at midnight. A date that does not exist (31 April) or
// a time out of range is not read.
std::optional<std::string> parseDateText(std::string_view text);

std::unique_ptr<Service> makeDateParse();

// ---- amount_score ----
// AMOUNT (real), COUNT (integer) -> TOTAL (real) = AMOUNT x COUNT,
// COUNT_SQ (integer) = COUNT squared, LARGE (boolean) = TOTAL above the macro
// LIMIT (a real, 1000 by default). TOTAL is no value when an input is
// missing or the product is not finite; COUNT_SQ when COUNT is missing or its
// square does not fit 64 bits; LARGE is false when TOTAL is no value.
std::unique_ptr<Service> makeAmountScore();

// ---- echo ----
// S1, S2 (text 64), N1 (real), N2 (integer), B1 (boolean), D1 (datetime) ->
// the same six fields with the same values: S1 and S2 byte for byte, the
// typed fields written in their strict form ("  42" as 42, 1.50 as 1.5, "1"
// as true, "2024-03-05 14:30" as 2024-03-05T14:30:00; a blank one as the
// empty text; one that cannot be read as no value). No value stays no value.
std::unique_ptr<Service> makeEcho();

}  // namespace zxserver

#endif
