// The byte scans of the text utilities measure runs eight bytes at a time.
// Here they meet a plain byte-by-byte model of each routine over fields of
// every length from 0 to 40, with the content at every place, so that each
// run of fill begins and ends both inside a group of eight and on its edge.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "platform/host.h"
#include "zxsrv.h"

namespace {

constexpr int32_t longestField = 40;

// wzbjls written one byte at a time: the content between the first and the
// last byte that is not fill, moved to the code's place, fill around it.
struct Justified {
    std::string field;
    int32_t contentLength;
    int32_t contentStart;
};

Justified justifiedByBytes(std::string field, char code, char fill) {
    auto length = static_cast<int32_t>(field.size());
    int32_t first = 0;
    while (first < length && field[first] == fill) ++first;
    if (first == length) return {field, 0, 0};
    int32_t last = length - 1;
    while (field[last] == fill) --last;
    int32_t content = last - first + 1;
    int32_t start = first;
    if (code == 'L' || code == 'l') start = 0;
    if (code == 'R' || code == 'r') start = length - content;
    if (code == 'C' || code == 'c') start = (length - content) / 2;
    std::string moved = field.substr(static_cast<std::size_t>(first), static_cast<std::size_t>(content));
    std::string result(static_cast<std::size_t>(length), fill);
    result.replace(static_cast<std::size_t>(start), moved.size(), moved);
    return {result, content, start};
}

// Every field of the given fill with content placed at every position.
std::vector<std::string> fieldsAround(const std::string& content, char fill) {
    std::vector<std::string> fields;
    for (int32_t length = 0; length <= longestField; ++length) {
        fields.emplace_back(static_cast<std::size_t>(length), fill);
        for (int32_t at = 0; at + static_cast<int32_t>(content.size()) <= length; ++at) {
            std::string field(static_cast<std::size_t>(length), fill);
            field.replace(static_cast<std::size_t>(at), content.size(), content);
            fields.push_back(field);
        }
    }
    return fields;
}

struct ScanCase {
    const char* name;
    std::string content;  // its first and last bytes are not the fill
    char fill;
};

void PrintTo(const ScanCase& row, std::ostream* out) { *out << row.name; }

class TextScanTest : public ::testing::TestWithParam<ScanCase> {};

TEST_P(TextScanTest, JustifyingAgreesWithTheByteByByteModel) {
    const ScanCase& row = GetParam();
    for (const std::string& original : fieldsAround(row.content, row.fill)) {
        for (char code : {'L', 'r', 'C', 'x'}) {
            Justified expected = justifiedByBytes(original, code, row.fill);
            std::string field = original;
            int32_t contentLength = -1;
            int32_t contentStart = -1;
            wzbjls(field.data(), static_cast<int32_t>(field.size()), code, &contentLength, &contentStart, row.fill);
            ASSERT_EQ(field, expected.field) << '[' << original << "] " << code;
            ASSERT_EQ(contentLength, expected.contentLength) << '[' << original << "] " << code;
            ASSERT_EQ(contentStart, expected.contentStart) << '[' << original << "] " << code;
        }
    }
}

TEST_P(TextScanTest, ByteSearchesAgreeWithTheByteByByteModel) {
    const ScanCase& row = GetParam();
    for (const std::string& field : fieldsAround(row.content, row.fill)) {
        auto length = static_cast<int32_t>(field.size());
        int32_t firstOther = -1;
        int32_t firstFill = -1;
        for (int32_t position = length - 1; position >= 0; --position) {
            if (field[position] != row.fill) firstOther = position;
            if (field[position] == row.fill) firstFill = position;
        }
        ASSERT_EQ(wzstnot(field.data(), length, row.fill), firstOther) << '[' << field << ']';
        ASSERT_EQ(wzstpos(field.data(), length, row.fill), firstFill) << '[' << field << ']';
        // A search that stops short of the field's end sees only its part.
        if (length > 0) {
            ASSERT_EQ(wzstnot(field.data(), length - 1, row.fill),
                      firstOther < length - 1 ? firstOther : -1) << '[' << field << ']';
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Fills, TextScanTest,
    ::testing::Values(ScanCase{"BlankAroundOneByte", "7", ' '}, ScanCase{"BlankAroundInnerBlanks", "1  .  5", ' '},
                      ScanCase{"BlankAroundALongRun", "abcdefghijklmnopq", ' '},
                      ScanCase{"ZeroFill", "12", '0'}, ScanCase{"HighByteFill", "a\xC3\xA9", '\xA0'},
                      ScanCase{"FillAndContentDifferInOneBit", "!", '!' ^ 0x20}),
    [](const auto& info) { return std::string(info.param.name); });

// wzclchr against printf's digits: every power of ten and its neighbours,
// both signs and the ends of the 64-bit range, at every width from 1 to 22.
TEST(IntegerFieldTest, AgreesWithPrintfAtEveryWidth) {
    std::vector<int64_t> values = {0, std::numeric_limits<int64_t>::max(), std::numeric_limits<int64_t>::min()};
    for (int exponent = 0; exponent <= 18; ++exponent) {
        int64_t power = 1;
        for (int step = 0; step < exponent; ++step) power *= 10;
        values.insert(values.end(), {power, power - 1, power + 1, -power, -(power - 1), -(power + 1)});
    }
    for (int64_t value : values) {
        char digits[32];
        auto needed = static_cast<int32_t>(std::snprintf(digits, sizeof digits, "%lld", static_cast<long long>(value)));
        for (int32_t width = 1; width <= 22; ++width) {
            std::string field(static_cast<std::size_t>(width) + 2, '#');  // the bytes past the width must stay
            int32_t status = wzclchr(value, field.data(), width);
            std::string expected = needed > width ? std::string(static_cast<std::size_t>(width), '*')
                                                  : std::string(static_cast<std::size_t>(width - needed), ' ') + digits;
            EXPECT_EQ(status, needed > width ? hostStatusTooWide : 0) << value << " at width " << width;
            EXPECT_EQ(field, expected + "##") << value << " at width " << width;
        }
    }
}

}  // namespace
