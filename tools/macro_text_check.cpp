/*
 * Checks that a text of macro assignments has a quoted name and a quoted value for every '=' in
 * it, and words the first fault found. macroTextFault counts the '=' signs, then moves a cursor
 * from quote to quote, two quoted parts per assignment. For a fault it gives a character position
 * and, where quotedForm can build one, the text rewritten with quotes. An empty text is accepted.
 */
#include "tools/macro_text_check.h"

#include <algorithm>
#include <cstddef>

namespace zxrun {

namespace {

constexpr char quote = '\'';
constexpr const char* form = "write each as 'NAME'='VALUE', in single quotes";

// The character (from 1) that byte offset at begins: UTF-8 continuation
// bytes do not start one.
size_t characterAt(std::string_view text, size_t at) {
    // Counting starts at 1, so offset 0 is character 1. In a text that begins with a two-byte
    // character, offset 2 gives 2: the lead byte counts and the continuation byte does not.
    size_t characters = 1;
    for (size_t index = 0; index < at && index < text.size(); ++index) {
        if ((static_cast<unsigned char>(text[index]) & 0xC0) != 0x80) ++characters;
    }
    return characters;
}

std::string place(std::string_view text, size_t at) { return "at character " + std::to_string(characterAt(text, at)); }

// NAME=VALUE words without quotes, written as the quoted form they need;
// nothing when the text is not that simple.
std::optional<std::string> quotedForm(std::string_view text) {
    // A text that already holds a quote gets no rewrite, since its words cannot be told apart by
    // blanks alone.
    if (text.find(quote) != std::string_view::npos) return std::nullopt;
    std::string quoted;
    size_t at = 0;
    while (at < text.size()) {
        if (text[at] == ' ') {
            ++at;
            continue;
        }
        size_t end = std::min(text.find(' ', at), text.size());
        std::string_view word = text.substr(at, end - at);
        size_t equals = word.find('=');
        // A word needs exactly one '=', or where the name ends would be a guess. A=1 B=2 becomes
        // 'A'='1' 'B'='2', while A=x=y gives nothing.
        if (equals == std::string_view::npos || word.find('=', equals + 1) != std::string_view::npos) return std::nullopt;
        if (!quoted.empty()) quoted += ' ';
        quoted += "'" + std::string(word.substr(0, equals)) + "'='" + std::string(word.substr(equals + 1)) + "'";
        at = end;
    }
    return quoted;
}

}  // namespace

std::optional<std::string> macroTextFault(std::string_view text) {
    // The procedure reads the text up to its first NUL byte.
    text = text.substr(0, std::min(text.find('\0'), text.size()));
    if (text.empty()) return std::nullopt;
    // Signs inside quotes count too: 'A'='x=y' has two, so a second assignment is looked for after
    // the closing quote, and its missing name is the fault reported.
    size_t assignments = static_cast<size_t>(std::count(text.begin(), text.end(), '='));
    if (assignments == 0) return std::string("no assignment ('=') in the text: ") + form;
    size_t cursor = 0;
    for (size_t pair = 1; pair <= assignments; ++pair) {
        const char* parts[] = {"name", "value"};
        for (const char* part : parts) {
            size_t open = text.find(quote, cursor);
            if (open == std::string_view::npos) {
                std::string fault = "the " + std::string(part) + " of assignment " + std::to_string(pair) + " of " +
                                    std::to_string(assignments) + " has no opening quote (" + place(text, cursor) + ")";
                // Comparing the pointers tells whether the name is the part missing. From the
                // second assignment on, a surplus '=' inside an earlier value can be the cause, so
                // the message mentions it.
                if (pair > 1 && part == parts[0]) {
                    fault += "; every '=' begins an assignment, one inside a quoted value too";
                }
                std::optional<std::string> quoted = quotedForm(text);
                return fault + "; " + (quoted ? "write it as " + *quoted : std::string(form));
            }
            size_t close = text.find(quote, open + 1);
            if (close == std::string_view::npos) {
                return "the " + std::string(part) + " of assignment " + std::to_string(pair) + " opens with a quote " +
                       place(text, open) + " that is never closed; " + form;
            }
            // The next search starts past the closing quote; otherwise that quote would be taken
            // for the opening of the next part.
            cursor = close + 1;
        }
    }
    return std::nullopt;
}

}  // namespace zxrun
