// The numeric routines of the stand-in host, called through the GCB slots
// where the module finds them: zfmb, wzifmn, wzrlchr, wzrftrc, wzcftrc.
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <limits>
#include <optional>
#include <random>
#include <string>

#include "host/host.h"
#include "host/host_statuses.h"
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

}  // namespace
}  // namespace zxtest
