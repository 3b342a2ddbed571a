// Texts that came from outside (a server's error message and detail, names
// and texts of its replies quoted in a connector's own messages, the log
// lines zxrun shows, cells of its input, file names) made safe to show: they
// end up in a log or on a terminal, where a control character could clear
// the screen, move the cursor or start a line that reads like one of the
// program's own. Every character that could do so is written out:
//
//   \n \r \t              line feed, carriage return, tab
//   \xHH                  every other C0 control, DEL, and every byte that
//                         is not part of a valid UTF-8 sequence (a lone
//                         0x9B too, which some terminals take as ESC [)
//   \u0080 ... \u009f     the C1 controls (U+009B starts terminal commands
//                         as ESC [ does)
//   \u202a ... \u202e,    the bidirectional embeddings, overrides and
//   \u2066 ... \u2069     isolates, which reorder what is shown after them
//
// Valid UTF-8 means no overlong forms, no surrogates, nothing past U+10FFFF
// and no sequence cut short. Everything else, valid UTF-8 included, passes
// unchanged. Backslashes are left as they are: an escape written by the
// sender shows as the text it is, and cannot do harm.
#ifndef ZXPROTOCOL_ESCAPED_TEXT_H
#define ZXPROTOCOL_ESCAPED_TEXT_H

#include <string>
#include <string_view>

namespace zxprotocol {

std::string escapedText(std::string_view text);

}  // namespace zxprotocol

#endif
