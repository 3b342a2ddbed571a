// Texts of a server's, escaped before the connector hands them out: what
// could steer a terminal or forge a line is written out, the rest of UTF-8
// passes as it is.
#include <gtest/gtest.h>

#include <string>

#include "connectors/escaped_text.h"
#include "tests/support/named_cases.h"

namespace {

using zxtest::PrintTo;

struct EscapeCase {
    const char* name;
    std::string text;
    std::string shown;
};

class EscapedTextTest : public ::testing::TestWithParam<EscapeCase> {};

TEST_P(EscapedTextTest, ShowsTheTextSafely) { EXPECT_EQ(zxconnectors::escapedText(GetParam().text), GetParam().shown); }

INSTANTIATE_TEST_SUITE_P(
    PeerTexts, EscapedTextTest,
    ::testing::Values(
        EscapeCase{"PlainAsciiAndBackslashes", "Unknown service: C:\\x1b is text", "Unknown service: C:\\x1b is text"},
        EscapeCase{"ScreenClear", "\x1b[2J\x1b[Hok", "\\x1b[2J\\x1b[Hok"},
        EscapeCase{"NewlineReturnTab", "a\nzxrun: done\r\tb", "a\\nzxrun: done\\r\\tb"},
        EscapeCase{"NulBellAndDelete", std::string("a\0b\x07\x7f", 5), "a\\x00b\\x07\\x7f"},
        EscapeCase{"ValidUtf8Passes", "Zoë Łukasz 名前 \xf0\x9f\x98\x80", "Zoë Łukasz 名前 \xf0\x9f\x98\x80"},
        EscapeCase{"C1ControlAsCodePoint", "\xc2\x9b" "31m red", "\\u009b31m red"},
        EscapeCase{"BidiOverrideAndIsolate", "abc\xe2\x80\xae" "fed\xe2\x81\xa6", "abc\\u202efed\\u2066"},
        EscapeCase{"LoneEightBitCsi", "\x9b" "2J", "\\x9b2J"},
        EscapeCase{"OverlongSlash", "\xc0\xaf", "\\xc0\\xaf"},
        EscapeCase{"Surrogate", "\xed\xa0\x80", "\\xed\\xa0\\x80"},
        EscapeCase{"TruncatedSequenceAtTheEnd", "ok\xe2\x82", "ok\\xe2\\x82"},
        EscapeCase{"BeyondUnicode", "\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
