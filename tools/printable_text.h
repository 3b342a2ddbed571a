// Texts that came from outside zxrun (the module's and the connectors' log
// lines, a server's error texts, cells of the input, file names) made safe
// to print on a terminal: every control character is shown escaped, so that
// such a text cannot move the cursor, clear the screen, or start a line that
// reads like one of zxrun's own.
#ifndef ZXRUN_PRINTABLE_TEXT_H
#define ZXRUN_PRINTABLE_TEXT_H

#include <string>
#include <string_view>

namespace zxrun {

// The text with
//   \n \r \t                     for line feed, carriage return and tab,
//   \xHH                         for every other C0 control, DEL and every
//                                byte outside valid UTF-8 sequences,
//   \u0080 ... \u009f            for the C1 controls (one of them, U+009B,
//                                starts terminal commands as ESC [ does),
//   \u202a ... \u202e,           for the bidirectional overrides, which
//   \u2066 ... \u2069            reorder what is shown after them;
// everything else as it is (a backslash too: it cannot do harm).
std::string printableText(std::string_view text);

}  // namespace zxrun

#endif
