// transferFieldToIS: the host value of one input column, as the read
// binding placed it, turned into the text sent to the service. Most cases
// bind a real table column and read a row, so the records and their blocks
// are the binding's own.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "columns/input_transfer.h"
#include "tests/columns/column_fixture.h"

namespace {

using zxhost::CellValue;
using zxhost::characterColumn;
using zxhost::numericColumn;
using zxhost::TableColumn;
using zxtest::ScriptedField;
using zxtest::PrintTo;

// Checks the text and the status that transferFieldToIS gives for one record, for numeric and
// character columns, in UTF-8 and Latin-1. Most tests script a field, add a column and a row, call
// bind() and readRow(), and then transfer the record, in that order, because the transfer reads
// the buffer that readRow() fills. Others repeat the transfer over several rows to look for
// leftovers, or refuse the trim its memory. The last group fills a record by hand, so that it can
// hold values which the function must refuse.
const double missing = std::bit_cast<double>(uint64_t{0xFFFFFE0000000000ULL});
// An integer is right-aligned in 32 bytes, so a two-digit number has 30 blanks before it.
const std::string blanks30(30, ' ');
// The top bit is set, so the value does not fit a positive int32_t and the cast makes it negative.
// It is the status expected with 32 asterisks when a number exceeds the integer range.
constexpr int32_t tooWide = static_cast<int32_t>(0x8000200D);

// Shared by the tests that go through a real binding; a derived fixture picks another host
// encoding through the constructor.
class TransferTest : public zxtest::InputTableTest {
protected:
    // googletest creates fixtures without arguments, so the encoding needs a default. It goes to
    // the base constructor because it is chosen when the fixture is built, before any test body
    // runs.
    explicit TransferTest(zxhost::HostEncoding encoding = zxhost::HostEncoding::utf8) : InputTableTest(encoding) {}

