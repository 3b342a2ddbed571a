// The numeric routines of the stand-in host, called through the GCB slots
// where the module finds them: zfmb, wzifmn, wzrlchr, wzrftrc, wzcftrc.
#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host/host.h"
#include "host/host_statuses.h"
#include "host/number_text.h"
#include "tests/host/value_services.h"

namespace zxtest {
namespace {

using zxhost::hostStatusBadRequest;
using zxhost::hostStatusBadText;
using zxhost::hostStatusOutOfRange;

std::string rightAligned(const std::string& text, int width) {
    return std::string(static_cast<std::size_t>(width) - text.size(), ' ') + text;
}

class NumberRoutinesTest : public ::testing::Test {
protected:
    struct Rendered {
        std::string text;
        int32_t status;
    };

    // zfmb as doubleToString calls it; the text is the width offered, and
    // nothing beyond it may change.
    Rendered format(double value, int32_t width) {
        std::size_t offered = width > 0 ? static_cast<std::size_t>(width) : 0;
        GuardedBuffer buffer(offered);
        FormatRequest request = clearedRequest(host);
        request.width = width;
        request.source = &value;
        request.sourceLength = 8;
        request.destination = buffer.data();
        int32_t status = zfmb(&request);
        EXPECT_TRUE(buffer.guardsIntact()) << "zfmb wrote outside width " << width;
        return {buffer.text(), status};
    }

    // wzifmn as stringToDoubleL calls it: width 15 whatever the length.
    int32_t read(const std::string& text, double& value) {
        FormatRequest request = clearedRequest(host);
        request.width = 15;
        request.source = text.data();
        request.sourceLength = static_cast<int32_t>(text.size());
        request.destination = &value;
        request.destinationLength = 8;
        return wzifmn(&request);
    }

