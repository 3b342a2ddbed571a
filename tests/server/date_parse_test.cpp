/*
 * Checks how free-form date texts become one strict form, YYYY-MM-DDTHH:MM:SS with a fraction only
 * where it is not zero. The table calls the parser directly, one text per case, with a null value
 * for texts it must turn down. The block test at the end runs the date_parse service on several
 * rows and shows how a text that was not read appears in its output.
 */
#include <gtest/gtest.h>

#include "server/services/builtin_services.h"
#include "tests/server/service_blocks.h"
#include "tests/support/named_cases.h"

namespace {

using zxtest::PrintTo;

struct DateCase {
    const char* name;
    const char* text;
    const char* value;  // null: not read
};

class DateParseTest : public ::testing::TestWithParam<DateCase> {};

// One body for both outcomes: a null value in the case demands that nothing was read, any other
// demands exactly that text.
TEST_P(DateParseTest, ReadsOneText) {
    auto parsed = zxserver::parseDateText(GetParam().text);
    if (GetParam().value == nullptr) {
        // The value is streamed only when the check fails, which is when there is one.
        EXPECT_FALSE(parsed.has_value()) << *parsed;
    } else {
        EXPECT_EQ(parsed, std::optional<std::string>(GetParam().value));
    }
}

// An offset is taken off to reach UTC: 14:30+01:00 is 13:30, and 23:30-0230 is 26:00, so 02:00 of
// the next day. With numbers alone the day comes first, so 05/03/2024 is 5 March; 03/25/2024 is
// read month first because there is no month 25, and 13/13/2024 fits neither way. Two-digit years
// go to either century: 24 is 2024, 85 is 1985. A date that does not exist is turned down, not
// moved to the next valid day, and so is a text with words left over.
INSTANTIATE_TEST_SUITE_P(
    Forms, DateParseTest,
    ::testing::Values(
        // Year first.
        DateCase{"IsoDate", "2024-03-05", "2024-03-05T00:00:00"},
        DateCase{"IsoDateTime", "2024-03-05T14:30:15", "2024-03-05T14:30:15"},
        DateCase{"IsoWithBlankAndMinutes", "2024-03-05 14:30", "2024-03-05T14:30:00"},
        DateCase{"IsoFractionTrimmed", "2024-03-05T14:30:15.250", "2024-03-05T14:30:15.25"},
        DateCase{"IsoZeroFractionDropped", "2024-03-05T14:30:15.000", "2024-03-05T14:30:15"},
        DateCase{"IsoZulu", "2024-03-05T14:30:00Z", "2024-03-05T14:30:00"},
        DateCase{"OffsetToUtc", "2024-03-05T14:30:00+01:00", "2024-03-05T13:30:00"},
        DateCase{"OffsetAcrossMidnight", "2024-03-05T23:30:00-0230", "2024-03-06T02:00:00"},
        DateCase{"OffsetAcrossYear", "2024-01-01T00:15:00+00:30", "2023-12-31T23:45:00"},
        DateCase{"SlashesYearFirst", "2024/3/5", "2024-03-05T00:00:00"},
        DateCase{"BasicIso", "20240305", "2024-03-05T00:00:00"},
        DateCase{"SurroundingBlanks", "   2024-03-05   ", "2024-03-05T00:00:00"},
        // Day first.
        DateCase{"SlashesDayFirst", "05/03/2024", "2024-03-05T00:00:00"},
        DateCase{"DotsDayFirst", "5.3.2024", "2024-03-05T00:00:00"},
        DateCase{"DashesDayFirst", "05-03-2024 14:30", "2024-03-05T14:30:00"},
        DateCase{"MonthFirstWhenDayFirstCannotBe", "03/25/2024", "2024-03-25T00:00:00"},
        DateCase{"TwoDigitYearRecent", "05/03/24", "2024-03-05T00:00:00"},
        DateCase{"TwoDigitYearLastCentury", "05/03/85", "1985-03-05T00:00:00"},
        // Month names.
        DateCase{"DayMonthYear", "5 March 2024", "2024-03-05T00:00:00"},
        DateCase{"OrdinalAndAbbreviation", "5th Mar. 2024", "2024-03-05T00:00:00"},
        DateCase{"DashedMonthName", "05-Mar-2024", "2024-03-05T00:00:00"},
        DateCase{"MonthDayYear", "March 5, 2024", "2024-03-05T00:00:00"},
        DateCase{"MonthDayYearNoComma", "mar 5th 2024", "2024-03-05T00:00:00"},
        DateCase{"Sept", "Sept 30, 2024", "2024-09-30T00:00:00"},
        DateCase{"Weekday", "Tuesday, 5 March 2024", "2024-03-05T00:00:00"},
        DateCase{"AtTime", "March 5, 2024 at 2:30 pm", "2024-03-05T14:30:00"},
        DateCase{"CommaTime", "5 March 2024, 14:30:15", "2024-03-05T14:30:15"},
        DateCase{"HourOnlyWithMeridiem", "5.3.2024 2 PM", "2024-03-05T14:00:00"},
        DateCase{"MidnightMeridiem", "5.3.2024 12:05 a.m.", "2024-03-05T00:05:00"},
        DateCase{"NoonMeridiem", "5.3.2024 12:05 pm", "2024-03-05T12:05:00"},
        DateCase{"LeapDay", "29 February 2024", "2024-02-29T00:00:00"},
        // Not read.
        DateCase{"NotLeapYear", "29 February 2023", nullptr},
        DateCase{"NoSuchDay", "31 April 2024", nullptr},
        DateCase{"MonthThirteen", "2024-13-01", nullptr},
        DateCase{"BothNumbersAboveTwelve", "13/13/2024", nullptr},
        DateCase{"HourTwentyFour", "2024-03-05 24:00", nullptr},
        DateCase{"MinuteSixty", "2024-03-05 14:60", nullptr},
        DateCase{"MeridiemOnTwentyFourHourClock", "2024-03-05 14:30 pm", nullptr},
        DateCase{"ThreeDigitYear", "05/03/202", nullptr},
        DateCase{"MixedSeparators", "05/03-2024", nullptr},
        DateCase{"UnknownMonth", "5 Smarch 2024", nullptr},
        DateCase{"TrailingWords", "2024-03-05 tomorrow", nullptr},
        DateCase{"TimeAlone", "14:30", nullptr},
        DateCase{"YearZero", "0000-01-01", nullptr},
        DateCase{"Words", "bogus", nullptr},
        DateCase{"Empty", "", nullptr}));

TEST(DateParseBlock, UnreadTextGivesNoValueAndFalse) {
    // Three rows in one block: a readable text, an unreadable one and no value at all. A bad row
    // neither stops the run nor shifts the rows behind it.
    auto rows = zxtest::runRows("date_parse", zxtest::makeBlock({{"TEXT", zxprotocol::typeString, 160}},
                                                                {{"March 5, 2024 14:30"}, {"no date"}, {std::nullopt}}));
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0], (zxtest::Row{"2024-03-05T14:30:00", "true"}));
    // No value and "false" go together; a missing input on the next row gives the same pair, so
    // the output does not tell the two apart.
    EXPECT_EQ(rows[1], (zxtest::Row{std::nullopt, "false"}));
    EXPECT_EQ(rows[2], (zxtest::Row{std::nullopt, "false"}));
}

}  // namespace
