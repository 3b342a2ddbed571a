// The stand-in host's formats, called through the GCB slots where the
// module finds them: xfrname resolves IS8601DT, DATETIME and ANYDTDTM,
// xfxbpn writes datetimes and xfxbin reads them.
#include <gtest/gtest.h>

#include <cmath>
#include <ctime>
#include <limits>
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
using zxhost::hostStatusUnknownFormat;

// Times are seconds from 1970-01-01T00:00:00. The accepted range is half open: earliest is the
// first valid moment, and limit is the first one refused.
constexpr double earliest = -62135596800.0;  // 0001-01-01T00:00:00
constexpr double limit = 253402300800.0;     // 10000-01-01T00:00:00
// 10957 days to the start of 2000, then 31 + 28, make 11016 days of 86400 seconds.
constexpr double leapDay2000 = 951782400.0;  // 2000-02-29T00:00:00

// Finds the three routines in the host's slots and wraps each in a helper that fills in the
// request. The tests then state only a value or text, a width and a handle.
class FormatRoutinesTest : public ::testing::Test {
protected:
    struct Resolved {
        void* handle;
        int32_t status;
    };
    struct Rendered {
        std::string text;
        int32_t status;
    };

    Resolved resolve(const std::string& name, int32_t kind) {
        void* handle = &sentinel;  // must be replaced, by a handle or by null
        // The name goes by its length and not by a terminator, so blanks at its end reach the
        // routine as part of the name.
        int32_t status = xfrname(host.taskHandle(), name.data(), static_cast<int32_t>(name.size()), kind, 0, &handle);
        return {handle, status};
    }

    // xfxbpn as dateTimeToString calls it.
    Rendered render(double value, int32_t width, void* handle) {
        // A zero or negative width gets an empty buffer, while the request below keeps the width
        // as given, so the routine itself has to refuse it.
        std::size_t offered = width > 0 ? static_cast<std::size_t>(width) : 0;
        GuardedBuffer buffer(offered);
        FormatRequest request = clearedRequest(host);
        request.width = width;
        request.source = &value;
        request.sourceLength = 8;
        request.destination = buffer.data();
        request.destinationLength = width;
        int32_t status = xfxbpn(&request, handle);
        EXPECT_TRUE(buffer.guardsIntact()) << "xfxbpn wrote outside width " << width;
        return {buffer.text(), status};
    }
    Rendered render(double value, int32_t width) { return render(value, width, iso8601); }

    // xfxbin as stringToDate calls it.
    int32_t read(const std::string& text, double& value, void* handle) {
        // The caller's variable is the destination itself, so a test can see whether a failed read
        // has changed it.
        FormatRequest request = clearedRequest(host);
        request.width = static_cast<int32_t>(text.size());
        request.source = text.data();
        request.sourceLength = static_cast<int32_t>(text.size());
        request.destination = &value;
        request.destinationLength = 8;
        return xfxbin(&request, handle);
    }
    int32_t read(const std::string& text, double& value) { return read(text, value, anyDateTime); }

    // The order of these members matters: the two handles at the end are set by calling resolve,
    // which uses the host, the sentinel and xfrname, so those must be initialised first.
    zxhost::Host host;
    int sentinel = 0;
    XfrnameFunction xfrname = routineAt<XfrnameFunction>(host, serviceVector, xfrnameSlot);
    // Writing and reading share one function type and differ only in the slot, so swapped slots
    // would still compile.
    FormatByHandleFunction xfxbpn = routineAt<FormatByHandleFunction>(host, serviceVector, xfxbpnSlot);
    FormatByHandleFunction xfxbin = routineAt<FormatByHandleFunction>(host, serviceVector, xfxbinSlot);
    void* iso8601 = resolve("IS8601DT", 'F').handle;
    void* anyDateTime = resolve("ANYDTDTM", 'I').handle;
};

// ---- xfrname -------------------------------------------------------------

