// Texts from outside shown on a terminal: every control character escaped,
// everything else as it is.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/printable_text.h"

namespace zxtest {
namespace {

// The text is a std::string, so a case can carry a NUL byte in its middle and keep its full
// length.
struct PrintableCase {
    const char* title;
    std::string text;
    std::string shown;
};

TEST(PrintableTextTest, ControlCharactersAreShownEscaped) {
    using namespace std::string_literals;
    // Some literals are split because a hex escape takes every hex digit after it: "\x9b2J" would
    // read the 2 as part of the escape.
    const std::vector<PrintableCase> cases = {
        {"plain text", "Could not connect to 127.0.0.1 (port 1).", "Could not connect to 127.0.0.1 (port 1)."},
        {"UTF-8 letters", "Zoë Łukasz 日本 😀", "Zoë Łukasz 日本 😀"},
        {"a screen clear", "\x1b[2J\x1b[Hgone", "\\x1b[2J\\x1b[Hgone"},
        {"a forged line", "bad\nzxrun: 9 rows in", "bad\\nzxrun: 9 rows in"},
        {"a carriage return over the line", "x\rzxrun: ok", "x\\rzxrun: ok"},
        {"tab, bell, backspace, DEL", "a\tb\a\b\x7f", "a\\tb\\x07\\x08\\x7f"},
        {"a NUL byte", "a\0b"s, "a\\x00b"},
        {"the C1 control sequence introducer", "\xc2\x9b" "2J", "\\u009b2J"},
        {"a bidirectional override", "abc\xe2\x80\xae" "txt", "abc\\u202etxt"},
        {"a lone byte that starts no UTF-8", "a\x9b" "b", "a\\x9bb"},
        {"a sequence cut short at the end", "a\xe6\x97", "a\\xe6\\x97"},
        {"an overlong form", "\xc0\xaf", "\\xc0\\xaf"},
        {"a surrogate", "\xed\xa0\x80", "\\xed\\xa0\\x80"},
        {"a backslash stays", "C:\\dir", "C:\\dir"},
        {"empty", "", ""},
    };
    for (const PrintableCase& test : cases) {
        EXPECT_EQ(zxrun::printableText(test.text), test.shown) << test.title;
    }
}

}  // namespace
}  // namespace zxtest