    // One field on one column holding the cell, bound and read.
    void bindOne(int32_t type, int32_t reported, const TableColumn& column, const CellValue& cell, bool trimText) {
        // The field takes the column's name, which is what makes the two pair.
        script.inputs = {ScriptedField{column.name, type, reported}};
        addColumns({column});
        table.appendRow({cell});
        ASSERT_NE(bind({.trimText = trimText}), nullptr);
        readRow();
    }
};

// One cell and the text it must turn into. The reported length goes through the capacity rule of
// the binding, so a length of 1 stands for a value text of 4 bytes.
struct TransferCase {
    const char* name;
    int32_t type;
    int32_t reported;
    TableColumn column;
    CellValue cell;
    bool trimText;
    int32_t status;
    std::string text;
};

class TransferCaseTest : public TransferTest, public ::testing::WithParamInterface<TransferCase> {};

// The text is checked for failing statuses too, since a number that is too wide still leaves its
// asterisks and a refused negative length leaves an empty text.
TEST_P(TransferCaseTest, ValueTextIsTheHostValueRenderedForTheField) {
    const TransferCase& row = GetParam();
    bindOne(row.type, row.reported, row.column, row.cell, row.trimText);

    EXPECT_EQ(zxsrv::transferFieldToIS(&columns[0]), row.status);
    EXPECT_EQ(std::string(columns[0].valueText), row.text);
}

// A plain 8-byte numeric column without a format, for the cases where the column itself does not
// matter.
const TableColumn number = numericColumn("v");
// With 10 bytes this column is wider than the 4-byte capacity of a field that reports length 1,
// which is what forces the cuts.
const TableColumn text10 = characterColumn("v", 10);

// A missing value gives an empty text with status 0, even for a negative length, where an ordinary
// number is refused with 1. Datetimes are the exception: a missing one still goes to the format,
// which fills the 32 bytes with blanks. The value 9.3e18 lies just above the largest 64-bit
// integer, about 9.22e18.
INSTANTIATE_TEST_SUITE_P(
    NumericColumns, TransferCaseTest,
    ::testing::Values(
        TransferCase{"IntegerIsRightAligned", fieldInteger, 8, number, 42.0, false, 0, blanks30 + "42"},
        TransferCase{"IntegerTruncatesTowardZero", fieldInteger, 8, number, -7.9, false, 0, blanks30 + "-7"},
        TransferCase{"IntegerFromThreeBytes", fieldInteger, 8, numericColumn("v", 3), 42.0, false, 0,
                     blanks30 + "42"},
        TransferCase{"IntegerBeyond64Bits", fieldInteger, 8, number, 9.3e18, false, tooWide, std::string(32, '*')},
        TransferCase{"IntegerFarBeyond64Bits", fieldInteger, 8, number, -1e300, false, tooWide,
                     std::string(32, '*')},
        TransferCase{"RealIsLeftJustified", fieldReal, 8, number, 42.5, false, 0, "42.5"},
        TransferCase{"RealFromFourBytes", fieldReal, 8, numericColumn("v", 4), 2.5, false, 0, "2.5"},
        TransferCase{"NumberAsText", fieldString, 10, number, 3.25, false, 0, "3.25"},
        TransferCase{"NumberAsOtherText", fieldOtherText, 1, number, -12.0, false, 0, "-12"},
        TransferCase{"BooleanZeroIsFalse", fieldBoolean, 8, number, 0.0, false, 0, "false"},
        TransferCase{"BooleanNegativeZeroIsFalse", fieldBoolean, 8, number, -0.0, false, 0, "false"},
        TransferCase{"BooleanMinusHalfIsTrue", fieldBoolean, 8, number, -0.5, false, 0, "true"},
        TransferCase{"BooleanOneIsTrue", fieldBoolean, 8, number, 1.0, false, 0, "true"},
        TransferCase{"MissingBoolean", fieldBoolean, 8, number, missing, false, 0, ""},
        TransferCase{"MissingInteger", fieldInteger, 8, number, missing, false, 0, ""},
        TransferCase{"MissingReal", fieldReal, 8, number, missing, false, 0, ""},
        TransferCase{"MissingAsText", fieldString, 10, number, missing, false, 0, ""},
        TransferCase{"MissingFromFourBytes", fieldReal, 8, numericColumn("v", 4), missing, false, 0, ""},
        TransferCase{"DateTime", fieldDateTime, 8, number, 86400.0, false, 0,
                     "1970-01-02T00:00:00" + std::string(13, ' ')},
        TransferCase{"DateTimeOnDatedColumn", fieldDateTime, 8, numericColumn("v", 8, "DATETIME"), 0.5, false, 0,
                     "1970-01-01T00:00:00.5" + std::string(11, ' ')},
        TransferCase{"MissingDateTimeGoesToTheFormat", fieldDateTime, 8, number, missing, false, 0,
                     std::string(32, ' ')},
        TransferCase{"TextOnDatedColumnIsThePlainNumber", fieldString, 10, numericColumn("v", 8, "DATETIME"),
                     86400.0, false, 0, "86400"},
        TransferCase{"NegativeTextLength", fieldString, -3, number, 3.5, false, 1, ""},
        TransferCase{"NegativeTextLengthMissing", fieldString, -3, number, missing, false, 0, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// A value longer than its capacity is cut, and the blanks inside the cut part stay even when
// trimming is on: "ab" with 8 blanks becomes "ab" with 2. Where the value fits, trimming removes
// trailing blanks only, so " 42   " keeps its first blank. A real field is trimmed whatever the
// flag says. A negative capacity gives an empty text with status 0, unlike the numeric case.
INSTANTIATE_TEST_SUITE_P(
    CharacterColumns, TransferCaseTest,
    ::testing::Values(
        TransferCase{"TextKeepsItsBlanks", fieldString, 10, text10, std::string("ab        "), false, 0,
                     "ab        "},
        TransferCase{"TextTrimmed", fieldString, 10, text10, std::string("ab        "), true, 0, "ab"},
        TransferCase{"TextCutAtCapacity", fieldString, 1, text10, std::string("ab        "), false, 0, "ab  "},
        TransferCase{"TextCutBeforeTheTrim", fieldString, 1, text10, std::string("ab        "), true, 0, "ab  "},
        TransferCase{"OtherTextCut", fieldOtherText, 1, text10, std::string("abcdefgh  "), true, 0, "abcd"},
        // A capacity of 4 bytes ends at the last whole UTF-8 character, never in one.
        TransferCase{"TextCutBeforeASplitTwoByteCharacter", fieldString, 1, characterColumn("v", 9),
                     std::string("a\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9"), false, 0, "a\xC3\xA9"},
        TransferCase{"TrimmedTextCutBeforeASplitCharacter", fieldString, 1, characterColumn("v", 9),
                     std::string("a\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9"), true, 0, "a\xC3\xA9"},
        TransferCase{"TextCutBeforeASplitThreeByteCharacter", fieldString, 1, characterColumn("v", 8),
                     std::string("ab\xE2\x82\xAC   "), false, 0, "ab"},
        TransferCase{"TextCutBeforeASplitFourByteCharacter", fieldOtherText, 1, characterColumn("v", 8),
                     std::string("a\xF0\x9F\x98\x80xyz"), false, 0, "a"},
        TransferCase{"TextCutAfterAWholeCharacter", fieldString, 1, text10, std::string("ab\xC3\xA9      "), false,
                     0, "ab\xC3\xA9"},
        TransferCase{"InnerBlanksStay", fieldString, 10, text10, std::string("a b       "), true, 0, "a b"},
        TransferCase{"AllBlanksTrimmed", fieldString, 10, text10, std::string(10, ' '), true, 0, ""},
        TransferCase{"MultibyteCharactersTrimmed", fieldString, 4, characterColumn("v", 6),
                     std::string("\xC3\xA9    "), true, 0, "\xC3\xA9"},
        TransferCase{"RealAlwaysTrimmed", fieldReal, 8, text10, std::string("12.5      "), false, 0, "12.5"},
        TransferCase{"IntegerAsItStands", fieldInteger, 8, characterColumn("v", 6), std::string(" 42   "), false,
                     0, " 42   "},
        TransferCase{"IntegerTrimmedOnRequest", fieldInteger, 8, characterColumn("v", 6), std::string(" 42   "),
                     true, 0, " 42"},
        TransferCase{"BooleanAsItStands", fieldBoolean, 8, characterColumn("v", 6), std::string("yes   "), false, 0,
                     "yes   "},
        TransferCase{"DateTimeAsItStands", fieldDateTime, 8, characterColumn("v", 12), std::string("2020-01-01  "),
                     false, 0, "2020-01-01  "},
        TransferCase{"NegativeTextLength", fieldString, -3, text10, std::string("abcdefghij"), false, 0, ""},
        TransferCase{"NegativeTextLengthTrimmed", fieldString, -3, text10, std::string("abc       "), true, 0, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// Three divided by four is 0 characters, so the field has no room at all. This counts as success
// with an empty text, not as a refusal.
TEST_F(TransferTest, ZeroCapacityOnServer80SendsNothing) {
    script.inputs = {ScriptedField{"v", fieldString, 3}};
    addColumns({text10});
    table.appendRow({std::string("abc       ")});
    ASSERT_NE(bind({.trimText = true, .serverMajor = 8, .serverMinor = 0}), nullptr);
    readRow();

    EXPECT_EQ(zxsrv::transferFieldToIS(&columns[0]), 0);
    EXPECT_STREQ(columns[0].valueText, "");
}

// A server 8.0 gives a text field a quarter of its reported length in
// characters: 4 bytes for a length of 5, which "aéééé" does not fit.
TEST_F(TransferTest, Server80CapacityCutsAtAWholeCharacter) {
    script.inputs = {ScriptedField{"v", fieldString, 5}};
    addColumns({characterColumn("v", 9)});
    table.appendRow({std::string("a\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9")});
    ASSERT_NE(bind({.trimText = false, .serverMajor = 8, .serverMinor = 0}), nullptr);
    readRow();

    // The letter takes 1 byte and each accented one 2, so the second accented letter would end at
    // byte 5. The text therefore stops after 3 of its 4 bytes.
    EXPECT_EQ(zxsrv::transferFieldToIS(&columns[0]), 0);
    EXPECT_STREQ(columns[0].valueText, "a\xC3\xA9");
}

// The second row is shorter than the first in both columns, so anything left over from the first
// would show behind or before the new text.
TEST_F(TransferTest, EveryRowIsRenderedFromItsOwnValue) {
    script.inputs = {ScriptedField{"v", fieldString, 10}, ScriptedField{"n", fieldInteger, 8}};
    addColumns({text10, numericColumn("n")});
    table.appendRow({std::string("longer one"), 123456.0});
    table.appendRow({std::string("ab        "), 7.0});
    ASSERT_NE(bind({.trimText = true}), nullptr);

    // readRow() overwrites the same buffers each time, so a row has to be transferred before the
    // next one is read.
    readRow();
    ASSERT_EQ(zxsrv::transferFieldToIS(&columns[0]), 0);
    ASSERT_EQ(zxsrv::transferFieldToIS(&columns[1]), 0);
    EXPECT_STREQ(columns[0].valueText, "longer one");
    readRow();
    ASSERT_EQ(zxsrv::transferFieldToIS(&columns[0]), 0);
    ASSERT_EQ(zxsrv::transferFieldToIS(&columns[1]), 0);
    EXPECT_STREQ(columns[0].valueText, "ab");
    // The digits of 123456 stood in the last six places; five of those must be blank again.
    EXPECT_EQ(std::string(columns[1].valueText), std::string(31, ' ') + "7");
}

// ---- What lies beyond the text ------------------------------------------

// A numeric value text is not cleared before every row: only where the
// rendering leaves bytes of the row before. Two fields read the same column
// row after row; the second's value text is cleared by hand before each
// transfer, as a fresh one would be. Every byte of both, up to the text's
// room, must agree, whatever value came before.
struct ReuseCase {
    // The values of one case are applied in their listed order, so each one is rendered over what
    // its predecessor left.
    const char* name;
    int32_t type;
    std::vector<double> values;
};

class ValueTextReuseTest : public TransferTest, public ::testing::WithParamInterface<ReuseCase> {};

// Only the status and bytes of two records are compared, with no expected text, so the test holds
// for any rendering as long as it does not depend on the previous row.
TEST_P(ValueTextReuseTest, EveryRowLeavesTheBytesAFreshTextWouldHave) {
    const ReuseCase& row = GetParam();
    script.inputs = {ScriptedField{"a", row.type, 8}, ScriptedField{"b", row.type, 8}};
    addColumns({numericColumn("a"), numericColumn("b")});
    for (double value : row.values) table.appendRow({value, value});
    ASSERT_NE(bind(), nullptr);
    // The capacity of 32 plus the byte that ends the text, so 33 bytes are compared.
    const auto room = static_cast<std::size_t>(columns[0].serviceLength) + 1;
    ASSERT_EQ(columns[1].serviceLength + 1, static_cast<int32_t>(room));

    for (double value : row.values) {
        readRow();
        // Only the second record is cleared, and this must happen before its transfer; clearing
        // the first as well would hide the leftovers the test looks for.
        std::memset(columns[1].valueText, 0, room);
        int32_t reused = zxsrv::transferFieldToIS(&columns[0]);
        int32_t fresh = zxsrv::transferFieldToIS(&columns[1]);
        EXPECT_EQ(reused, fresh) << value;
        // The explicit length makes the comparison go past the ending zero, where a plain text
        // comparison would stop.
        EXPECT_EQ(std::string(columns[0].valueText, room), std::string(columns[1].valueText, room)) << value;
    }
}

// Long results come before short ones on purpose. After "false", writing "true" without clearing
// would leave "truee", and a missing value has to empty whatever stood there. The reals also
// contain an ordinary NaN, whose bits need not be those of the missing value.
INSTANTIATE_TEST_SUITE_P(
    NumericFields, ValueTextReuseTest,
    ::testing::Values(
        ReuseCase{"Integers", fieldInteger, {-1234567890123.0, missing, 7.0, 1e300, -0.0, missing, 42.0}},
        ReuseCase{"Reals", fieldReal, {-1234567.0625, missing, 0.5, 1e300, -0.0, std::nan(""), 3.0}},
        ReuseCase{"Booleans", fieldBoolean, {0.0, 1.0, 0.0, missing, 1.0, 0.0}},
        ReuseCase{"DateTimes", fieldDateTime, {1.7e9 + 0.125, missing, 0.0, -1e300, 1.7e9, missing, 86400.5}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- The trim's allocation and its fallbacks ------------------------------

TEST_F(TransferTest, OnlyATrimmedCharacterValueTakesAPoolBlock) {
    // Three fields in one binding separate the conditions: a trimmed text, a text that is not
    // trimmed and a number.
    script.inputs = {ScriptedField{"t", fieldString, 10}, ScriptedField{"u", fieldString, 10},
                     ScriptedField{"n", fieldReal, 8}};
    addColumns({characterColumn("t", 10), characterColumn("u", 10), numericColumn("n")});
    table.appendRow({std::string("ab        "), std::string("cd        "), 1.5});
    ASSERT_NE(bind({.trimText = true}), nullptr);
    readRow();
    // bind() sets the trim bit for all three records alike, so it is taken off the second by hand.
    columns[1].flags &= ~uint32_t{flagTrimText};

    struct Expected {
        int index;
        int64_t allocations;
    };
    for (Expected expected : {Expected{0, 1}, Expected{1, 0}, Expected{2, 0}}) {
        SCOPED_TRACE(expected.index);
        // The pool's count keeps running and already includes the binding's own blocks, so only
        // the difference tells what the transfer took.
        int64_t before = host.pool().allocations();
        EXPECT_EQ(zxsrv::transferFieldToIS(&columns[expected.index]), 0);
        EXPECT_EQ(host.pool().allocations() - before, expected.allocations);
        // The four blocks are the record array and one block per field, which must outlive the
        // transfer.
        EXPECT_EQ(host.pool().blocksInUse(), 4) << "the wide buffer is given back";
    }
}

// The fault is armed after bindOne(), so it hits the trim's buffer and not the record array. The
// untrimmed text is already complete by itself, and the refusal is not reported as an error.
TEST_F(TransferTest, TrimIsSkippedWhenTheWideBufferIsRefused) {
    bindOne(fieldString, 10, text10, std::string("ab        "), true);
    host.pool().failAllocation(1);

    EXPECT_EQ(zxsrv::transferFieldToIS(&columns[0]), 0);
    EXPECT_STREQ(columns[0].valueText, "ab        ");
}

// The byte 0xFF cannot occur in UTF-8, so the value cannot be converted for trimming. It is passed
// on byte for byte with its blanks, and the status stays 0.
TEST_F(TransferTest, TrimIsSkippedWhenTheValueIsNotValidInTheHostEncoding) {
    bindOne(fieldString, 10, text10, std::string("ab\xFF       "), true);

    EXPECT_EQ(zxsrv::transferFieldToIS(&columns[0]), 0);
    EXPECT_STREQ(columns[0].valueText, "ab\xFF       ");
}

// Runs the same transfer with a host encoding in which one byte is one character.
class Latin1TransferTest : public TransferTest {
protected:
    Latin1TransferTest() : TransferTest(zxhost::HostEncoding::latin1) {}
};

// In UTF-8 the byte 0xE9 would open a three-byte character and the cut would have to look for its
// end. Here the first 4 of the 10 bytes are simply kept.
TEST_F(Latin1TransferTest, CutKeepsEveryByteThatFitsForEachIsACharacter) {
    bindOne(fieldString, 1, text10, std::string("a\xE9\xA9\xE9\xE9     "), false);

    EXPECT_EQ(zxsrv::transferFieldToIS(&columns[0]), 0);
    EXPECT_STREQ(columns[0].valueText, "a\xE9\xA9\xE9");
}

// These bytes are not valid UTF-8, so under that encoding the trim would be skipped; the shortened
// text shows that the value is read in the host's own encoding.
TEST_F(Latin1TransferTest, TrimWorksOnSingleByteCharacters) {
    bindOne(fieldString, 10, text10, std::string("\xE9t\xE9      "), true);

    EXPECT_EQ(zxsrv::transferFieldToIS(&columns[0]), 0);
    EXPECT_STREQ(columns[0].valueText, "\xE9t\xE9");
}

// ---- Refusals -------------------------------------------------------------

// A record built by hand: a character column of 8 bytes holding "abc" and
// blanks, sent to a string field of capacity 16.
class HandBuiltRecordTest : public zxtest::ColumnTest {
protected:
    // Builds a record that differs from a valid one in nothing, so that each refusal comes from
    // the single property its case changes.
    void SetUp() override {
        ColumnTest::SetUp();
        std::memcpy(hostValue, "abc     ", 8);
        // The last byte stays zero, so the buffer reads as a text of 20 letters and any byte the
        // transfer writes becomes visible.
        std::memset(valueText, 'x', sizeof valueText - 1);
        record.hostValue = hostValue;
        record.valueText = valueText;
        // The name is a plain char pointer, hence the cast; the literal must not be written
        // through it.
        record.name = const_cast<char*>("field");
        record.serviceType = fieldString;
        record.serviceLength = 16;
        record.hostKind = kindCharacter;
        record.hostLength = 8;
    }

    // Eight bytes of value and one more, as in the binding's own blocks.
    uint8_t hostValue[9] = {};
    // The capacity of 16 plus the four extra bytes of a value text, and one byte that ends the
    // marker text.
    char valueText[21] = {};
    // Starts out zeroed, so dateTimeCode is null; the case of a datetime without a format relies
    // on that.
    InputColumn record{};
};

// The change is a plain function pointer, which a lambda without captures converts to. It works on
// the finished record after SetUp().
struct RefusalCase {
    const char* name;
    void (*change)(InputColumn&);
};

class RefusalTest : public HandBuiltRecordTest, public ::testing::WithParamInterface<RefusalCase> {};

// A refusal has to come before the first write, which is why the text must still be all markers
// and not merely empty.
TEST_P(RefusalTest, RefusedRecordsGiveOneAndLeaveTheValueTextAlone) {
    GetParam().change(record);

    EXPECT_EQ(zxsrv::transferFieldToIS(&record), 1);
    EXPECT_EQ(std::string(valueText), std::string(20, 'x'));
}

INSTANTIATE_TEST_SUITE_P(
    Records, RefusalTest,
    ::testing::Values(
        RefusalCase{"NullHostValue", [](InputColumn& column) { column.hostValue = nullptr; }},
        RefusalCase{"TypeAboveFive", [](InputColumn& column) { column.serviceType = 6; }},
        RefusalCase{"NegativeType", [](InputColumn& column) { column.serviceType = -1; }},
        RefusalCase{"KindZero", [](InputColumn& column) { column.hostKind = 0; }},
        RefusalCase{"KindThree", [](InputColumn& column) { column.hostKind = 3; }},
        RefusalCase{"DateTimeWithoutFormat",
                    [](InputColumn& column) {
                        // A numeric column is needed here, because a character value in a datetime
                        // field is copied as it stands and needs no format.
                        column.serviceType = fieldDateTime;
                        column.serviceLength = 16;
                        column.hostKind = kindNumeric;
                    }},
        RefusalCase{"NumericTooShortToExpand",
                    [](InputColumn& column) {
                        column.serviceType = fieldReal;
                        column.hostKind = kindNumeric;
                        // Two bytes cannot be expanded to a double, while the cases above show
                        // that three can.
                        column.hostLength = 2;
                    }}),
    [](const auto& info) { return std::string(info.param.name); });

// The null check must come before any field is read.
TEST_F(HandBuiltRecordTest, NullRecordIsRefused) { EXPECT_EQ(zxsrv::transferFieldToIS(nullptr), 1); }

// Both lengths at 0 are what the binding gives an absent column, which otherwise yields an empty
// text with status 0. The unknown type has to win over that shortcut.
TEST_F(HandBuiltRecordTest, UnknownTypeIsRefusedEvenOnAnAbsentColumn) {
    record.hostLength = 0;
    record.serviceLength = 0;
    record.serviceType = 9;
    EXPECT_EQ(zxsrv::transferFieldToIS(&record), 1);
}

}  // namespace