TEST_F(FormatRoutinesTest, NamesResolveByKindWithoutRegardToCase) {
    struct Case {
        std::string name;
        int32_t kind;
        bool found;
    };
    // Case and trailing blanks do not matter, but a leading blank, a missing letter or an extra
    // one does. The kind is part of the lookup: 'F' finds formats and 'I' informats, so a known
    // name under the other kind is unknown.
    const std::vector<Case> cases = {
        {"IS8601DT", 'F', true},   {"is8601dt", 'F', true},   {"DATETIME", 'F', true},   {"DateTime", 'F', true},
        {"DATETIME  ", 'F', true}, {"ANYDTDTM", 'I', true},   {"anydtdtm", 'I', true},   {"ANYDTDTM", 'F', false},
        {"IS8601DT", 'I', false},  {"DATETIME", 'I', false},  {"IS8601DT", 0, false},    {"BEST", 'F', false},
        {"IS8601D", 'F', false},   {"IS8601DTX", 'F', false}, {" IS8601DT", 'F', false}, {"", 'F', false},
    };
    for (const Case& entry : cases) {
        Resolved resolved = resolve(entry.name, entry.kind);
        if (entry.found) {
            EXPECT_EQ(resolved.status, 0) << entry.name;
            EXPECT_NE(resolved.handle, nullptr) << entry.name;
            // If the sentinel is still there, the routine reported success without storing a
            // handle.
            EXPECT_NE(resolved.handle, &sentinel) << entry.name;
        } else {
            EXPECT_EQ(resolved.status, hostStatusUnknownFormat) << entry.name << " kind " << entry.kind;
            EXPECT_EQ(resolved.handle, nullptr) << entry.name << " kind " << entry.kind;
        }
    }
    // Another spelling must give the very same handle, not just a working one.
    EXPECT_EQ(resolve("is8601dt", 'F').handle, iso8601);
    // Without a place to store the handle the request is bad, even though the name is known.
    EXPECT_EQ(xfrname(host.taskHandle(), "IS8601DT", 8, 'F', 0, nullptr), hostStatusBadRequest);
}

// ---- xfxbpn --------------------------------------------------------------

TEST_F(FormatRoutinesTest, FormatWritesIsoDateTimesLeftAligned) {
    struct Case {
        double value;
        int32_t width;
        std::string text;  // without the trailing blanks
    };
    // The date and time take 19 characters, and a fraction uses what is left: width 21 leaves room
    // for the point and one digit, so .25 becomes .2. Times before 1970 count down to the earlier
    // second: -0.25 is 23:59:59 of the day before, plus .75.
    const std::vector<Case> cases = {
        {0, 19, "1970-01-01T00:00:00"},
        {leapDay2000, 19, "2000-02-29T00:00:00"},
        {leapDay2000 + 86399, 25, "2000-02-29T23:59:59"},
        {leapDay2000 + 0.5, 25, "2000-02-29T00:00:00.5"},
        {86399.25, 22, "1970-01-01T23:59:59.25"},
        {86399.25, 21, "1970-01-01T23:59:59.2"},  // digits that do not fit are cut
        {86399.999, 19, "1970-01-01T23:59:59"},   // never rounded up into the next second
        {86399.999, 20, "1970-01-01T23:59:59"},   // no room for a digit after the point
        {1000000000.000001, 32, "2001-09-09T01:46:40.000001"},
        {-0.25, 24, "1969-12-31T23:59:59.75"},
        {-86400 * 365.0, 19, "1969-01-01T00:00:00"},
        {earliest, 19, "0001-01-01T00:00:00"},
        {limit - 1, 19, "9999-12-31T23:59:59"},
        {limit - 1.0 / 32, 30, "9999-12-31T23:59:59.96875"},
    };
    for (const Case& entry : cases) {
        Rendered rendered = render(entry.value, entry.width);
        // Each text must be no longer than its width, or the unsigned subtraction would wrap. At
        // width 20 the single spare place is a blank, since a point is not written without a
        // digit.
        std::string expected = entry.text + std::string(static_cast<std::size_t>(entry.width) - entry.text.size(), ' ');
        EXPECT_EQ(rendered.status, 0) << entry.text;
        EXPECT_EQ(rendered.text, expected);
    }
    // DATETIME writes the same text.
    void* dateTime = resolve("DATETIME", 'F').handle;
    EXPECT_EQ(render(leapDay2000 + 0.5, 25, dateTime).text, render(leapDay2000 + 0.5, 25).text);
}

