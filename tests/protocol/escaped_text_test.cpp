// Texts from outside (a server's error texts, log lines, cells, file names)
// escaped before they are shown: what could steer a terminal or forge a line
// is written out, the rest of UTF-8 passes as it is.
#include "protocol/escaped_text.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/named_cases.h"

namespace {

using namespace std::string_literals;
using zxtest::PrintTo;

struct EscapeCase {
    const char* name;
    std::string text;
    std::string shown;
};

class EscapedTextTest : public ::testing::TestWithParam<EscapeCase> {};

TEST_P(EscapedTextTest, ShowsTheTextSafely) { EXPECT_EQ(zxprotocol::escapedText(GetParam().text), GetParam().shown); }

INSTANTIATE_TEST_SUITE_P(
    OutsideTexts, EscapedTextTest,
    ::testing::Values(
        // Text that passes as it is.
        EscapeCase{"Empty", "", ""},
        EscapeCase{"PlainText", "Could not connect to 127.0.0.1 (port 1).", "Could not connect to 127.0.0.1 (port 1)."},
        EscapeCase{"PlainAsciiAndBackslashes", "Unknown service: C:\\x1b is text", "Unknown service: C:\\x1b is text"},
        EscapeCase{"BackslashStays", "C:\\dir", "C:\\dir"},
        EscapeCase{"ValidUtf8Passes", "Zoë Łukasz 名前 \xf0\x9f\x98\x80", "Zoë Łukasz 名前 \xf0\x9f\x98\x80"},
        EscapeCase{"Utf8Letters", "Zoë Łukasz 日本 😀", "Zoë Łukasz 日本 😀"},
        // C0 controls and DEL.
        EscapeCase{"ScreenClear", "\x1b[2J\x1b[Hok", "\\x1b[2J\\x1b[Hok"},
        EscapeCase{"ScreenClearBeforeText", "\x1b[2J\x1b[Hgone", "\\x1b[2J\\x1b[Hgone"},
        EscapeCase{"NewlineReturnTab", "a\nzxrun: done\r\tb", "a\\nzxrun: done\\r\\tb"},
        EscapeCase{"ForgedLine", "bad\nzxrun: 9 rows in", "bad\\nzxrun: 9 rows in"},
        EscapeCase{"CarriageReturnOverTheLine", "x\rzxrun: ok", "x\\rzxrun: ok"},
        EscapeCase{"TabBellBackspaceDelete", "a\tb\a\b\x7f", "a\\tb\\x07\\x08\\x7f"},
        EscapeCase{"NulBellAndDelete", "a\0b\x07\x7f"s, "a\\x00b\\x07\\x7f"},
        EscapeCase{"NulByte", "a\0b"s, "a\\x00b"},
        // Code points that steer the terminal or reorder the text.
        EscapeCase{"C1ControlAsCodePoint", "\xc2\x9b" "31m red", "\\u009b31m red"},
        EscapeCase{"C1ControlSequenceIntroducer", "\xc2\x9b" "2J", "\\u009b2J"},
        EscapeCase{"BidiOverrideAndIsolate", "abc\xe2\x80\xae" "fed\xe2\x81\xa6", "abc\\u202efed\\u2066"},
        EscapeCase{"BidiOverride", "abc\xe2\x80\xae" "txt", "abc\\u202etxt"},
        // Bytes outside valid UTF-8, one escape each.
        EscapeCase{"LoneEightBitCsi", "\x9b" "2J", "\\x9b2J"},
        EscapeCase{"LoneByteThatStartsNoUtf8", "a\x9b" "b", "a\\x9bb"},
        EscapeCase{"OverlongSlash", "\xc0\xaf", "\\xc0\\xaf"},
        EscapeCase{"OverlongForm", "\xc0\xaf", "\\xc0\\xaf"},
        EscapeCase{"Surrogate", "\xed\xa0\x80", "\\xed\\xa0\\x80"},
        EscapeCase{"SurrogateHalf", "\xed\xa0\x80", "\\xed\\xa0\\x80"},
        EscapeCase{"TruncatedSequenceAtTheEnd", "ok\xe2\x82", "ok\\xe2\\x82"},
        EscapeCase{"SequenceCutShortAtTheEnd", "a\xe6\x97", "a\\xe6\\x97"},
        EscapeCase{"BeyondUnicode", "\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
