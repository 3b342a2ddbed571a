// Texts that come from a server (its error message and detail, names and
// texts of its replies quoted in the connector's own messages), made safe to
// show: a host writes them to a log or a terminal, where a control character
// could clear the screen, move the cursor or start a line that reads like one
// of the host's own. Every character that could do so is written out:
//
//   \n \r \t        newline, carriage return, tab
//   \xHH            every other control byte (C0, DEL) and every byte that is not valid UTF-8
//   \u00HH          the C1 controls (U+0080 to U+009F)
//   \u202e ...      the bidirectional embeddings, overrides and isolates
//
// Everything else, valid UTF-8 included, passes unchanged. Backslashes are
// left as they are: an escape written by the server shows as the text it is.
#ifndef ZXCONNECTORS_ESCAPED_TEXT_H
#define ZXCONNECTORS_ESCAPED_TEXT_H

#include <string>
#include <string_view>

namespace zxconnectors {

std::string escapedText(std::string_view text);

}  // namespace zxconnectors

#endif