// Missing is a valid value and writes blanks with status 0, and so does an ordinary NaN. Values
// that cannot be written give an error status and asterisks.
TEST_F(FormatRoutinesTest, FormatWritesMissingAsBlanksAndFailsOutsideTheRange) {
    EXPECT_EQ(render(missingValue(), 19).text, std::string(19, ' '));
    EXPECT_EQ(render(missingValue(), 19).status, 0);
    EXPECT_EQ(render(std::numeric_limits<double>::quiet_NaN(), 30).text, std::string(30, ' '));

    struct Case {
        double value;
        int32_t width;
        int32_t status;
    };
    // A width from 1 to 18 is too small for the date and time, and gets a status of its own. Half
    // a second before the earliest moment is refused as well, not cut to the earliest moment, and
    // the infinities count as out of range.
    const std::vector<Case> cases = {
        {0, 18, hostStatusTooWide},
        {0, 1, hostStatusTooWide},
        {earliest - 1, 19, hostStatusOutOfRange},
        {earliest - 0.5, 25, hostStatusOutOfRange},
        {limit, 19, hostStatusOutOfRange},
        {1e300, 19, hostStatusOutOfRange},
        {std::numeric_limits<double>::infinity(), 19, hostStatusOutOfRange},
        {-std::numeric_limits<double>::infinity(), 19, hostStatusOutOfRange},
    };
    for (const Case& entry : cases) {
        Rendered rendered = render(entry.value, entry.width);
        EXPECT_EQ(rendered.status, entry.status) << entry.value << " width " << entry.width;
        // A failure for width or range still fills the whole field, so width 1 gives a single
        // asterisk.
        EXPECT_EQ(rendered.text, std::string(static_cast<std::size_t>(entry.width), '*'));
    }
}

// Width 256 is the largest accepted. Zero and negative widths are bad requests, unlike the small
// positive widths, which are too narrow for the text.
TEST_F(FormatRoutinesTest, FormatRefusesBadRequests) {
    EXPECT_EQ(render(0, 0).status, hostStatusBadRequest);
    EXPECT_EQ(render(0, -3).status, hostStatusBadRequest);
    EXPECT_EQ(render(0, 257).status, hostStatusBadRequest);
    EXPECT_EQ(render(0, 256).status, 0);
    EXPECT_EQ(render(0, 19, nullptr).status, hostStatusBadRequest);
    EXPECT_EQ(render(0, 19, anyDateTime).status, hostStatusBadRequest);  // an informat's handle
    EXPECT_EQ(render(0, 19, &sentinel).status, hostStatusBadRequest);    // not a handle at all

    // A buffer declared smaller than the width is not written.
    double value = 0;
    // The width asks for 19 bytes, but the declared destination length is 10. The routine must
    // compare the two before it writes, and may not even leave asterisks.
    GuardedBuffer buffer(10);
    FormatRequest request = clearedRequest(host);
    request.width = 19;
    request.source = &value;
    request.destination = buffer.data();
    request.destinationLength = 10;
    EXPECT_EQ(xfxbpn(&request, iso8601), hostStatusBadRequest);
    EXPECT_TRUE(buffer.untouchedFrom(0));
}

