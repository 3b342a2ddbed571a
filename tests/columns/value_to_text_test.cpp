// Host values rendered as service texts: doubleToString, intToString,
// intToBoolean and dateTimeToString, checked byte by byte against a
// destination pre-filled with a sentinel, through the stand-in host's own
// formatters.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "host/host_statuses.h"
#include "host/number_text.h"
#include "tests/columns/conversion_support.h"
#include "tests/support/module_fixture.h"
#include "zxsrv.h"

namespace zxtest {
namespace {

using namespace conversion;

constexpr double infinity = std::numeric_limits<double>::infinity();
// The first double above the signed 64-bit range. The lowest value, -twoTo63, is still inside it,
// so the two ends need separate cases.
constexpr double twoTo63 = 9223372036854775808.0;

std::string blanks(std::size_t count) { return std::string(count, ' '); }
std::string stars(std::size_t count) { return std::string(count, '*'); }
// The bytes of text followed by a NUL.
std::string terminated(std::string_view text) { return std::string(text) + '\0'; }

// Every NaN is a missing value, whatever its sign and payload.
const std::vector<uint64_t> nanPatterns = {
    hostMissingBits,         // the host's missing value
    0x7FF8000000000000ULL,   // the plain quiet NaN
    0xFFF8000000000000ULL,   // a negative quiet NaN
    0x7FF0000000000001ULL,   // a signalling NaN
    0xFFFFFFFFFFFFFFFFULL,   // every bit set
    0xFFFFFA0000000000ULL,   // another host-style missing pattern
    0x7FFFFFFFFFFFFFFFULL,
};

class ValueToTextTest : public ModuleTest {};

// ---- doubleToString --------------------------------------------------------

struct DoubleTextCase {
    const char* name;
    double value;
    int32_t width;
    std::string written;  // the leading bytes that change; the rest keep the sentinel
    int32_t result;
};
void PrintTo(const DoubleTextCase& given, std::ostream* out) { *out << given.name; }

// ModuleTest takes no parameter, so WithParamInterface is added beside it to make the fixture
// usable with TEST_P.
class DoubleToStringTest : public ModuleTest, public ::testing::WithParamInterface<DoubleTextCase> {};

// The NUL takes the place of the first blank, so the text, the NUL and the blanks together make up
// the width. When the text fills the width the NUL goes one byte beyond it, and a caller must
// therefore provide width plus one.
TEST_P(DoubleToStringTest, WritesJustifiedTerminatedText) {
    const DoubleTextCase& given = GetParam();
    GuardedBuffer buffer(given.width);
    EXPECT_EQ(doubleToString(buffer.data(), given.width, given.value), given.result);
    EXPECT_EQ(buffer.bytes(), buffer.after(given.written));
}

// 1e32 written out has 33 digits. That would fit a field of 40, but the formatter works with 32
// and so chooses the exponent form, while the 13 digits of 1e12 stay plain. At width 10
// "0.33333333" uses every column and the NUL becomes the eleventh byte. For 1234 at width 3 the
// digits do not fit and are rounded to 1e3.
INSTANTIATE_TEST_SUITE_P(
    Widths, DoubleToStringTest,
    ::testing::Values(
        // Beyond 32 the formatter works within 32 and the text is left-justified
        // in the full width; the bytes beyond 32 are blanked whatever they held.
        DoubleTextCase{"WidthFortyFormatsWithinThirtyTwo", 1e32, 40, terminated("1e32") + blanks(35), 0},
        DoubleTextCase{"WidthFortyLeftJustifies", 1.5, 40, terminated("1.5") + blanks(36), 0},
        DoubleTextCase{"WidthFortyPlainWhenItFitsThirtyTwo", 1e12, 40, terminated("1000000000000") + blanks(26), 0},
        DoubleTextCase{"WidthThirtyThreeFormatsWithinThirtyTwo", 1e32, 33, terminated("1e32") + blanks(28), 0},
        DoubleTextCase{"WidthThirtyTwoIsTheFormattersOwn", 1e-31, 32, terminated("1e-31") + blanks(26), 0},
        DoubleTextCase{"WidthTenFormatsWithinTen", 1e12, 10, terminated("1e12") + blanks(5), 0},
        // The formatter's success with a note (rounded to fit) is a success.
        DoubleTextCase{"RoundedFillsTheWidthNulAfterIt", 1.0 / 3.0, 10, terminated("0.33333333"), 0},
        DoubleTextCase{"RoundedShorter", 0.1 + 0.2, 10, terminated("0.3") + blanks(6), 0},
        DoubleTextCase{"RoundedToExponent", 1234.0, 3, terminated("1e3"), 0},
        DoubleTextCase{"Negative", -2.5, 8, terminated("-2.5") + blanks(3), 0},
        DoubleTextCase{"NegativeZeroKeepsItsSign", -0.0, 5, terminated("-0") + blanks(2), 0},
        DoubleTextCase{"Largest", std::numeric_limits<double>::max(), 32,
                       terminated("1.7976931348623157e308") + blanks(9), 0},
        DoubleTextCase{"SmallestSubnormal", std::numeric_limits<double>::denorm_min(), 32,
                       terminated("5e-324") + blanks(25), 0},
        DoubleTextCase{"WidthOne", 7.0, 1, terminated("7"), 0},
        // Failures leave the destination as the formatter left it: no NUL, no blanks.
        DoubleTextCase{"InfinityIsRefused", infinity, 10, stars(10), 1},
        DoubleTextCase{"InfinityInWideFieldTouchesOnlyThirtyTwo", -infinity, 40, stars(32), 1},
        DoubleTextCase{"NothingFitsWidthOne", 12.0, 1, stars(1), 1},
        DoubleTextCase{"WidthZeroIsRefused", 1.0, 0, "", 1}),
    [](const ::testing::TestParamInfo<DoubleTextCase>& info) { return std::string(info.param.name); });

// The formatter has a separate status for a value it had to round, and doubleToString must turn
// that into 0.
TEST_F(ValueToTextTest, DoubleToStringTakesTheFormattersNoteAsSuccess) {
    // The case must really be one where the host formatter answers with its note.
    ASSERT_EQ(zxhost::formatNumber(1.0 / 3.0, 10).status, hostStatusFormatNote);
    GuardedBuffer buffer(10);
    EXPECT_EQ(doubleToString(buffer.data(), 10, 1.0 / 3.0), 0);
    // The text fills all ten columns, so this comparison relies on the NUL written after them.
    EXPECT_STREQ(buffer.data(), "0.33333333");
}

// ---- intToString -----------------------------------------------------------

struct IntTextCase {
    const char* name;
    double value;
    int32_t width;
    std::string written;  // exactly width bytes: no NUL is written
    int32_t result;
};
void PrintTo(const IntTextCase& given, std::ostream* out) { *out << given.name; }

class IntToStringTest : public ModuleTest, public ::testing::WithParamInterface<IntTextCase> {};

// The number is right-aligned and the field has no NUL, so callers must go by the width. If it
// does not fit, the whole field is stars and the host's status is returned as it is, not reduced
// to 1.
TEST_P(IntToStringTest, WritesExactlyTheWidth) {
    const IntTextCase& given = GetParam();
    GuardedBuffer buffer(given.width);
    EXPECT_EQ(intToString(buffer.data(), given.width, given.value), given.result);
    EXPECT_EQ(buffer.bytes(), buffer.after(given.written));
}

// The value is cut to an integer before its sign is considered, so -0.5 gives a plain 0. The sign
// takes a column: -10 needs three and fails at 2, and -twoTo63 needs twenty and fails at 19.
// Doubles just below twoTo63 are 1024 apart, so the highest one that fits is 9223372036854774784.
INSTANTIATE_TEST_SUITE_P(
    Values, IntToStringTest,
    ::testing::Values(
        IntTextCase{"NegativeRightAligned", -5.0, 4, "  -5", 0},
        IntTextCase{"ExactFit", 999.0, 3, "999", 0},
        IntTextCase{"TooWideFillsStars", 999.0, 2, "**", hostStatusTooWide},
        IntTextCase{"SignNeedsRoom", -10.0, 2, "**", hostStatusTooWide},
        IntTextCase{"Zero", 0.0, 1, "0", 0},
        IntTextCase{"NegativeZeroHasNoSign", -0.0, 3, "  0", 0},
        IntTextCase{"TruncatesTowardZero", 2.9, 3, "  2", 0},
        IntTextCase{"NegativeTruncatesTowardZero", -2.9, 3, " -2", 0},
        IntTextCase{"NegativeFractionIsZero", -0.5, 2, " 0", 0},
        IntTextCase{"LargestExactInteger", 9007199254740992.0, 16, "9007199254740992", 0},
        IntTextCase{"LowestInteger", -twoTo63, 20, "-9223372036854775808", 0},
        IntTextCase{"LowestIntegerOneShort", -twoTo63, 19, stars(19), hostStatusTooWide},
        IntTextCase{"HighestBelowTwoTo63", std::nextafter(twoTo63, 0.0), 19, "9223372036854774784", 0},
        // No 64-bit integer stands for these: never a wrapped value, always stars.
        IntTextCase{"TwoTo63", twoTo63, 25, stars(25), hostStatusTooWide},
        IntTextCase{"BelowLowest", std::nextafter(-twoTo63, -infinity), 25, stars(25), hostStatusTooWide},
        IntTextCase{"Huge", 1e300, 8, stars(8), hostStatusTooWide},
        IntTextCase{"NegativeHuge", -1e300, 8, stars(8), hostStatusTooWide},
        IntTextCase{"Infinity", infinity, 30, stars(30), hostStatusTooWide},
        IntTextCase{"NegativeInfinity", -infinity, 30, stars(30), hostStatusTooWide}),
    [](const ::testing::TestParamInfo<IntTextCase>& info) { return std::string(info.param.name); });

// ---- intToBoolean ----------------------------------------------------------

struct BooleanTextCase {
    const char* name;
    double value;
    int32_t width;
    std::string written;  // the word and its NUL
};
void PrintTo(const BooleanTextCase& given, std::ostream* out) { *out << given.name; }

class IntToBooleanTest : public ModuleTest, public ::testing::WithParamInterface<BooleanTextCase> {};

// The result is 0 even when the word does not fit, so a caller can notice that only by the empty
// text. Nothing is blanked after the NUL, unlike doubleToString.
TEST_P(IntToBooleanTest, WritesTheWordWhenItFits) {
    const BooleanTextCase& given = GetParam();
    GuardedBuffer buffer(given.width);
    EXPECT_EQ(intToBoolean(buffer.data(), given.width, given.value), 0);
    EXPECT_EQ(buffer.bytes(), buffer.after(given.written));
}

// Here the NUL counts towards the width: "false" needs 6 and "true" needs 5, and one column less
// gives just a NUL, never a shortened word. The value is compared with zero as a double, not cut
// to an integer first, so 1e-300 is true while -0.0 is false.
INSTANTIATE_TEST_SUITE_P(
    Values, IntToBooleanTest,
    ::testing::Values(BooleanTextCase{"FalseAtSix", 0.0, 6, terminated("false")},
                      BooleanTextCase{"FalseNeedsSix", 0.0, 5, terminated("")},
                      BooleanTextCase{"NegativeZeroIsFalse", -0.0, 6, terminated("false")},
                      BooleanTextCase{"FalseInWideField", 0.0, 40, terminated("false")},
                      BooleanTextCase{"TrueAtFive", 1.0, 5, terminated("true")},
                      BooleanTextCase{"TrueNeedsFive", 1.0, 4, terminated("")},
                      BooleanTextCase{"AnyNonZeroIsTrue", -3.5, 10, terminated("true")},
                      BooleanTextCase{"TinyIsTrue", 1e-300, 5, terminated("true")},
                      BooleanTextCase{"InfinityIsTrue", infinity, 5, terminated("true")}),
    [](const ::testing::TestParamInfo<BooleanTextCase>& info) { return std::string(info.param.name); });

// ---- missing values --------------------------------------------------------

TEST_F(ValueToTextTest, EveryNanGivesTheEmptyText) {
    using Routine = int32_t (*)(char*, int32_t, double);
    struct Named {
        const char* name;
        Routine routine;
    };
    const Named routines[] = {{"doubleToString", doubleToString}, {"intToString", intToString},
                              {"intToBoolean", intToBoolean}};
    for (const Named& named : routines) {
        for (uint64_t pattern : nanPatterns) {
            // Width 1 leaves room for just the NUL, and 40 lies beyond the 32 that doubleToString
            // passes to its formatter.
            for (int32_t width : {1, 12, 40}) {
                SCOPED_TRACE(::testing::Message() << named.name << " 0x" << std::hex << pattern << std::dec
                                                  << " width " << width);
                GuardedBuffer buffer(width);
                EXPECT_EQ(named.routine(buffer.data(), width, std::bit_cast<double>(pattern)), 0);
                // One NUL and no blanks, even from doubleToString, which pads its ordinary
                // results. For intToBoolean this means a NaN is not treated as a non-zero value.
                EXPECT_EQ(buffer.bytes(), buffer.after(terminated("")));
            }
        }
    }
}

// ---- dateTimeToString ------------------------------------------------------

struct DateTimeTextCase {
    const char* name;
    // Seconds from the start of 1970, with fractions. Negative values lie before it.
    double value;
    int32_t width;
    std::string written;  // exactly width bytes as the format lays them out, no NUL
    int32_t result;
};
void PrintTo(const DateTimeTextCase& given, std::ostream* out) { *out << given.name; }

class DateTimeToStringTest : public ModuleTest, public ::testing::WithParamInterface<DateTimeTextCase> {};

// The handle is checked with ASSERT because a null one also makes dateTimeToString return 1, which
// would let the failing cases look right for the wrong reason.
TEST_P(DateTimeToStringTest, RendersThroughTheFormat) {
    const DateTimeTextCase& given = GetParam();
    void* format = getOutboundCode();
    ASSERT_NE(format, nullptr);
    GuardedBuffer buffer(given.width);
    EXPECT_EQ(dateTimeToString(buffer.data(), given.width, format, given.value), given.result);
    EXPECT_EQ(buffer.bytes(), buffer.after(given.written));
}

// Fractions count forward from the whole second below: -0.25 is one second before the epoch plus
// 0.75, hence 23:59:59.75. The time alone takes 19 columns. At width 20 there is room for a point
// but for no digit, so the column stays blank, and 86399.999 is cut rather than rounded up to the
// next day. Failures of different kinds all return 1.
INSTANTIATE_TEST_SUITE_P(
    Values, DateTimeToStringTest,
    ::testing::Values(
        DateTimeTextCase{"Epoch", 0.0, 19, "1970-01-01T00:00:00", 0},
        DateTimeTextCase{"FractionPaddedByTheFormat", 0.5, 25, "1970-01-01T00:00:00.5    ", 0},
        DateTimeTextCase{"BeforeEpoch", -0.25, 24, "1969-12-31T23:59:59.75  ", 0},
        DateTimeTextCase{"NoRoomForFraction", 86399.999, 20, "1970-01-01T23:59:59 ", 0},
        DateTimeTextCase{"LastSecond", 253402300799.0, 19, "9999-12-31T23:59:59", 0},
        // The missing value is the format's business: blanks.
        DateTimeTextCase{"MissingValueIsBlank", hostMissing, 19, blanks(19), 0},
        DateTimeTextCase{"QuietNanIsBlank", std::numeric_limits<double>::quiet_NaN(), 22, blanks(22), 0},
        // Any status of the format fails; the text stays as the format left it.
        DateTimeTextCase{"TooNarrow", 0.0, 10, stars(10), 1},
        DateTimeTextCase{"OutOfRange", 1e20, 19, stars(19), 1},
        DateTimeTextCase{"Infinity", infinity, 19, stars(19), 1}),
    [](const ::testing::TestParamInfo<DateTimeTextCase>& info) { return std::string(info.param.name); });

// A missing value here fills the field with blanks and writes no NUL, unlike the other three
// routines, which give an empty terminated text.
TEST_F(ValueToTextTest, DateTimeToStringPassesEveryNanToTheFormat) {
    void* format = getOutboundCode();
    for (uint64_t pattern : nanPatterns) {
        SCOPED_TRACE(::testing::Message() << "0x" << std::hex << pattern);
        GuardedBuffer buffer(19);
        EXPECT_EQ(dateTimeToString(buffer.data(), 19, format, std::bit_cast<double>(pattern)), 0);
        EXPECT_EQ(buffer.bytes(), buffer.after(blanks(19)));
    }
}

// Without a usable outbound format the routine fails before anything is written, so the sentinels
// remain. When the format itself refuses a value, the field holds its stars instead. A handle of
// the wrong kind, the inbound one, is treated like null.
TEST_F(ValueToTextTest, DateTimeToStringFailsWithoutAFormat) {
    struct Case {
        const char* name;
        void* handle;
    };
    const Case cases[] = {{"null", nullptr}, {"informat", getInboundCode()}};
    for (const Case& given : cases) {
        SCOPED_TRACE(given.name);
        GuardedBuffer buffer(19);
        EXPECT_EQ(dateTimeToString(buffer.data(), 19, given.handle, 0.0), 1);
        EXPECT_EQ(buffer.bytes(), buffer.after(""));
    }
}

// ---- the requests handed to the formatters ----------------------------------

TEST_F(ValueToTextTest, DoubleToStringAsksTheFormatterForAtMostThirtyTwo) {
    // The spy records the requests in a shared list, which the loop below reads by position.
    ZfmbSpy::attach(host);
    // The two arrays run in parallel: a field of 40 must lead to a request for 32, while 32 and 10
    // are passed on unchanged.
    const int32_t widths[] = {40, 32, 10};
    const int32_t asked[] = {32, 32, 10};
    for (std::size_t index = 0; index < 3; ++index) {
        GuardedBuffer buffer(widths[index]);
        ASSERT_EQ(doubleToString(buffer.data(), widths[index], 2.5), 0);
        // A hard check, because the next line reads the entry at this index.
        ASSERT_EQ(ZfmbSpy::calls.size(), index + 1);
        const FormatCall& call = ZfmbSpy::calls[index];
        EXPECT_EQ(call.request.width, asked[index]);
        EXPECT_EQ(call.sourceValue, 2.5);
        EXPECT_EQ(call.request.sourceLength, 0);
        // The formatter writes straight into the caller's buffer. This is why a refused value
        // leaves the formatter's stars there.
        EXPECT_EQ(call.request.destination, buffer.data());
        EXPECT_EQ(call.request.destinationLength, 0);
        EXPECT_EQ(call.request.taskHandle, host.taskHandle());
        EXPECT_TRUE(unusedFieldsAreZero(call.request));
    }
    // The NaN is settled before the formatter is reached, so the count stays at the three calls
    // made by the loop.
    GuardedBuffer missing(10);
    doubleToString(missing.data(), 10, hostMissing);
    EXPECT_EQ(ZfmbSpy::calls.size(), 3U) << "a missing value is not formatted";
}

TEST_F(ValueToTextTest, DateTimeToStringHandsTheWidthAndTheHandle) {
    // The format is fetched while the ordinary context is still in force, so just the conversion
    // itself runs under the alternate one.
    void* format = getOutboundCode();
    XfxbpnSpy::attach(host);
    // The request must carry the task handle of the context current at the call. Under the
    // ordinary context a handle remembered from earlier would look correct too.
    host.useAlternateContext(true);
    GuardedBuffer buffer(25);
    ASSERT_EQ(dateTimeToString(buffer.data(), 25, format, 86400.0), 0);
    // Switched back before the checks, so that the rest of the test and the teardown run in the
    // ordinary context.
    host.useAlternateContext(false);
    ASSERT_EQ(XfxbpnSpy::calls.size(), 1U);
    const FormatCall& call = XfxbpnSpy::calls[0];
    EXPECT_EQ(call.handle, format);
    EXPECT_EQ(call.request.width, 25);
    EXPECT_EQ(call.sourceValue, 86400.0);
    // The size of a double in bytes. This request states its source and destination lengths,
    // whereas the one made by doubleToString leaves both at 0.
    EXPECT_EQ(call.request.sourceLength, 8);
    EXPECT_EQ(call.request.destination, buffer.data());
    EXPECT_EQ(call.request.destinationLength, 25);
    EXPECT_EQ(call.request.taskHandle, host.alternateTaskHandle());
    EXPECT_TRUE(unusedFieldsAreZero(call.request));
}

}  // namespace
}  // namespace zxtest
