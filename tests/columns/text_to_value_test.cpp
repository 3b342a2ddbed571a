// Service texts read back into host values: stringToInt(L),
// stringToDouble(L), booleanToDouble and stringToDate, the datetime handles,
// and the round trips value -> text -> value through the stand-in host.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "host/datetime_text.h"
#include "host/host_statuses.h"
#include "tests/columns/conversion_support.h"
#include "tests/support/module_fixture.h"
#include "zxsrv.h"

namespace zxtest {
namespace {

using namespace conversion;

// Exactly representable and not the expected value of any case, so finding it afterwards means
// nothing was stored.
constexpr double untouched = 123.25;  // what the result holds before a call
// 4294967298, whose low 32 bits are 2. A routine that narrowed the length would take it for a
// valid length of 2.
constexpr int64_t beyondThirtyTwoBits = (int64_t{1} << 32) + 2;

// The value a reader is expected to leave: a double, or the missing value,
// or what the result held before the call.
struct Stored {
    // The number below counts only for the kind value. The other two kinds compare against fixed
    // bit patterns.
    enum Kind { value, missing, unchanged } kind;
    double number = 0;
};
Stored valueOf(double number) { return Stored{Stored::value, number}; }
const Stored missing{Stored::missing};
const Stored unchanged{Stored::unchanged};

// Compares bits and not values, because == would take -0.0 for 0.0 and would never match a NaN.
// The "-0" case of stringToDouble depends on this.
void expectStored(double result, const Stored& expected) {
    switch (expected.kind) {
        case Stored::value:
            EXPECT_EQ(bitsOf(result), bitsOf(expected.number)) << result << " instead of " << expected.number;
            break;
        case Stored::missing:
            EXPECT_EQ(bitsOf(result), hostMissingBits) << result;
            break;
        case Stored::unchanged:
            EXPECT_EQ(bitsOf(result), bitsOf(untouched)) << result;
            break;
    }
}

// One row for all the readers here. The result is the status the routine returns and stored is
// what it leaves in the output, so a row states both halves of the contract.
struct ReadCase {
    const char* name;
    const char* text;  // may be null
    int64_t length;    // for the routines that take one; -1: the text's own length
    int32_t result;
    Stored stored;
};
// GoogleTest finds this by argument-dependent lookup and prints the case's name instead of a dump
// of the struct's bytes.
void PrintTo(const ReadCase& given, std::ostream* out) { *out << given.name; }

class TextToValueTest : public ModuleTest {};

// GoogleTest needs names made of letters and digits that are unique within one instantiation, so a
// new row must follow that too.
std::string caseName(const ::testing::TestParamInfo<ReadCase>& info) { return info.param.name; }

// Only -1 stands for the text's own length. Other negative values pass through unchanged, so the
// cases with -5 and the lowest int64_t really hand those lengths to the routine. A row cannot hand
// over -1 itself.
int64_t lengthOf(const ReadCase& given) {
    if (given.length >= 0 || given.length < -1) return given.length;
    // A null text must be caught first, since building a string_view from a null pointer is
    // undefined.
    return given.text != nullptr ? static_cast<int64_t>(std::string_view(given.text).size()) : 0;
}

// ---- stringToInt and stringToIntL ------------------------------------------

class StringToIntTest : public ModuleTest, public ::testing::WithParamInterface<ReadCase> {};

// Starts from a known value, so a failing call that writes anything shows up beside its status.
TEST_P(StringToIntTest, ReadsThroughTheIntegerReader) {
    const ReadCase& given = GetParam();
    double result = untouched;
    EXPECT_EQ(stringToInt(&result, given.text), given.result);
    expectStored(result, given.stored);
}

// The two limits are read as integers before they become doubles. 9223372036854775807 has no exact
// double and is expected as 2 to the 63rd, the same double that 9223372036854775808 would give.
// The range check therefore cannot be made on the double: the first text is accepted and the
// second refused.
INSTANTIATE_TEST_SUITE_P(
    Texts, StringToIntTest,
    ::testing::Values(
        ReadCase{"Plain", "42", -1, 0, valueOf(42)},
        ReadCase{"BlanksAndSign", " -7 ", -1, 0, valueOf(-7)},
        ReadCase{"PlusSign", "+15", -1, 0, valueOf(15)},
        ReadCase{"Highest", "9223372036854775807", -1, 0, valueOf(9223372036854775807.0)},
        ReadCase{"Lowest", "-9223372036854775808", -1, 0, valueOf(-9223372036854775808.0)},
        ReadCase{"EmptyIsMissing", "", -1, 0, missing},
        ReadCase{"NullIsMissing", nullptr, -1, 0, missing},
        // Out of the 64-bit range: the reader's error, never a wrapped value.
        ReadCase{"TwentyDigits", "12345678901234567890", -1, zxhost::hostStatusOutOfRange, unchanged},
        ReadCase{"NegativeTwentyDigits", "-99999999999999999999", -1, zxhost::hostStatusOutOfRange, unchanged},
        ReadCase{"OnePastHighest", "9223372036854775808", -1, zxhost::hostStatusOutOfRange, unchanged},
        ReadCase{"Fraction", "1.5", -1, zxhost::hostStatusBadText, unchanged},
        ReadCase{"TrailingGarbage", "12abc", -1, zxhost::hostStatusBadText, unchanged},
        // Only the text of length 0 is missing; blanks go to the reader.
        ReadCase{"BlanksGoToTheReader", "   ", -1, zxhost::hostStatusBadText, unchanged}),
    caseName);

class StringToIntLTest : public ModuleTest, public ::testing::WithParamInterface<ReadCase> {};

// Same check as for stringToInt, but the length comes from the row, so the text need not end where
// the number does.
TEST_P(StringToIntLTest, ReadsTheGivenLength) {
    const ReadCase& given = GetParam();
    double result = untouched;
    EXPECT_EQ(stringToIntL(&result, given.text, lengthOf(given)), given.result);
    expectStored(result, given.stored);
}

// The length decides what is read: "12345" with 3 gives 123, and the letters after "77" are never
// seen with length 2. Zero or any tried negative length means missing with status 0, even though
// the text itself holds a number.
INSTANTIATE_TEST_SUITE_P(
    Lengths, StringToIntLTest,
    ::testing::Values(ReadCase{"Prefix", "12345", 3, 0, valueOf(123)},
                      ReadCase{"TextWithoutNul", "77xx", 2, 0, valueOf(77)},
                      ReadCase{"LengthZeroIsMissing", "77", 0, 0, missing},
                      ReadCase{"NegativeLengthIsMissing", "77", -5, 0, missing},
                      ReadCase{"LowestLengthIsMissing", "77", std::numeric_limits<int64_t>::min(), 0, missing},
                      ReadCase{"NullWithLengthZero", nullptr, 0, 0, missing}),
    caseName);

TEST_F(TextToValueTest, StringToIntLRefusesALengthBeyondThirtyTwoBits) {
    // Cut to 32 bits the length would read "12" and store 12.
    double result = untouched;
    // Any nonzero status will do; what counts is that the call fails and the result stays as it
    // was.
    EXPECT_NE(stringToIntL(&result, "12", beyondThirtyTwoBits), 0);
    EXPECT_EQ(bitsOf(result), bitsOf(untouched));
}

// ---- stringToDouble and stringToDoubleL ------------------------------------

class StringToDoubleTest : public ModuleTest, public ::testing::WithParamInterface<ReadCase> {};

// The status is expected to come through as the host gave it, so the rows can tell an out-of-range
// number from an unreadable text.
TEST_P(StringToDoubleTest, ReadsThroughTheNumericInformat) {
    const ReadCase& given = GetParam();
    double result = untouched;
    EXPECT_EQ(stringToDouble(&result, given.text), given.result);
    expectStored(result, given.stored);
}

// The range ends are tight. 5e-324 is the smallest subnormal and is read exactly, while 1e-400 is
// refused and not flushed to zero. A single point reads as missing with status 0, but a word, or
// "inf", is bad text.
INSTANTIATE_TEST_SUITE_P(
    Texts, StringToDoubleTest,
    ::testing::Values(
        ReadCase{"Plain", "1.5", -1, 0, valueOf(1.5)},
        ReadCase{"BlanksAndExponent", " 2.5e3 ", -1, 0, valueOf(2500)},
        ReadCase{"NegativeZero", "-0", -1, 0, valueOf(-0.0)},
        ReadCase{"LeadingPoint", "+.5", -1, 0, valueOf(0.5)},
        ReadCase{"Largest", "1.7976931348623157e308", -1, 0, valueOf(std::numeric_limits<double>::max())},
        ReadCase{"Subnormal", "5e-324", -1, 0, valueOf(std::numeric_limits<double>::denorm_min())},
        ReadCase{"EmptyIsMissing", "", -1, 0, missing},
        ReadCase{"NullIsMissing", nullptr, -1, 0, missing},
        ReadCase{"FormattedMissingIsMissing", ".", -1, 0, missing},
        // Beyond the double's range: an error, not infinity or zero.
        ReadCase{"TooLarge", "1e400", -1, zxhost::hostStatusOutOfRange, unchanged},
        ReadCase{"TooLargeNegative", "-1e400", -1, zxhost::hostStatusOutOfRange, unchanged},
        ReadCase{"TooSmall", "1e-400", -1, zxhost::hostStatusOutOfRange, unchanged},
        ReadCase{"Word", "abc", -1, zxhost::hostStatusBadText, unchanged},
        ReadCase{"TrailingGarbage", "1.5x", -1, zxhost::hostStatusBadText, unchanged},
        ReadCase{"Infinity", "inf", -1, zxhost::hostStatusBadText, unchanged}),
    caseName);

class StringToDoubleLTest : public ModuleTest, public ::testing::WithParamInterface<ReadCase> {};

// Unlike stringToDouble, which finds the end of the text itself, this routine is told where to
// stop.
TEST_P(StringToDoubleLTest, ReadsTheGivenLength) {
    const ReadCase& given = GetParam();
    double result = untouched;
    EXPECT_EQ(stringToDoubleL(&result, given.text, lengthOf(given)), given.result);
    expectStored(result, given.stored);
}

// The same text passes or fails by length alone: the first 4 bytes of "1.25xyz" read as 1.25, all
// 7 are bad text.
INSTANTIATE_TEST_SUITE_P(
    Lengths, StringToDoubleLTest,
    ::testing::Values(ReadCase{"Prefix", "1.25xyz", 4, 0, valueOf(1.25)},
                      ReadCase{"LengthZeroIsMissing", "1.25", 0, 0, missing},
                      ReadCase{"NegativeLengthIsMissing", "1.25", -5, 0, missing},
                      ReadCase{"LowestLengthIsMissing", "1.25", std::numeric_limits<int64_t>::min(), 0, missing},
                      ReadCase{"WholeGarbage", "1.25xyz", 7, zxhost::hostStatusBadText, unchanged}),
    caseName);

// Narrowed to 32 bits the length would be 2, and the call would succeed with 12 in the result.
TEST_F(TextToValueTest, StringToDoubleLRefusesALengthBeyondThirtyTwoBits) {
    double result = untouched;
    EXPECT_NE(stringToDoubleL(&result, "12", beyondThirtyTwoBits), 0);
    EXPECT_EQ(bitsOf(result), bitsOf(untouched));
}

TEST_F(TextToValueTest, StringToDoubleLHandsTheTextToTheInformat) {
    // The spy has to be in place before the call, as it records the requests that pass through it.
    WzifmnSpy::attach(host);
    const char* text = "1.5e2 and more";
    double result = untouched;
    // Length 5 covers "1.5e2" and leaves out the words after it, hence 150.
    ASSERT_EQ(stringToDoubleL(&result, text, 5), 0);
    EXPECT_EQ(result, 150.0);
    // Stops the test if nothing was recorded, because the next line takes the first entry.
    ASSERT_EQ(WzifmnSpy::calls.size(), 1U);
    const FormatRequest& request = WzifmnSpy::calls[0].request;
    // The width stays 15 although only 5 bytes are handed over; the text's extent travels in
    // sourceLength.
    EXPECT_EQ(request.width, 15);
    // Pointer equality, not equal contents: the informat reads the caller's text in place and, as
    // the destination check shows, writes straight into the caller's double.
    EXPECT_EQ(request.source, text);
    EXPECT_EQ(request.sourceLength, 5);
    EXPECT_EQ(request.destination, &result);
    EXPECT_EQ(request.destinationLength, 8);
    EXPECT_EQ(request.taskHandle, host.taskHandle());
    EXPECT_TRUE(unusedFieldsAreZero(request));
}

// ---- booleanToDouble -------------------------------------------------------

class BooleanToDoubleTest : public ModuleTest, public ::testing::WithParamInterface<ReadCase> {};

// This reader fails differently from the others: an unknown word returns 1 and also overwrites the
// result with missing, where the number readers leave the result alone.
TEST_P(BooleanToDoubleTest, KnowsOnlyTheTwoWords) {
    const ReadCase& given = GetParam();
    double result = untouched;
    EXPECT_EQ(booleanToDouble(&result, given.text), given.result);
    expectStored(result, given.stored);
}

// The match is exact in case, blanks and length. Empty and null are failures here as well, with
// status 1, while the number and date readers turn them into missing with status 0.
INSTANTIATE_TEST_SUITE_P(Texts, BooleanToDoubleTest,
                         ::testing::Values(ReadCase{"True", "true", -1, 0, valueOf(1.0)},
                                           ReadCase{"False", "false", -1, 0, valueOf(0.0)},
                                           ReadCase{"UpperCase", "TRUE", -1, 1, missing},
                                           ReadCase{"Capitalised", "False", -1, 1, missing},
                                           ReadCase{"TrailingBlank", "true ", -1, 1, missing},
                                           ReadCase{"LeadingBlank", " false", -1, 1, missing},
                                           ReadCase{"Prefix", "fals", -1, 1, missing},
                                           ReadCase{"Longer", "falsey", -1, 1, missing},
                                           ReadCase{"Digit", "1", -1, 1, missing},
                                           ReadCase{"Empty", "", -1, 1, missing},
                                           ReadCase{"Null", nullptr, -1, 1, missing}),
                         caseName);

// ---- stringToDate ----------------------------------------------------------

class StringToDateTest : public ModuleTest, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(StringToDateTest, ReadsThroughTheInformat) {
    const ReadCase& given = GetParam();
    // Fetched inside the test and not in the table, because the rows are built before any fixture
    // has set up a host.
    void* informat = getInboundCode();
    ASSERT_NE(informat, nullptr);
    double result = untouched;
    EXPECT_EQ(stringToDate(&result, given.text, informat), given.result);
    expectStored(result, given.stored);
}

// Values are seconds from 1970-01-01, with an offset taken off: 02:00 at +02:00 is 0. Midnight
// opening year 1 at +01:00 thus falls an hour before the earliest datetime and is refused, though
// its written date looks valid. Failures come back as plain 1, not as the host's own status.
INSTANTIATE_TEST_SUITE_P(
    Texts, StringToDateTest,
    ::testing::Values(ReadCase{"Epoch", "1970-01-01T00:00:00", -1, 0, valueOf(0)},
                      ReadCase{"PlainDate", "1970-01-02", -1, 0, valueOf(86400)},
                      ReadCase{"BlankSeparatorAndFraction", "1970-01-01 00:01:00.5", -1, 0, valueOf(60.5)},
                      ReadCase{"Offset", "1970-01-01T02:00:00+02:00", -1, 0, valueOf(0)},
                      ReadCase{"First", "0001-01-01T00:00:00", -1, 0, valueOf(zxhost::earliestDateTime)},
                      ReadCase{"Last", "9999-12-31T23:59:59", -1, 0, valueOf(253402300799.0)},
                      ReadCase{"EmptyIsMissing", "", -1, 0, missing},
                      ReadCase{"NullIsMissing", nullptr, -1, 0, missing},
                      // The host refuses these; the routine gives 1 and stores nothing.
                      ReadCase{"ImpossibleDay", "2023-02-30T00:00:00", -1, 1, unchanged},
                      ReadCase{"ImpossibleMonth", "2023-13-01", -1, 1, unchanged},
                      ReadCase{"YearZero", "0000-06-01", -1, 1, unchanged},
                      ReadCase{"BeforeYearOne", "0001-01-01T00:00:00+01:00", -1, 1, unchanged},
                      ReadCase{"YearTenThousand", "10000-01-01", -1, 1, unchanged},
                      ReadCase{"NotADate", "yesterday", -1, 1, unchanged}),
    caseName);

TEST_F(TextToValueTest, StringToDateWithoutAnInformatStoresNothing) {
    struct Case {
        const char* name;
        void* handle;
    };
    // The second handle is a real one but belongs to a format, so a check for null alone would not
    // be enough to pass.
    const Case cases[] = {{"null", nullptr}, {"format", getOutboundCode()}};
    for (const Case& given : cases) {
        SCOPED_TRACE(given.name);
        double result = untouched;
        EXPECT_EQ(stringToDate(&result, "2020-01-01", given.handle), 1);
        EXPECT_EQ(bitsOf(result), bitsOf(untouched));
    }
}

TEST_F(TextToValueTest, StringToDateHandsTheTextAndItsLength) {
    void* informat = getInboundCode();
    // Attached after the handle is fetched, so the list is expected to hold just the one read made
    // below.
    XfxbinSpy::attach(host);
    const char* text = "2020-01-01";
    double result = untouched;
    ASSERT_EQ(stringToDate(&result, text, informat), 0);
    ASSERT_EQ(XfxbinSpy::calls.size(), 1U);
    const FormatCall& call = XfxbinSpy::calls[0];
    EXPECT_EQ(call.handle, informat);
    // For dates the width follows the text, here the 10 characters of "2020-01-01", whereas the
    // numeric reader keeps a fixed width.
    EXPECT_EQ(call.request.width, 10);
    EXPECT_EQ(call.request.source, text);
    EXPECT_EQ(call.request.sourceLength, 10);
    // The host writes into the caller's double directly, with no intermediate copy that could be
    // dropped on failure.
    EXPECT_EQ(call.request.destination, &result);
    EXPECT_EQ(call.request.destinationLength, 8);
    EXPECT_EQ(call.request.taskHandle, host.taskHandle());
    EXPECT_TRUE(unusedFieldsAreZero(call.request));
}

// An informat that answers every text with a chosen status, leaving a mark.
struct ScriptedInformat {
    // Static because the host calls a plain function pointer that carries no object. The values
    // outlive a single call, so each use must set the status and reset the count first.
    static inline int32_t status = 0;
    static inline int32_t calls = 0;
    static int32_t read(FormatRequest* request, void*) {
        ++calls;
        double mark = 42.0;
        // Writes the mark whatever the status, so a failing call also leaves a trace that the test
        // can look for.
        std::memcpy(request->destination, &mark, sizeof mark);
        return status;
    }
};

TEST_F(TextToValueTest, StringToDateTakesOnlyZeroAndTheNoteAsSuccess) {
    // Obtained before the slot is replaced; the replacement affects only the later reads made
    // through this handle.
    void* informat = getInboundCode();
    // From here on, reads in this test reach ScriptedInformat instead of the host's own informat.
    host.install(serviceVector, xfxbinSlot, reinterpret_cast<HostOperation>(&ScriptedInformat::read));
    struct Case {
        int32_t status;
        int32_t result;
    };
    // The neighbours matter: the note's number passes but the next one does not, and both 1 and -1
    // fail. Success is thus two exact values, not a range or a sign test.
    const Case cases[] = {{0, 0}, {hostStatusFormatNote, 0}, {1, 1}, {hostStatusFormatNote + 1, 1},
                          {zxhost::hostStatusBadText, 1}, {-1, 1}};
    for (const Case& given : cases) {
        for (const char* text : {"2020-01-01", ""}) {  // the empty text goes to the informat too
            SCOPED_TRACE(::testing::Message() << "status " << given.status << " text '" << text << "'");
            ScriptedInformat::status = given.status;
            ScriptedInformat::calls = 0;
            double result = untouched;
            EXPECT_EQ(stringToDate(&result, text, informat), given.result);
            EXPECT_EQ(ScriptedInformat::calls, 1);
            // Holds for the failing statuses too. stringToDate neither restores the old value nor
            // stores missing, so a result left unchanged after a bad date is the informat's doing.
            EXPECT_EQ(result, 42.0) << "left as the informat left it";
        }
    }
    // Without a handle the informat is never asked, even one that would answer.
    ScriptedInformat::status = 0;
    // With status 0 scripted, a call that reached the informat would return 0 and leave 42. The
    // result 1, the zero count and the untouched value together show that the null handle is
    // turned away beforehand.
    ScriptedInformat::calls = 0;
    double result = untouched;
    EXPECT_EQ(stringToDate(&result, "2020-01-01", nullptr), 1);
    EXPECT_EQ(ScriptedInformat::calls, 0);
    EXPECT_EQ(bitsOf(result), bitsOf(untouched));
}

// ---- datetime handles ------------------------------------------------------

void* hostHandle(const char* name, int32_t kind) {
    // The look-up's status is not examined. The handle starts as null, so a look-up that writes
    // nothing returns null to the caller. The length passed is fixed at 8, which both names used
    // below fill exactly.
    void* handle = nullptr;
    zxsrv::host::xfrname(zxsrv::host::taskHandle(), name, 8, kind, 0, &handle);
    return handle;
}

TEST_F(TextToValueTest, DatetimeHandlesAreTheHostsFormatAndInformat) {
    void* inbound = getInboundCode();
    void* outbound = getOutboundCode();
    ASSERT_NE(inbound, nullptr);
    ASSERT_NE(outbound, nullptr);
    // Compares handles by identity, so it relies on the host answering the same name and kind with
    // the same handle each time.
    EXPECT_EQ(inbound, hostHandle("ANYDTDTM", 'I'));
    EXPECT_EQ(outbound, hostHandle("IS8601DT", 'F'));

    // 19 characters plus one byte that stays zero, so the comparison as a C string ends properly
    // even when all 19 are written.
    char text[20] = {};
    // 951782400 is midnight on 29 February 2000, so the pair of handles is also tried on a leap
    // day, in both directions.
    ASSERT_EQ(dateTimeToString(text, 19, outbound, 951782400.0), 0);
    EXPECT_STREQ(text, "2000-02-29T00:00:00");
    double read = 0;
    ASSERT_EQ(stringToDate(&read, text, inbound), 0);
    EXPECT_EQ(read, 951782400.0);
}

// A host without the named format: the look-up fails and produces no handle.
int32_t noSuchFormat(void*, const char*, int32_t, int32_t, int64_t, void**) { return zxhost::hostStatusUnknownFormat; }

TEST_F(TextToValueTest, DatetimeHandlesAreNullWhenTheHostHasNone) {
    host.install(serviceVector, xfrnameSlot, reinterpret_cast<HostOperation>(&noSuchFormat));
    EXPECT_EQ(getInboundCode(), nullptr);
    EXPECT_EQ(getOutboundCode(), nullptr);
}

// ---- round trips -----------------------------------------------------------

// Finite doubles of every kind: random bit patterns, random magnitudes, and
// the values at the edges.
std::vector<double> sampleDoubles() {
    // Both zeros are listed because the comparison is by bits. The literal 9007199254740993.0 is 2
    // to the 53rd plus 1, which no double holds; it is stored as 9007199254740992.
    std::vector<double> values = {0.0,
                                  -0.0,
                                  1.0,
                                  -1.0,
                                  0.1,
                                  1.0 / 3.0,
                                  std::numeric_limits<double>::denorm_min(),
                                  -std::numeric_limits<double>::denorm_min(),
                                  std::nextafter(std::numeric_limits<double>::min(), 0.0),  // largest subnormal
                                  std::numeric_limits<double>::min(),
                                  std::numeric_limits<double>::max(),
                                  -std::numeric_limits<double>::max(),
                                  std::numeric_limits<double>::epsilon(),
                                  9007199254740993.0,
                                  1e21,
                                  1e-7,
                                  123456789012345680000.0};
    // The fixed seed makes the generator repeat its sequence, so a failing value turns up again on
    // the next run.
    std::mt19937_64 random(20240229);
    while (values.size() < 3000) {
        double value = std::bit_cast<double>(random());
        // Random patterns include infinities and NaNs, which have no text that would read back, so
        // they are dropped and drawn again.
        if (std::isfinite(value)) values.push_back(value);
    }
    // Random bit patterns spread evenly over the exponents and so are mostly huge or tiny. This
    // second batch, up to 5000 values, adds magnitudes below 1e30 of the kind found in ordinary
    // data.
    std::uniform_real_distribution<double> exponent(-30.0, 30.0);
    std::uniform_real_distribution<double> mantissa(-1.0, 1.0);
    while (values.size() < 5000) values.push_back(mantissa(random) * std::pow(10.0, exponent(random)));
    return values;
}

TEST_F(TextToValueTest, DoubleTextReadsBackBitForBit) {
    int failures = 0;
    for (double value : sampleDoubles()) {
        char text[33];
        // The buffer starts without a zero byte, so the reader can find the end of the text only
        // if doubleToString wrote a terminator. The extra byte beyond the width of 32 leaves room
        // for one.
        std::memset(text, '#', sizeof text);
        double read = untouched;
        int32_t written = doubleToString(text, 32, value);
        // If writing failed there is no text worth reading, so -1 marks the read as not attempted
        // in the message below.
        int32_t readStatus = written == 0 ? stringToDouble(&read, text) : -1;
        if (written != 0 || readStatus != 0 || bitsOf(read) != bitsOf(value)) {
            ADD_FAILURE() << "0x" << std::hex << bitsOf(value) << std::dec << " wrote " << written << " '"
                          << std::string(text, 32) << "' read " << readStatus << " as " << read;
            // Stops after ten failures, since one broken rule could otherwise report thousands of
            // values.
            if (++failures == 10) break;
        }
    }
}

// Datetimes within years 1 to 9999: whole seconds, and seconds with fractions.
std::vector<double> sampleDateTimes(bool withFractions) {
    // The limit itself is outside the range, so the last whole second is one less than it.
    std::vector<double> values = {zxhost::earliestDateTime, 0.0, -1.0, 86399.0, zxhost::dateTimeLimit - 1.0};
    if (withFractions) {
        // Stepping toward zero moves inward at both ends: the earliest datetime is negative, so
        // its neighbour lies just after it, and the limit's neighbour lies just below it.
        values.insert(values.end(), {-0.25, 0.5, 1e-3, -1e-3, 1e-7, -1e-7, zxhost::earliestDateTime + 0.5,
                                     std::nextafter(zxhost::earliestDateTime, 0.0),
                                     std::nextafter(zxhost::dateTimeLimit, 0.0)});
    }
    std::mt19937_64 random(withFractions ? 1999 : 2001);
    // This distribution includes both of its bounds, hence the 1 taken off the upper one.
    std::uniform_int_distribution<int64_t> seconds(static_cast<int64_t>(zxhost::earliestDateTime),
                                                   static_cast<int64_t>(zxhost::dateTimeLimit) - 1);
    std::uniform_real_distribution<double> fraction(0.0, 1.0);
    while (values.size() < 3000) {
        double value = static_cast<double>(seconds(random));
        if (withFractions) value += fraction(random);
        // Near the limit doubles are coarse enough that the last second plus a fraction close to 1
        // can round up to the limit itself. Such a value is out of range and is drawn again.
        if (value < zxhost::dateTimeLimit) values.push_back(value);
    }
    return values;
}

// Shared by the two tests below. The width must be large enough for every digit the sample needs,
// or the text would lose part of the value and the comparison would fail.
void expectDateTimesReadBack(bool withFractions, int32_t width) {
    void* outbound = getOutboundCode();
    void* inbound = getInboundCode();
    int failures = 0;
    for (double value : sampleDateTimes(withFractions)) {
        // One zero byte more than the width, so c_str() ends correctly even when the writer fills
        // the whole width.
        std::string text(static_cast<std::size_t>(width) + 1, '\0');
        double read = untouched;
        int32_t written = dateTimeToString(text.data(), width, outbound, value);
        int32_t readStatus = written == 0 ? stringToDate(&read, text.c_str(), inbound) : -1;
        // The values must be equal with no tolerance. A NaN would be reported as well, because it
        // differs from every value.
        if (written != 0 || readStatus != 0 || read != value) {
            // Hexadecimal shows the exact double. The default decimal form has six digits, too few
            // to tell apart two datetimes that differ by a fraction of a second.
            ADD_FAILURE() << std::hexfloat << value << std::defaultfloat << " (" << value << ") wrote " << written
                          << " '" << text.c_str() << "' read " << readStatus << " as " << std::hexfloat << read;
            if (++failures == 10) break;
        }
    }
}

// 19 is the length of a text such as 2000-02-29T00:00:00, with no room for a fraction.
TEST_F(TextToValueTest, WholeSecondDateTimesReadBack) { expectDateTimesReadBack(false, 19); }

// The wider field leaves room for the fraction digits that values such as 1e-7 need to come back
// exactly.
TEST_F(TextToValueTest, FractionalDateTimesReadBack) { expectDateTimesReadBack(true, 64); }

}  // namespace
}  // namespace zxtest