    zxhost::Host host;
    FormatFunction zfmb = routineAt<FormatFunction>(host, serviceVector, zfmbSlot);
    FormatFunction wzifmn = routineAt<FormatFunction>(host, systemVector, wzifmnSlot);
    WzrlchrFunction wzrlchr = routineAt<WzrlchrFunction>(host, systemVector, wzrlchrSlot);
    WzrftrcFunction wzrftrc = routineAt<WzrftrcFunction>(host, systemVector, wzrftrcSlot);
    WzcftrcFunction wzcftrc = routineAt<WzcftrcFunction>(host, systemVector, wzcftrcSlot);
};

// ---- zfmb ----------------------------------------------------------------

struct FormatCase {
    double value;
    int32_t width;
    std::string text;  // without the leading blanks
    int32_t status;
};

TEST_F(NumberRoutinesTest, FormatterWritesTheWidthRightAligned) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double infinity = std::numeric_limits<double>::infinity();
    const std::vector<FormatCase> cases = {
        // Shortest text that reads back, plain notation first.
        {42, 5, "42", 0},
        {-1.5, 4, "-1.5", 0},
        {0.1, 3, "0.1", 0},
        {100000, 6, "100000", 0},
        {1e21, 32, "1000000000000000000000", 0},
        {0.0, 1, "0", 0},
        {-0.0, 2, "-0", 0},
        // Exponent notation when the plain text does not fit.
        {1e21, 10, "1e21", 0},
        {1.5e-7, 8, "1.5e-7", 0},
        {-2.5e-300, 9, "-2.5e-300", 0},
        {5e-324, 32, "5e-324", 0},
        // Fewer digits, rounded, with the note.
        {123456.789, 8, "123456.8", hostStatusFormatNote},
        {0.30000000000000004, 5, "0.3", hostStatusFormatNote},
        {2.0 / 3.0, 6, "0.6667", hostStatusFormatNote},
        {1.234567e-10, 8, "1.23e-10", hostStatusFormatNote},
        {123456789, 4, "1e8", hostStatusFormatNote},
        {999.96, 5, "1000", hostStatusFormatNote},
        {0.3, 1, "0", hostStatusFormatNote},
        {-0.3, 1, "0", hostStatusFormatNote},
        {-0.0, 1, "0", hostStatusFormatNote},
        // Nothing fits.
        {12, 1, "*", hostStatusTooWide},
        {1e100, 3, "***", hostStatusTooWide},
        {std::numeric_limits<double>::max(), 5, "*****", hostStatusTooWide},
        {infinity, 6, "******", hostStatusTooWide},
        {-infinity, 32, std::string(32, '*'), hostStatusTooWide},
        // Every NaN is the missing value.
        {missingValue(), 4, ".", 0},
        {nan, 1, ".", 0},
        {-nan, 32, ".", 0},
    };
    for (const FormatCase& entry : cases) {
        Rendered rendered = format(entry.value, entry.width);
        EXPECT_EQ(rendered.text, rightAligned(entry.text, entry.width)) << entry.value << " width " << entry.width;
        EXPECT_EQ(rendered.status, entry.status) << entry.value << " width " << entry.width;
    }
}

TEST_F(NumberRoutinesTest, FormatterRefusesWidthsOutsideOneToThirtyTwo) {
    for (int32_t width : {0, -1, 33, 1000}) {
        Rendered rendered = format(1.0, width);  // a zero-sized offer: any write shows in the guards
        EXPECT_EQ(rendered.status, hostStatusBadRequest) << width;
    }
    double value = 1.0;
    FormatRequest request = clearedRequest(host);
    request.width = 8;
    request.source = &value;
    EXPECT_EQ(zfmb(&request), hostStatusBadRequest);  // no destination
    EXPECT_EQ(zfmb(nullptr), hostStatusBadRequest);
}

// Every finite double written at width 32 reads back as the same double.
TEST_F(NumberRoutinesTest, WidthThirtyTwoRoundTripsEveryDouble) {
    std::mt19937_64 random(20240601);
    std::uniform_real_distribution<double> ordinary(-1e6, 1e6);
    int checked = 0;
    for (int index = 0; index < 6000; ++index) {
        double value = index % 2 == 0 ? std::bit_cast<double>(random()) : ordinary(random);
        if (!std::isfinite(value)) continue;
        Rendered rendered = format(value, 32);
        ASSERT_EQ(rendered.status, 0) << rendered.text;
        double back = 0;
        ASSERT_EQ(read(rendered.text, back), 0) << rendered.text;
        ASSERT_EQ(bitsOf(back), bitsOf(value)) << rendered.text;
        ++checked;
    }
    EXPECT_GT(checked, 5000);
}

// Values of few decimals, the usual ones, and their neighbours: the plain
// text is the shortest that reads back, the one to_chars writes.
TEST_F(NumberRoutinesTest, PlainTextsAreTheShortestThatReadBack) {
    std::mt19937_64 random(31);
    for (int index = 0; index < 20000; ++index) {
        auto digits = static_cast<int64_t>(random() % 2000000000000000ULL) - 1000000000000000LL;
        double value = static_cast<double>(digits) / std::pow(10.0, static_cast<double>(random() % 17));
        if (index % 3 == 1) value = std::nextafter(value, 1e300);
        if (index % 3 == 2) value = static_cast<double>(digits % 100000000) / 100;
        char plain[400];
        auto written = std::to_chars(plain, plain + sizeof plain, value, std::chars_format::fixed);
        std::string expected(plain, written.ptr);
        if (expected.size() > 32) continue;
        Rendered rendered = format(value, 32);
        ASSERT_EQ(rendered.status, 0) << expected;
        EXPECT_EQ(rendered.text, rightAligned(expected, 32));
    }
}

// At every width: the text reads back; a status of 0 means exactly, the
// note means rounded (and at width 12 or more, to within 1e-4 relative).
TEST_F(NumberRoutinesTest, NarrowWidthsGiveReadableRoundedTexts) {
    std::mt19937_64 random(77);
    std::uniform_int_distribution<int> exponent(-320, 308);
    std::uniform_real_distribution<double> mantissa(-10, 10);
    for (int index = 0; index < 3000; ++index) {
        double value = mantissa(random) * std::pow(10.0, exponent(random));
        if (!std::isfinite(value)) continue;
        int32_t width = 1 + index % 32;
        Rendered rendered = format(value, width);
        if (rendered.status == hostStatusTooWide) {
            EXPECT_EQ(rendered.text, std::string(static_cast<std::size_t>(width), '*'));
            EXPECT_LT(width, 12) << value;
            continue;
        }
        double back = 0;
        ASSERT_EQ(read(rendered.text, back), 0) << rendered.text;
        if (rendered.status == 0) {
            EXPECT_EQ(bitsOf(back), bitsOf(value)) << rendered.text;
        } else {
            ASSERT_EQ(rendered.status, hostStatusFormatNote) << rendered.text;
            EXPECT_NE(bitsOf(back), bitsOf(value)) << rendered.text;
            // Below the normal range the double itself holds fewer digits.
            if (width >= 12 && std::fabs(value) >= std::numeric_limits<double>::min()) {
                EXPECT_LE(std::fabs(back - value), std::fabs(value) * 1e-4) << rendered.text;
            }
        }
    }
}

// The nearest double to a decimal text.
double decimal(const char* text) {
    double value = 0;
    std::from_chars(text, text + std::char_traits<char>::length(text), value);
    return value;
}

// Values at the edges of the formatter's quick path (plain texts of at most
// 15 digits) and beyond it: zeros, NaNs and infinities, the smallest and
// largest doubles, every power of ten from 1e-20 to 1e22, halves that round
// either way, 1 to 15 decimals, the limit of 10^15 and its neighbours.
std::vector<double> edgeValues() {
    using limits = std::numeric_limits<double>;
    const double missing = std::bit_cast<double>(uint64_t{0xFFFFFE0000000000ULL});
    std::vector<double> values = {0.0, -0.0, missing, limits::quiet_NaN(), limits::infinity(), -limits::infinity(),
                                  limits::denorm_min(), -limits::denorm_min(), limits::min(), limits::max(),
                                  limits::lowest(), 0.5, 1.5, 2.5, -2.5, 9.5, 99.5, 0.125, 0.375, 1234.5, -1234.5,
                                  2.675, 1.005, 0.045, 0.05, 1.05, 0.001, 10.0001, 999999999999999.5,
                                  999999999999999.0, 1e15 - 0.25, 1e15, 1e15 + 2, 4503599627370495.5,
                                  9007199254740992.0, 9223372036854775808.0, 123456789.125, 63734.625};
    for (int exponent = -20; exponent <= 22; ++exponent) {
        double power = decimal(("1e" + std::to_string(exponent)).c_str());
        values.insert(values.end(), {power, -power, std::nextafter(power, 0.0), std::nextafter(power, 1e300)});
    }
    const std::string digits = "123456789012345";
    for (std::size_t decimals = 1; decimals <= digits.size(); ++decimals) {
        std::string fraction = "0." + digits.substr(0, decimals);
        std::string mixed = digits.substr(0, digits.size() - decimals) + "." + digits.substr(0, decimals);
        values.insert(values.end(), {decimal(fraction.c_str()), -decimal(mixed.c_str())});
    }
    return values;
}

// At every width the routine writes what the general rendering makes of the
// value, text and status alike: its quick path changes nothing.
TEST_F(NumberRoutinesTest, QuickPathAgreesWithTheGeneralRenderingAtEveryWidth) {
    for (double value : edgeValues()) {
        for (int32_t width = 1; width <= zxhost::maxNumberWidth; ++width) {
            Rendered rendered = format(value, width);
            zxhost::RenderedNumber general = zxhost::formatNumber(value, width);
            ASSERT_EQ(rendered.text, general.text) << value << " at width " << width;
            ASSERT_EQ(rendered.status, general.status) << value << " at width " << width;
        }
    }
}

// The quick path writes the text to_chars writes, or nothing; values of few
// digits, with the zeros after the point among them, always take it.
TEST(ShortFixedTextTest, IsWhatToCharsWritesOrNothing) {
    for (double value : edgeValues()) {
        char quick[zxhost::shortFixedRoom];
        std::size_t length = zxhost::writeShortFixed(value, quick);
        if (length == 0) continue;
        char plain[zxhost::textRoom];
        auto written = std::to_chars(plain, plain + sizeof plain, value, std::chars_format::fixed);
        EXPECT_EQ(std::string_view(quick, length), std::string_view(plain, written.ptr)) << value;
    }
    const std::vector<std::pair<double, std::string_view>> quickOnes = {
        {0.0, "0"},          {-0.0, "-0"},     {0.05, "0.05"},       {1.05, "1.05"},
        {0.001, "0.001"},    {10.0001, "10.0001"}, {-1234.5, "-1234.5"}, {1e-15, "0.000000000000001"},
        {123456789012345.0, "123456789012345"}, {99999999999999.9, "99999999999999.9"}};
    for (const auto& [value, text] : quickOnes) {
        char quick[zxhost::shortFixedRoom];
        std::size_t length = zxhost::writeShortFixed(value, quick);
        EXPECT_EQ(std::string_view(quick, length), text);
    }
}

// ---- wzifmn --------------------------------------------------------------

struct ReadCase {
    std::string text;
    int32_t status;
    double value;  // when the status is 0; NaN stands for the missing value
};

TEST_F(NumberRoutinesTest, ReaderAcceptsDecimalAndExponentForms) {
    const double missing = missingValue();
    const std::vector<ReadCase> cases = {
        {"42", 0, 42},
        {"  -1.5  ", 0, -1.5},
        {"+3", 0, 3},
        {".5", 0, 0.5},
        {"5.", 0, 5},
        {"1e3", 0, 1000},
        {"1E-2", 0, 0.01},
        {"-2.5e+2", 0, -250},
        {"0e-999", 0, 0},
        {"12345678901234567890", 0, 12345678901234567890.0},  // longer than the width of 15
        {"0.30000000000000004", 0, 0.30000000000000004},
        {"", 0, missing},
        {"    ", 0, missing},
        {" . ", 0, missing},
    };
    for (const ReadCase& entry : cases) {
        double value = 7;
        ASSERT_EQ(read(entry.text, value), entry.status) << '"' << entry.text << '"';
        if (std::isnan(entry.value)) {
            EXPECT_EQ(bitsOf(value), bitsOf(missing)) << '"' << entry.text << '"';
        } else {
            EXPECT_EQ(value, entry.value) << '"' << entry.text << '"';
        }
    }
    double value = 0;
    ASSERT_EQ(read("-0", value), 0);
    EXPECT_TRUE(std::signbit(value));
}

// Decimals of up to 15 digits and longer ones round to the nearest double, as from_chars reads them.
TEST_F(NumberRoutinesTest, ReaderRoundsEveryDecimalToTheNearestDouble) {
    std::mt19937_64 random(47);
    for (int index = 0; index < 20000; ++index) {
        std::string text = std::to_string(random() % 10000000000000000ULL);
        std::size_t point = random() % (text.size() + 1);
        if (point < text.size()) text.insert(point, ".");
        if (index % 2 == 0) text.insert(0, "-");
        double expected = 0;
        std::from_chars(text.data(), text.data() + text.size(), expected);
        double value = 7;
        ASSERT_EQ(read(text, value), 0) << text;
        EXPECT_EQ(bitsOf(value), bitsOf(expected)) << text;
    }
}

TEST_F(NumberRoutinesTest, ReaderRejectsAnythingElseAndLeavesTheValue) {
    const std::vector<ReadCase> cases = {
        {"1e999", hostStatusOutOfRange, 0},
        {"-1e999", hostStatusOutOfRange, 0},
        {"1e-999", hostStatusOutOfRange, 0},
        {"12abc", hostStatusBadText, 0},
        {"inf", hostStatusBadText, 0},
        {"-infinity", hostStatusBadText, 0},
        {"nan", hostStatusBadText, 0},
        {"0x10", hostStatusBadText, 0},
        {"1 2", hostStatusBadText, 0},
        {"--1", hostStatusBadText, 0},
        {"+-1", hostStatusBadText, 0},
        {"+", hostStatusBadText, 0},
        {"-", hostStatusBadText, 0},
        {"1e", hostStatusBadText, 0},
        {"e5", hostStatusBadText, 0},
        {"1,5", hostStatusBadText, 0},
        {"..", hostStatusBadText, 0},
        {"\t1", hostStatusBadText, 0},
        {std::string("1\0", 2), hostStatusBadText, 0},
    };
    for (const ReadCase& entry : cases) {
        double value = 7;
        EXPECT_EQ(read(entry.text, value), entry.status) << '"' << entry.text << '"';
        EXPECT_EQ(value, 7) << '"' << entry.text << '"';
    }
}

TEST_F(NumberRoutinesTest, ReaderReadsExactlyTheSourceLength) {
    const char text[] = "12345";
    double value = 0;
    FormatRequest request = clearedRequest(host);
    request.width = 15;
    request.source = text;
    request.sourceLength = 3;
    request.destination = &value;
    ASSERT_EQ(wzifmn(&request), 0);
    EXPECT_EQ(value, 123);

    request.sourceLength = -1;
    EXPECT_EQ(wzifmn(&request), hostStatusBadRequest);
    request.sourceLength = 3;
    request.destination = nullptr;
    EXPECT_EQ(wzifmn(&request), hostStatusBadRequest);
}

// ---- wzrlchr -------------------------------------------------------------

struct IntegerCase {
    std::string text;
    int32_t status;
    int64_t value;
};

TEST_F(NumberRoutinesTest, IntegerReaderTakesSignedDecimalDigits) {
    const std::vector<IntegerCase> cases = {
        {"42", 0, 42},
        {"  -17  ", 0, -17},
        {"+5", 0, 5},
        {"007", 0, 7},
        {"9223372036854775807", 0, std::numeric_limits<int64_t>::max()},
        {"-9223372036854775808", 0, std::numeric_limits<int64_t>::min()},
        {"9223372036854775808", hostStatusOutOfRange, 0},
        {"-9223372036854775809", hostStatusOutOfRange, 0},
        {"99999999999999999999", hostStatusOutOfRange, 0},
        {"18446744073709551658", hostStatusOutOfRange, 0},  // wraps to 42 in 64 bits
        {"", hostStatusBadText, 0},
        {"   ", hostStatusBadText, 0},
        {"-", hostStatusBadText, 0},
        {"12x", hostStatusBadText, 0},
        {"1.0", hostStatusBadText, 0},
        {"1e3", hostStatusBadText, 0},
        {"0x10", hostStatusBadText, 0},
        {"- 1", hostStatusBadText, 0},
        {"1 2", hostStatusBadText, 0},
        {std::string("4\0", 2), hostStatusBadText, 0},  // mode 1 reads every byte
    };
    for (const IntegerCase& entry : cases) {
        int64_t value = -99;
        int32_t lengthWord = 1;  // not read in mode 1
        int32_t status = wzrlchr(entry.text.data(), static_cast<int32_t>(entry.text.size()), 1, &lengthWord, &value);
        EXPECT_EQ(status, entry.status) << '"' << entry.text << '"';
        EXPECT_EQ(value, entry.status == 0 ? entry.value : -99) << '"' << entry.text << '"';
        EXPECT_EQ(lengthWord, 1);
    }
    int64_t value = 0;
    EXPECT_EQ(wzrlchr("30", 2, 1, nullptr, &value), 0);  // mode 1 needs no length word
    EXPECT_EQ(value, 30);
}

// Runs of every length from 1 to 21 digits, around the 18 digits that
// cannot overflow and the 19 or 20 that may, signed and padded: the reader
// agrees with from_chars, and refuses what lies beyond 64 bits.
TEST_F(NumberRoutinesTest, IntegerReaderAgreesWithFromCharsAtEveryLength) {
    std::vector<std::string> runs = {"9223372036854775807", "9223372036854775808", "9223372036854775809",
                                     "18446744073709551615", "18446744073709551616", "1000000000000000000"};
    for (std::size_t count = 1; count <= 21; ++count) {
        runs.insert(runs.end(), {std::string(count, '9'), "1" + std::string(count - 1, '0'),
                                 std::string(count - 1, '0') + "7", std::string(count, '0')});
    }
    for (const std::string& run : runs) {
        for (std::string_view sign : {"", "+", "-"}) {
            std::string signedRun = (sign == "-" ? "-" : "") + run;
            int64_t expected = 0;
            auto parsed = std::from_chars(signedRun.data(), signedRun.data() + signedRun.size(), expected);
            int32_t expectedStatus = parsed.ec == std::errc::result_out_of_range ? hostStatusOutOfRange : 0;
            for (std::string_view pad : {"", "   ", "         "}) {
                std::string text = std::string(pad) + std::string(sign) + run + std::string(pad);
                int64_t value = -99;
                EXPECT_EQ(wzrlchr(text.data(), static_cast<int32_t>(text.size()), 1, nullptr, &value), expectedStatus)
                    << '"' << text << '"';
                EXPECT_EQ(value, expectedStatus == 0 ? expected : -99) << '"' << text << '"';
            }
        }
    }
}

TEST_F(NumberRoutinesTest, IntegerReaderModeZeroStaysWithinTheBuffer) {
    struct Case {
        std::string buffer;
        int32_t length;
        int32_t capacity;
        int32_t status;
        int64_t value;
    };
    const std::vector<Case> cases = {
        {std::string("30\0garbage", 10), 10, 16, 0, 30},  // a NUL ends the text
        {"12345", 5, 3, 0, 123},                          // the capacity cuts the text
        {"12345", 40, 4, 0, 1234},                        // a length beyond the buffer is not followed
        {"12345", 2, 16, 0, 12},                          // nor is a capacity beyond the length
        {std::string("\0"
                     "12",
                     3),
         3, 16, hostStatusBadText, 0},
        {"12", 2, 0, hostStatusBadText, 0},
        {"12", 2, -5, hostStatusBadText, 0},
    };
    for (const Case& entry : cases) {
        int64_t value = -99;
        int32_t lengthWord = entry.capacity;
        EXPECT_EQ(wzrlchr(entry.buffer.data(), entry.length, 0, &lengthWord, &value), entry.status) << entry.buffer;
        EXPECT_EQ(value, entry.status == 0 ? entry.value : -99) << entry.buffer;
    }
    int64_t value = 0;
    EXPECT_EQ(wzrlchr("12", 2, 0, nullptr, &value), hostStatusBadRequest);
    EXPECT_EQ(wzrlchr("12", 2, 2, nullptr, &value), hostStatusBadRequest);
    EXPECT_EQ(wzrlchr("12", -1, 1, nullptr, &value), hostStatusBadRequest);
    EXPECT_EQ(wzrlchr(nullptr, 2, 1, nullptr, &value), hostStatusBadRequest);
    EXPECT_EQ(wzrlchr("12", 2, 1, nullptr, nullptr), hostStatusBadRequest);
}

// ---- wzrftrc and wzcftrc -------------------------------------------------

TEST_F(NumberRoutinesTest, ShortNumericsKeepTheMostSignificantBytesFirst) {
    struct Case {
        double value;
        int32_t length;
        std::vector<unsigned char> stored;
    };
    const std::vector<Case> cases = {
        {1.0, 3, {0x3F, 0xF0, 0x00}},
        {-2.5, 4, {0xC0, 0x04, 0x00, 0x00}},
        {0.1, 4, {0x3F, 0xB9, 0x99, 0x99}},  // 0x3FB999999999999A, truncated
        {0.1, 7, {0x3F, 0xB9, 0x99, 0x99, 0x99, 0x99, 0x99}},
        {missingValue(), 3, {0xFF, 0xFF, 0xFE}},
        {std::bit_cast<double>(uint64_t{0x7FF0000000000001}), 3, {0xFF, 0xFF, 0xFE}},  // would read as infinity
    };
    for (const Case& entry : cases) {
        GuardedBuffer buffer(static_cast<std::size_t>(entry.length));
        ASSERT_EQ(wzcftrc(buffer.data(), entry.length, entry.value), 0);
        EXPECT_TRUE(buffer.guardsIntact());
        std::string expected(entry.stored.begin(), entry.stored.end());
        EXPECT_EQ(buffer.text(), expected) << entry.value << " in " << entry.length;
    }
    // Reading appends zero bytes.
    const unsigned char stored[] = {0x40, 0x09, 0x21, 0xFB, 0x54};
    double value = 0;
    ASSERT_EQ(wzrftrc(stored, 5, &value), 0);
    EXPECT_EQ(bitsOf(value), 0x400921FB54000000ULL);
}

TEST_F(NumberRoutinesTest, ShortNumericsRoundTripWhatTheLengthHolds) {
    std::mt19937_64 random(5);
    for (int32_t length = 3; length <= 7; ++length) {
        int dropped = 8 * (8 - length);
        for (int index = 0; index < 2000; ++index) {
            uint64_t bits = random();
            uint64_t kept = bits >> dropped << dropped;
            unsigned char stored[8] = {};
            ASSERT_EQ(wzcftrc(stored, length, std::bit_cast<double>(kept)), 0);
            double back = 0;
            ASSERT_EQ(wzrftrc(stored, length, &back), 0);
            ASSERT_EQ(bitsOf(back), kept) << std::hex << kept << " in " << length;

            // Any other value comes back truncated toward zero, keeping its sign.
            double value = std::bit_cast<double>(bits);
            if (!std::isfinite(value)) continue;
            ASSERT_EQ(wzcftrc(stored, length, value), 0);
            ASSERT_EQ(wzrftrc(stored, length, &back), 0);
            ASSERT_LE(std::fabs(back), std::fabs(value));
            ASSERT_EQ(std::signbit(back), std::signbit(value));
        }
        unsigned char stored[8] = {};
        ASSERT_EQ(wzcftrc(stored, length, missingValue()), 0);
        double back = 0;
        ASSERT_EQ(wzrftrc(stored, length, &back), 0);
        EXPECT_EQ(bitsOf(back), bitsOf(missingValue())) << length;
    }
}

TEST_F(NumberRoutinesTest, ShortNumericsRefuseOtherLengths) {
    for (int32_t length : {-1, 0, 1, 2, 8, 9}) {
        GuardedBuffer buffer(0);
        EXPECT_EQ(wzcftrc(buffer.data(), length, 1.0), hostStatusBadRequest) << length;
        EXPECT_TRUE(buffer.guardsIntact()) << length;
        const unsigned char stored[8] = {0x3F, 0xF0};
        double value = 7;
        EXPECT_EQ(wzrftrc(stored, length, &value), hostStatusBadRequest) << length;
        EXPECT_EQ(value, 7);
    }
}

// ---- The readers' blank trim ---------------------------------------------

// Blank runs of 0 to 19 bytes on either side (across the eight bytes the
// trim takes at a time) around texts that are not blanks, or hold a blank
// or a byte near one inside: exactly the blanks at the ends go.
TEST(BlankTrimTest, DropsTheBlanksAtEitherEndAndNothingElse) {
    const std::vector<std::string> cores = {"", "1", "-2.5", "a b", "\t", std::string("x\0y", 3), "\xA0", "!",
                                            std::string(17, 'z')};
    for (const std::string& core : cores) {
        for (std::size_t before = 0; before < 20; ++before) {
            for (std::size_t after = 0; after < 20; ++after) {
                std::string text = std::string(before, ' ') + core + std::string(after, ' ');
                std::string_view trimmed = zxhost::trimBlanks(text);
                ASSERT_EQ(trimmed, core) << before << " + \"" << core << "\" + " << after;
                if (!core.empty()) {
                    EXPECT_EQ(trimmed.data(), text.data() + before);
                }
            }
        }
    }
}

}  // namespace
}  // namespace zxtest