// Whole seconds checked against the C library's own calendar.
TEST_F(FormatRoutinesTest, FormatAgreesWithTheCalendarOfTheCLibrary) {
    // A fixed seed, so the same library draws the same moments on each run and a failure can be
    // repeated.
    std::mt19937_64 random(1999);
    // Both ends of this distribution can be drawn, so 1 is taken off to keep limit itself out.
    std::uniform_int_distribution<int64_t> seconds(static_cast<int64_t>(earliest), static_cast<int64_t>(limit) - 1);
    for (int index = 0; index < 3000; ++index) {
        int64_t moment = seconds(random);
        std::time_t time = static_cast<std::time_t>(moment);
        std::tm parts{};
        // Splits the time in UTC, not in the local zone, so the result does not depend on the
        // machine's time zone.
        ASSERT_NE(gmtime_r(&time, &parts), nullptr);
        char expected[80];
        // The C library counts years from 1900 and months from 0, which is why both are adjusted.
        // The zero padding makes year 1 into 0001, as the format writes it.
        std::snprintf(expected, sizeof expected, "%04d-%02d-%02dT%02d:%02d:%02d", parts.tm_year + 1900,
                      parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec);
        ASSERT_EQ(render(static_cast<double>(moment), 19).text, expected) << moment;
    }
}

// ---- xfxbin --------------------------------------------------------------

TEST_F(FormatRoutinesTest, InformatReadsIsoDateTimesAndDates) {
    struct Case {
        std::string text;
        double value;
    };
    // An offset is subtracted to reach UTC: 02:00 at +02:00 is 0, and 00:00 at -01:30 is 5400. A
    // date alone means midnight, seconds may be left out (12:30 adds 43200 + 1800 = 45000), and a
    // comma works like a point. Digits beyond the precision of a double are accepted.
    const std::vector<Case> cases = {
        {"1970-01-01T00:00:00", 0},
        {"1970-01-01 00:00:00", 0},
        {"1970-01-01t00:00:01", 1},
        {"2000-02-29", leapDay2000},
        {"  2000-02-29  ", leapDay2000},
        {"2000-02-29T12:30", leapDay2000 + 45000},
        {"1970-01-01T00:00:00.5", 0.5},
        {"1970-01-01T00:00:00,25", 0.25},
        {"1969-12-31T23:59:59.75", -0.25},
        {"2001-09-09T01:46:40.000001", 1000000000.000001},
        {"1970-01-01T00:00:00Z", 0},
        {"1970-01-01T02:00:00+02:00", 0},  // offsets are converted to UTC
        {"1970-01-01T00:00:00-01:30", 5400},
        {"1970-01-01T00:00:00+0100", -3600},
        {"1970-01-01T00:00:00+01", -3600},
        {"1970-01-01T10:00+01:00", 9 * 3600},
        {"0001-01-01T00:00:00", earliest},
        {"9999-12-31T23:59:59", limit - 1},
        {"2000-01-01T00:00:00.123456789012345678901234567890", 946684800.123456789},
    };
    for (const Case& entry : cases) {
        // Starts at 7, which no case expects, so a result of 0 shows that the routine did store
        // it.
        double value = 7;
        EXPECT_EQ(read(entry.text, value), 0) << entry.text;
        // The comparison is exact, so a fraction must give the same double as the literal in the
        // table and not merely one close to it.
        EXPECT_EQ(value, entry.value) << entry.text;
    }
    // Empty and blank texts are not errors: they read as missing with status 0. The bits are
    // compared because the result must be this missing value exactly, and a NaN would not even
    // equal itself.
    for (const std::string& blank : {std::string(), std::string("    ")}) {
        double value = 7;
        EXPECT_EQ(read(blank, value), 0);
        EXPECT_EQ(bitsOf(value), bitsOf(missingValue()));
    }
}

