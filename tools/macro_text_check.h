// The macro text of --macros read as the procedure reads it, to say where it
// goes wrong before anything is sent: the procedure itself only refuses it
// (return code 1012, nothing logged).
//
// The text holds assignments 'NAME'='VALUE': as many as it has '=' bytes,
// wherever they stand (inside quotes too), read pair by pair from the
// start: for each, the name is the run between the next two quotes, the
// value the run between the two after it. Text after the last pair read
// is ignored.
#ifndef ZXRUN_MACRO_TEXT_CHECK_H
#define ZXRUN_MACRO_TEXT_CHECK_H

#include <optional>
#include <string>
#include <string_view>

namespace zxrun {

// Why the procedure would refuse text, and where (characters counted from
// 1); nothing when it reads. An empty text reads (no macros).
std::optional<std::string> macroTextFault(std::string_view text);

}  // namespace zxrun

#endif