TEST_F(FormatRoutinesTest, InformatRejectsImpossibleAndForeignTexts) {
    struct Case {
        std::string text;
        int32_t status;
    };
    // Bad text covers wrong shapes and impossible dates: 1900 has no leap day, and hour 24 and
    // second 60 are refused. A well-formed moment outside the years 1 to 9999 is out of range
    // instead. Near the upper limit neighbouring doubles are 1/32768 of a second apart, so
    // .99999999 becomes limit itself.
    const std::vector<Case> cases = {
        {"2001-02-29", hostStatusBadText},
        {"2000-02-30", hostStatusBadText},
        {"1900-02-29", hostStatusBadText},
        {"2000-13-01", hostStatusBadText},
        {"2000-00-10", hostStatusBadText},
        {"2000-01-00", hostStatusBadText},
        {"2000-04-31", hostStatusBadText},
        {"2001-02-29T10:00:00", hostStatusBadText},  // the full form too
        {"2000-00-10 10:00:00", hostStatusBadText},
        {"2000-01-0aT10:00:00", hostStatusBadText},
        {"2000-01-01T25:00:00", hostStatusBadText},
        {"2000-01-01T24:00:00", hostStatusBadText},
        {"2000-01-01T10:60:00", hostStatusBadText},
        {"2000-01-01T10:00:60", hostStatusBadText},
        {"2000-01-01T10", hostStatusBadText},
        {"2000-01-01T", hostStatusBadText},
        {"2000-1-01", hostStatusBadText},
        {"20000101", hostStatusBadText},
        {"2000-01-01T10:00:00.", hostStatusBadText},
        {"2000-01-01T10:00:00+25:00", hostStatusBadText},
        {"2000-01-01T10:00:00+02:", hostStatusBadText},
        {"2000-01-01T10:00:00 Z", hostStatusBadText},
        {"2000-01-01  10:00:00", hostStatusBadText},
        {"2000-01-01X10:00:00", hostStatusBadText},
        {"2000-01-01T10:00:00garbage", hostStatusBadText},
        {"yesterday", hostStatusBadText},
        {"12", hostStatusBadText},
        {"0000-12-31", hostStatusOutOfRange},
        {"0000-12-31T23:59:59", hostStatusOutOfRange},
        {"0001-01-01T00:00:00+00:01", hostStatusOutOfRange},     // before the range once in UTC
        {"9999-12-31T23:59:59.99999999", hostStatusOutOfRange},  // rounds to the first moment past it
    };
    for (const Case& entry : cases) {
        double value = 7;
        EXPECT_EQ(read(entry.text, value), entry.status) << entry.text;
        // A refused text must leave the destination as it was, so the caller's earlier value
        // survives.
        EXPECT_EQ(value, 7) << entry.text;
    }
    double value = 7;
    // The text is valid in both calls, so only the handle can be the reason for the refusal.
    EXPECT_EQ(read("2000-02-29", value, nullptr), hostStatusBadRequest);
    EXPECT_EQ(read("2000-02-29", value, iso8601), hostStatusBadRequest);  // a format's handle
    EXPECT_EQ(value, 7);
}

// IS8601DT then ANYDTDTM gives back the same double, with or without a fraction.
TEST_F(FormatRoutinesTest, FormatThenInformatRoundTrips) {
    std::mt19937_64 random(8601);
    std::uniform_int_distribution<int64_t> seconds(static_cast<int64_t>(earliest), static_cast<int64_t>(limit) - 1);
    std::uniform_int_distribution<int> milliseconds(0, 999);
    std::uniform_real_distribution<double> anywhere(earliest, limit);
    // The cases take turns: whole seconds, seconds with milliseconds, and doubles from the whole
    // range. The last kind has fractions with no short decimal form, which is the hardest case for
    // the round trip.
    for (int index = 0; index < 4000; ++index) {
        double value = 0;
        switch (index % 3) {
            case 0:
                value = static_cast<double>(seconds(random));
                break;
            case 1:
                value = static_cast<double>(seconds(random)) + milliseconds(random) / 1000.0;
                break;
            default:
                value = anywhere(random);
                break;
        }
        // Rounding in the real distribution can give the upper end itself, which the format
        // refuses.
        if (value >= limit) continue;
        // Width 40 leaves 21 characters after the seconds, for a point and up to 20 digits. The
        // unused places are blanks, which the informat skips when the text is read back.
        Rendered rendered = render(value, 40);
        ASSERT_EQ(rendered.status, 0) << value;
        ASSERT_EQ(rendered.text.size(), 40u);
        double back = 0;
        ASSERT_EQ(read(rendered.text, back), 0) << rendered.text;
        // Comparing bits asks for the identical double, so a result one rounding step away fails.
        ASSERT_EQ(bitsOf(back), bitsOf(value)) << rendered.text;
    }
}

}  // namespace
}  // namespace zxtest
