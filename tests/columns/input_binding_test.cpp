// initInputColumns: service input fields paired by name with the columns of
// a stand-in host table, the records' storage blocks, and the read binding
// through which rows arrive in the records' buffers.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "columns/input_transfer.h"
#include "platform/messages.h"
#include "tests/columns/column_fixture.h"

namespace {

using zxhost::characterColumn;
using zxhost::numericColumn;
using zxhost::TableColumn;
using zxtest::ScriptedField;
using Texts = std::vector<std::string>;
using Numbers = std::vector<int32_t>;
using zxtest::PrintTo;

class InputBindingTest : public zxtest::InputTableTest {
protected:
    // The bytes of every record block, the array not counted.
    int64_t blockBytes() const {
        // The array holds one record per field plus two terminators, so two fields take four
        // records off the total. What remains is the sum of the blocks, which tests compare with a
        // layout worked out by hand.
        return bytesBound - static_cast<int64_t>((script.inputs.size() + 2) * sizeof(InputColumn));
    }

    // The table routines called, the name look-ups left out.
    Texts bindingRoutines() const {
        // The order of the calls is kept, so a test can compare the whole list and notice an
        // extra, lost or misplaced step without depending on how many look-ups the pairing took.
        Texts names;
        for (const std::string& name : recorder.routines("xv")) {
            if (name != "xvfind" && name != "xvname") names.push_back(name);
        }
        return names;
    }
};

bool isNumericType(int32_t type) { return type == 1 || type == 2 || type == 3 || type == 5; }

// ---- Value-text capacity --------------------------------------------------

struct CapacityCase {
    // Becomes the last part of the test's name, so it must be unique within the suite and hold
    // only characters googletest accepts there.
    const char* name;
    int32_t type;
    // The length the connector gives for the field, which is not yet a byte count: a text length
    // of 10 becomes 40 bytes, or 8 on server 8.0.
    int32_t reported;
    int32_t serverMajor;
    int32_t serverMinor;
    // The expected serviceLength in bytes, which is negative when a negative text length is passed
    // through.
    int32_t capacity;
    bool warned;  // message 140
};

// Takes the helpers from InputBindingTest and the row from WithParamInterface, the pairing that
// the other parameterized fixtures here use too.
class CapacityTest : public InputBindingTest, public ::testing::WithParamInterface<CapacityCase> {};

// Numeric types get 32 bytes whatever length is reported. Text gets four bytes per reported
// character, except on server 8.0, where the length is first divided by four: 10 gives 2
// characters and so 8 bytes. A text length of zero or less is kept as it is and logged.
TEST_P(CapacityTest, ValueTextCapacityFollowsTheTypeAndTheServerVersion) {
    const CapacityCase& row = GetParam();
    script.inputs = {ScriptedField{"field", row.type, row.reported}};
    addColumns({isNumericType(row.type) ? numericColumn("field") : characterColumn("field", 10)});

    ASSERT_NE(bind({.serverMajor = row.serverMajor, .serverMinor = row.serverMinor}), nullptr);

    const InputColumn& column = columns[0];
    EXPECT_EQ(column.serviceLength, row.capacity);
    EXPECT_EQ(xpmrlogNumbers(), row.warned ? Numbers{messageInputLengthNotPositive} : Numbers{});
    // The warning depends on the reported length and not on the resulting capacity: a length of 3
    // on server 8.0 also ends at capacity 0, yet nothing is logged for it.
    EXPECT_EQ(messages(messageInputLengthNotPositive), (row.warned ? std::vector<Texts>{{"field"}} : std::vector<Texts>{}));
    // A negative capacity takes no room in the block.
    int32_t room = row.capacity > 0 ? row.capacity : 0;
    // The 5 is the length of "field". The 6 is one byte after the host value, one that ends the
    // name and four after the value text, so the first case needs 5 + 40 + 10 + 6 = 61 bytes.
    EXPECT_EQ(blockBytes(), 5 + room + column.hostLength + 6);
    // The name and its ending zero take 6 bytes. The value text starts right behind them even when
    // the capacity is negative, so the pointer must not be derived from the capacity.
    EXPECT_EQ(column.valueText, column.name + 6);
}

INSTANTIATE_TEST_SUITE_P(
    ReportedLengths, CapacityTest,
    ::testing::Values(
        CapacityCase{"TextOn7x", fieldString, 10, 7, 4, 40, false},
        CapacityCase{"TextOn81", fieldString, 10, 8, 1, 40, false},
        CapacityCase{"TextOn90", fieldString, 10, 9, 0, 40, false},
        CapacityCase{"TextOn80", fieldString, 10, 8, 0, 8, false},
        CapacityCase{"TextOf3On80", fieldString, 3, 8, 0, 0, false},
        CapacityCase{"OtherTextOn80", fieldOtherText, 10, 8, 0, 8, false},
        CapacityCase{"TypeAboveFiveIsText", 7, 10, 9, 1, 40, false},
        CapacityCase{"NegativeTypeIsText", -1, 10, 8, 0, 8, false},
        CapacityCase{"TextOfLength0", fieldString, 0, 9, 1, 0, true},
        CapacityCase{"TextOfLength0On80", fieldString, 0, 8, 0, 0, true},
        CapacityCase{"NegativeLengthIsKept", fieldString, -6, 9, 1, -6, true},
        CapacityCase{"NegativeLengthIsKeptOn80", fieldString, -6, 8, 0, -6, true},
        CapacityCase{"NegativeLengthIsKeptOn7x", fieldOtherText, -6, 7, 1, -6, true},
        CapacityCase{"Boolean", fieldBoolean, 10, 9, 1, 32, false},
        CapacityCase{"IntegerOfLength0", fieldInteger, 0, 9, 1, 32, false},
        CapacityCase{"RealOfNegativeLength", fieldReal, -4, 8, 0, 32, false},
        CapacityCase{"DateTimeOn7x", fieldDateTime, 100, 7, 4, 32, false}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Record layout and flags ----------------------------------------------

TEST_F(InputBindingTest, PairedRecordsLayTheirBlockOutAndStartZeroFilled) {
    // The fields come in the opposite order to the table's columns, so a record that took its own
    // position for the column index would show up as 0 and 1 instead of 1 and 0.
    script.inputs = {ScriptedField{"city", fieldString, 5}, ScriptedField{"count", fieldInteger, 3}};
    addColumns({numericColumn("count", 4), characterColumn("city", 12)});

    ASSERT_NE(bind({.trimText = true, .transcodeFlags = 2}), nullptr);

    struct Expected {
        const char* name;
        int32_t hostIndex;
        int32_t hostKind;
        int32_t hostLength;
        int32_t capacity;
    };
    // The city field reports 5 characters and gets 5 * 4 = 20 bytes, while its host length of 12
    // comes from the column. The count field gets the fixed 32 bytes for numbers.
    const Expected expected[] = {{"city", 1, kindCharacter, 12, 20}, {"count", 0, kindNumeric, 4, 32}};
    int64_t total = 0;
    for (int index = 0; index < 2; ++index) {
        SCOPED_TRACE(expected[index].name);
        const InputColumn& column = columns[index];
        // Stops here on a null pointer, since the checks below read the block through it.
        ASSERT_NE(column.hostValue, nullptr);
        EXPECT_EQ(column.hostIndex, expected[index].hostIndex);
        EXPECT_EQ(column.hostKind, expected[index].hostKind);
        EXPECT_EQ(column.hostLength, expected[index].hostLength);
        EXPECT_EQ(column.serviceLength, expected[index].capacity);
        // The trim bit and the transcode flags share one word, so both must survive in it.
        EXPECT_EQ(column.flags, uint32_t{flagTrimText | 2});
        EXPECT_EQ(column.dateTimeCode, nullptr);
        int32_t nameLength = static_cast<int32_t>(std::strlen(expected[index].name));
        // A block is laid out as the host value with one spare byte, the name with its ending
        // zero, then the value text. The pointer checks fix that order, and the size check after
        // the loop relies on it.
        EXPECT_EQ(reinterpret_cast<uint8_t*>(column.name), column.hostValue + column.hostLength + 1);
        EXPECT_STREQ(column.name, expected[index].name);
        EXPECT_EQ(column.valueText, column.name + nameLength + 1);
        // The strings are built with an explicit length, because a comparison that stopped at the
        // first zero would see two empty strings and prove nothing about the bytes behind it.
        EXPECT_EQ(std::string(reinterpret_cast<char*>(column.hostValue), static_cast<size_t>(column.hostLength + 1)),
                  std::string(static_cast<size_t>(column.hostLength + 1), '\0'));
        // Capacity plus four bytes is the full room of the value text, and with it the last part
        // of the block.
        EXPECT_EQ(std::string(column.valueText, static_cast<size_t>(column.serviceLength + 4)),
                  std::string(static_cast<size_t>(column.serviceLength + 4), '\0'));
        // For city this adds 4 + 20 + 12 + 6 = 42 and for count 5 + 32 + 4 + 6 = 47, so both
        // blocks together come to 89 bytes.
        total += nameLength + column.serviceLength + column.hostLength + 6;
    }
    EXPECT_EQ(blockBytes(), total);
    // A loop over the records can stop at the first null hostValue. Two such records follow the
    // last field, and both lie inside the allocated array.
    EXPECT_EQ(columns[2].hostValue, nullptr);
    EXPECT_EQ(columns[3].hostValue, nullptr);
    EXPECT_EQ(columns[3].flags, 0u);
}

// One combination of the two settings that feed a record's flags, with the word expected from
// them.
struct FlagsCase {
    bool trimText;
    int32_t transcodeFlags;
    uint32_t flags;
};

// googletest calls this to show the parameter of a failing case. The suite below has no name
// generator, so its tests are only numbered and this text tells which combination failed.
void PrintTo(const FlagsCase& row, std::ostream* out) {
    *out << "trim " << row.trimText << ", transcode flags " << row.transcodeFlags;
}

// Binds a text field and a real field in each case, because the flags must come out the same
// whatever the type of the field.
class FlagsTest : public InputBindingTest, public ::testing::WithParamInterface<FlagsCase> {};

TEST_P(FlagsTest, TrimBitAndTranscodeFlagsAreCombined) {
    const FlagsCase& row = GetParam();
    script.inputs = {ScriptedField{"a", fieldString, 4}, ScriptedField{"b", fieldReal, 8}};
    addColumns({characterColumn("a", 4), numericColumn("b")});

    ASSERT_NE(bind({.trimText = row.trimText, .transcodeFlags = row.transcodeFlags}), nullptr);

    EXPECT_EQ(columns[0].flags, row.flags);
    EXPECT_EQ(columns[1].flags, row.flags);
}

// Transcode flags of 0, 2 and 4 are each tried with and without trimming, so a value that
// overwrote the other instead of being combined with it would fail a case.
INSTANTIATE_TEST_SUITE_P(Flags, FlagsTest,
                         ::testing::Values(FlagsCase{false, 0, 0}, FlagsCase{true, 0, flagTrimText},
                                           FlagsCase{false, 2, 2}, FlagsCase{false, 4, 4},
                                           FlagsCase{true, 2, flagTrimText | 2}, FlagsCase{true, 4, flagTrimText | 4}));

// ---- Pairing and the read binding -----------------------------------------

TEST_F(InputBindingTest, FieldsPairByNameAndRowsArriveInTheirBuffers) {
    // The field order differs from the column order, which separates the record number from the
    // column index in the checks that follow.
    script.inputs = {ScriptedField{"amount", fieldReal, 8}, ScriptedField{"code", fieldInteger, 8},
                     ScriptedField{"label", fieldString, 6}};
    addColumns({characterColumn("label", 6), numericColumn("amount"), numericColumn("code", 4)});
    table.appendRow({std::string("hello "), 12.5, 42.0});

    ASSERT_NE(bind(), nullptr);
    EXPECT_EQ(columns[0].hostIndex, 1);
    EXPECT_EQ(columns[1].hostIndex, 2);
    EXPECT_EQ(columns[2].hostIndex, 0);
    std::vector<Texts> bound;
    for (const zxtest::HostCall& call : recorder.callsOf("xvgetd")) bound.push_back(call.arguments);
    // The arguments are column index, host length and kind, listed in field order. The first entry
    // is amount: column 1, 8 bytes, numeric; the last is label: column 0, 6 bytes, character.
    EXPECT_EQ(bound, (std::vector<Texts>{{"1", "8", "1"}, {"2", "4", "1"}, {"0", "6", "2"}}));
    // The read binding is opened for a given number of columns, receives each of them, and is then
    // closed off by xvsele and xvgete. No xvgett follows, since the binding has to stay usable for
    // reading rows.
    EXPECT_EQ(bindingRoutines(), (Texts{"xvgeti", "xvgetd", "xvgetd", "xvgetd", "xvsele", "xvgete"}));
    EXPECT_EQ(recorder.callsOf("xvgeti").front().arguments, Texts{"3"});
    EXPECT_EQ(table.openBindings(), 1);

    readRow();

    double amount = 0;
    std::memcpy(&amount, columns[0].hostValue, sizeof amount);
    EXPECT_EQ(amount, 12.5);
    double code = 0;
    // The column is only 4 bytes long, so its value must be expanded to a full double before it
    // can be compared; copying 8 bytes would take in part of the name behind it.
    ASSERT_EQ(zxsrv::host::wzrftrc(columns[1].hostValue, 4, &code), 0);
    EXPECT_EQ(code, 42.0);
    // The length of 7 is spelled out so that the ending zero takes part in the comparison. It
    // shows that the blank is kept and that the byte after the 6-byte value stays zero.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(columns[2].hostValue), 7), std::string("hello \0", 7));
}

// ---- Pairing in a wide table ----------------------------------------------

// A table of 4,000 numeric columns, each holding its own number, with named
// columns at the start, in the middle and at the end; the field MIDDLE is
// always asked for first, then the field of the case.
constexpr int32_t wideColumns = 4000;

// A field name to look up in the wide table, together with the column it must pair with.
struct WideTableCase {
    const char* name;
    std::string fieldName;
    int32_t column;  // -1: the table has no such column
};

class WideTableTest : public InputBindingTest, public ::testing::WithParamInterface<WideTableCase> {
protected:
    // The cells hold their own column number, so a value read back also tells which column it came
    // from.
    void addWideColumns() {
        std::vector<TableColumn> wide;
        std::vector<zxhost::CellValue> row;
        for (int32_t index = 0; index < wideColumns; ++index) {
            wide.push_back(numericColumn("W" + std::to_string(index)));
            row.emplace_back(static_cast<double>(index));
        }
        // These names replace W0, W2000 and W3999, so no column answers to those any more. The
        // case that asks for W0 depends on this.
        wide[0].name = "Start";
        wide[wideColumns / 2].name = "Middle";
        wide[wideColumns - 1].name = "End_Col";
        addColumns(wide);
        table.appendRow(row);
    }
    // Copies a full double, which fits because the wide table's columns have the default numeric
    // length of 8.
    double boundValue(int field) const {
        double value = -1;
        std::memcpy(&value, columns[field].hostValue, sizeof value);
        return value;
    }
};

// Looking up MIDDLE first means that the second search starts after a hit at column 2000, and must
// still find columns before it, after it, and that same column again.
TEST_P(WideTableTest, FieldsPairWithTheirColumnAnywhereInTheRowWhateverTheCase) {
    const WideTableCase& row = GetParam();
    script.inputs = {ScriptedField{"MIDDLE", fieldReal, 8}, ScriptedField{row.fieldName, fieldReal, 8}};
    addWideColumns();

    HostVector* bound = bind();

    // An absent column makes the whole binding fail, although MIDDLE was already paired. The
    // message carries the name as the field spells it.
    if (row.column < 0) {
        EXPECT_EQ(bound, nullptr);
        EXPECT_EQ(columns, nullptr);
        EXPECT_EQ(messages(messageColumnNotBound), std::vector<Texts>{{row.fieldName}});
        return;
    }
    ASSERT_NE(bound, nullptr);
    EXPECT_EQ(columns[0].hostIndex, wideColumns / 2);
    EXPECT_EQ(columns[1].hostIndex, row.column);
    readRow();
    // The column number is compared a second time through the row, which shows that the buffer was
    // bound to the same column that the record names.
    EXPECT_EQ(boundValue(0), wideColumns / 2);
    EXPECT_EQ(boundValue(1), row.column);
    EXPECT_TRUE(messageNumbers().empty());
}

// "Star" and "End_Col2" differ from a real name only by a missing or an added ending, so a
// comparison limited to the shorter length would wrongly pair them. W4000 is one past the last
// index, 3999.
INSTANTIATE_TEST_SUITE_P(
    Names, WideTableTest,
    ::testing::Values(WideTableCase{"First", "Start", 0}, WideTableCase{"FirstInLowerCase", "start", 0},
                      WideTableCase{"MiddleTwice", "middle", wideColumns / 2},
                      WideTableCase{"Last", "END_COL", wideColumns - 1},
                      WideTableCase{"Unnamed", "w1234", 1234},
                      WideTableCase{"LastUnnamed", "W3998", wideColumns - 2},
                      WideTableCase{"ShorterThanAName", "Star", -1},
                      WideTableCase{"LongerThanAName", "End_Col2", -1},
                      WideTableCase{"ANameTakenByAnother", "W0", -1},
                      WideTableCase{"BeyondTheLast", "W4000", -1}),
    [](const auto& info) { return std::string(info.param.name); });

// An empty field list is not an error. The array is still allocated for its two terminators, and
// the binding is opened for 0 columns and completed, with no xvgetd between.
TEST_F(InputBindingTest, NoFieldsGiveTwoTerminatorsAndAnEmptyReadBinding) {
    ASSERT_NE(bind(), nullptr);

    EXPECT_EQ(columns[0].hostValue, nullptr);
    EXPECT_EQ(columns[1].hostValue, nullptr);
    EXPECT_EQ(bytesBound, static_cast<int64_t>(2 * sizeof(InputColumn)));
    EXPECT_EQ(bindingRoutines(), (Texts{"xvgeti", "xvsele", "xvgete"}));
    EXPECT_EQ(recorder.callsOf("xvgeti").front().arguments, Texts{"0"});
}

// ---- Absent columns -------------------------------------------------------

TEST_F(InputBindingTest, AllowedAbsentColumnIsAnEmptyTextNotBoundToTheTable) {
    // The absent field is reported as a datetime of length 9 and stands between two fields that
    // exist, so both the replaced type and the skipped column can be seen.
    script.inputs = {ScriptedField{"present", fieldString, 5}, ScriptedField{"missing", fieldDateTime, 9},
                     ScriptedField{"after", fieldInteger, 4}};
    addColumns({characterColumn("present", 5), numericColumn("after")});
    table.appendRow({std::string("abcde"), 7.0});

    ASSERT_NE(bind({.allowAbsentColumns = true, .trimText = true, .transcodeFlags = 4}), nullptr);

    const InputColumn& absent = columns[1];
    // An index of -1 marks a record without a column. Its type and length are replaced by an empty
    // string's, and neither the trim bit nor the transcode flags are set, although the call asks
    // for both.
    EXPECT_EQ(absent.hostIndex, -1);
    EXPECT_EQ(absent.serviceType, fieldString);
    EXPECT_EQ(absent.serviceLength, 0);
    EXPECT_EQ(absent.hostKind, kindCharacter);
    EXPECT_EQ(absent.hostLength, 0);
    EXPECT_EQ(absent.flags, 0u);
    EXPECT_EQ(absent.dateTimeCode, nullptr);
    EXPECT_EQ(reinterpret_cast<uint8_t*>(absent.name), absent.hostValue + 1);
    EXPECT_STREQ(absent.name, "missing");
    // One byte for the empty host value, 7 for "missing" and one for the name's ending zero put
    // the value text at offset 9. One byte remains for it, which gives the 10 bytes counted below.
    EXPECT_EQ(absent.valueText, reinterpret_cast<char*>(absent.hostValue) + 7 + 2);
    // present: 7 + 20 + 5 + 6; missing: 7 + 3; after: 5 + 32 + 8 + 6.
    EXPECT_EQ(blockBytes(), 38 + 10 + 51);
    std::vector<Texts> bound;
    for (const zxtest::HostCall& call : recorder.callsOf("xvgetd")) bound.push_back(call.arguments);
    // Two columns are bound for three fields, so the position in this list is not the record's
    // position once a field is absent.
    EXPECT_EQ(bound, (std::vector<Texts>{{"0", "5", "2"}, {"1", "8", "1"}}));
    // No datetime format is looked up although the field was reported as a datetime, because the
    // record has become a string.
    EXPECT_TRUE(recorder.callsOf("xfrname").empty());
    EXPECT_TRUE(messageNumbers().empty());

    readRow();
    // The absent record passes through the transfer like the others and gives an empty text with
    // status 0, so a caller needs no special case for it.
    ASSERT_EQ(zxsrv::transferFieldToIS(&columns[1]), 0);
    EXPECT_STREQ(columns[1].valueText, "");
    ASSERT_EQ(zxsrv::transferFieldToIS(&columns[0]), 0);
    EXPECT_STREQ(columns[0].valueText, "abcde");
}

// A second field that cannot be bound, either because the table lacks its column or because
// describing the column fails.
struct RefusalCase {
    const char* name;
    std::string fieldName;
    bool columnExists;  // else the table lacks it
    bool describeFails; // xvname fails
    // The name as the message shows it, cut to 127 characters when it is longer.
    std::string shownName;
};

class FieldRefusedTest : public InputBindingTest, public ::testing::WithParamInterface<RefusalCase> {};

// A record for "first" exists before the second field is refused, so the test also covers giving
// back what was already allocated.
TEST_P(FieldRefusedTest, FailsWithMessage100NamingTheFieldAndFreesEverything) {
    const RefusalCase& row = GetParam();
    script.inputs = {ScriptedField{"first", fieldString, 4}, ScriptedField{row.fieldName, fieldString, 4}};
    addColumns({characterColumn("first", 4)});
    if (row.columnExists) addColumns({characterColumn(row.fieldName, 4)});
    // The failure is set for the second xvname call, since the first one describes the column of
    // "first" and has to succeed.
    if (row.describeFails) table.failCall("xvname", zxhost::tableStatusRefused, 2);

    EXPECT_EQ(bind(), nullptr);

    EXPECT_EQ(columns, nullptr);
    EXPECT_EQ(host.pool().blocksInUse(), 0);
    EXPECT_EQ(messages(messageColumnNotBound), std::vector<Texts>{{row.shownName}});
    // The failure comes before any read binding is opened. The clean-up still calls xvgett, with a
    // null handle, and that is the only binding routine seen.
    EXPECT_EQ(bindingRoutines(), Texts{"xvgett"});
    EXPECT_EQ(recorder.callsOf("xvgett").front().arguments, Texts{"null"});
    EXPECT_EQ(table.openBindings(), 0);
}

// With 200 characters the name is longer than the 127 the message shows, so the cut becomes
// visible.
const std::string longName(200, 'n');

INSTANTIATE_TEST_SUITE_P(
    Refusals, FieldRefusedTest,
    ::testing::Values(RefusalCase{"MissingColumn", "nosuch", false, false, "nosuch"},
                      RefusalCase{"MissingColumnWithLongName", longName, false, false, longName.substr(0, 127)},
                      RefusalCase{"DescriptorRefused", "second", true, true, "second"},
                      RefusalCase{"DescriptorRefusedWithLongName", longName, true, true, longName.substr(0, 127)}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Failure of the third of five fields ----------------------------------

enum class ThirdFieldFault { columnMissing, descriptorRefused, connectorFails, blockNotAllocated };

// Names the step at which the third field fails; the four steps lead to different messages but to
// the same clean-up.
struct ThirdFieldCase {
    const char* name;
    ThirdFieldFault fault;
};

class ThirdFieldTest : public InputBindingTest, public ::testing::WithParamInterface<ThirdFieldCase> {};

// Two finished records exist when the fault strikes and two fields are still to come, so the test
// sees both that the work done is undone and that the loop stops.
TEST_P(ThirdFieldTest, FreesTheFirstTwoAndNeverAsksForTheRest) {
    ThirdFieldFault fault = GetParam().fault;
    for (int index = 1; index <= 5; ++index) {
        std::string name = "f" + std::to_string(index);
        script.inputs.push_back(ScriptedField{name, fieldString, 4});
        // Only f3 loses its column, and only for the fault that needs this; with the other faults
        // the column must exist so that the later step is reached.
        if (index != 3 || fault != ThirdFieldFault::columnMissing) addColumns({characterColumn(name, 4)});
    }
    if (fault == ThirdFieldFault::descriptorRefused) table.failCall("xvname", zxhost::tableStatusRefused, 3);
    if (fault == ThirdFieldFault::connectorFails) script.fail("infoGetInputColumn", 7, 3);
    // Allocation 1 is the array and 2 and 3 are the blocks of f1 and f2, so the fourth is the
    // block of f3.
    if (fault == ThirdFieldFault::blockNotAllocated) host.pool().failAllocation(4);  // the array, then blocks

    EXPECT_EQ(bind({.allowAbsentColumns = false}), nullptr);

    EXPECT_EQ(columns, nullptr);
    EXPECT_EQ(host.pool().blocksInUse(), 0) << host.pool().leakReport();
    Texts asked;
    for (const zxtest::ConnectorCall& call : script.calls) {
        if (call.operation == "infoGetInputColumn") asked.push_back(call.arguments.at(0));
    }
    // Field indexes start at 0, so the third field is index 2 and neither 3 nor 4 may be asked
    // for.
    EXPECT_EQ(asked, (Texts{"0", "1", "2"}));
    EXPECT_EQ(bindingRoutines(), Texts{"xvgett"});
    bool connectorError = fault == ThirdFieldFault::connectorFails;
    // The connector's error text is fetched only when the connector itself failed, and exactly
    // once.
    EXPECT_EQ(script.count("infoGetError"), connectorError ? 1 : 0);
    EXPECT_EQ(messages(messageConnectorError).size(), connectorError ? 1u : 0u);
    // A refused allocation logs neither of the two messages checked here; the column message is
    // reserved for a field whose column is absent or cannot be described.
    bool named = fault == ThirdFieldFault::columnMissing || fault == ThirdFieldFault::descriptorRefused;
    EXPECT_EQ(messages(messageColumnNotBound), (named ? std::vector<Texts>{{"f3"}} : std::vector<Texts>{}));
}

INSTANTIATE_TEST_SUITE_P(Faults, ThirdFieldTest,
                         ::testing::Values(ThirdFieldCase{"ColumnMissing", ThirdFieldFault::columnMissing},
                                           ThirdFieldCase{"DescriptorRefused", ThirdFieldFault::descriptorRefused},
                                           ThirdFieldCase{"ConnectorFails", ThirdFieldFault::connectorFails},
                                           ThirdFieldCase{"BlockNotAllocated", ThirdFieldFault::blockNotAllocated}),
                         [](const auto& info) { return std::string(info.param.name); });

// Four bytes per character of a text this long cannot be described by the
// record's 32-bit capacity.
class HugeTextTest : public InputBindingTest, public ::testing::WithParamInterface<int32_t> {};

// The column itself is only 4 bytes long; the failure comes from the reported length alone. The
// count of 2 shows that "last" is never asked for.
TEST_P(HugeTextTest, CapacityBeyondThe32BitRangeFailsTheBinding) {
    script.inputs = {ScriptedField{"first", fieldString, 4}, ScriptedField{"huge", fieldString, GetParam()},
                     ScriptedField{"last", fieldString, 4}};
    addColumns({characterColumn("first", 4), characterColumn("huge", 4), characterColumn("last", 4)});

    EXPECT_EQ(bind(), nullptr);

    EXPECT_EQ(columns, nullptr);
    EXPECT_EQ(host.pool().blocksInUse(), 0);
    EXPECT_EQ(script.count("infoGetInputColumn"), 2);
}

// Four times 600000000 is 2400000000, above the limit of 2147483647. In 32 bits the other two
// would wrap to 0 and to -4, which could pass for an empty or a negative length, so the range must
// be checked before the product is narrowed.
INSTANTIATE_TEST_SUITE_P(ReportedLengths, HugeTextTest, ::testing::Values(600000000, 1073741824, 2147483647));

// Unlike the later failures, which set columns to null, this one leaves the pointer as the fixture
// set it. Nothing has been allocated or opened yet, so neither the connector nor the table is
// called, not even for a clean-up.
TEST_F(InputBindingTest, ArrayNotAllocatedReturnsNullAndLeavesTheOutputAlone) {
    script.inputs = {ScriptedField{"a", fieldString, 4}};
    addColumns({characterColumn("a", 4)});
    host.pool().failAllocation(1);

    EXPECT_EQ(bind(), nullptr);

    EXPECT_EQ(columns, untouched);
    EXPECT_EQ(script.count("infoGetInputColumn"), 0);
    EXPECT_TRUE(recorder.routines("xv").empty());
}

// ---- Read binding failures ------------------------------------------------

TEST_F(InputBindingTest, ReadBindingRefusedFailsWithoutBindingAnyColumn) {
    // Both records are complete when xvgeti is refused, so their blocks and the array have to be
    // given back. No handle exists, which is why xvgett receives null and no xvgetd is made.
    script.inputs = {ScriptedField{"a", fieldString, 4}, ScriptedField{"b", fieldInteger, 4}};
    addColumns({characterColumn("a", 4), numericColumn("b")});
    table.failCall("xvgeti");

    EXPECT_EQ(bind(), nullptr);

    EXPECT_EQ(columns, nullptr);
    EXPECT_EQ(host.pool().blocksInUse(), 0);
    EXPECT_EQ(bindingRoutines(), (Texts{"xvgeti", "xvgett"}));
    EXPECT_EQ(recorder.callsOf("xvgett").front().arguments, Texts{"null"});
    EXPECT_EQ(table.openBindings(), 0);
}

// The result of binding a column is remembered rather than acted on at once: the remaining columns
// are still bound and the selection is completed before the handle is released.
TEST_F(InputBindingTest, ColumnRefusedByTheReadBindingStillEndsTheSelectionThenFails) {
    script.inputs = {ScriptedField{"a", fieldString, 4}, ScriptedField{"gone", fieldString, 4},
                     ScriptedField{"b", fieldInteger, 4}, ScriptedField{"c", fieldReal, 4}};
    addColumns({characterColumn("a", 4), numericColumn("b"), numericColumn("c")});
    table.failCall("xvgetd");

    EXPECT_EQ(bind({.allowAbsentColumns = true}), nullptr);

    EXPECT_EQ(columns, nullptr);
    EXPECT_EQ(host.pool().blocksInUse(), 0);
    // Three xvgetd calls stand for four fields, because "gone" has no column. This time xvgett
    // receives a real handle, since xvgeti succeeded.
    EXPECT_EQ(bindingRoutines(), (Texts{"xvgeti", "xvgetd", "xvgetd", "xvgetd", "xvsele", "xvgete", "xvgett"}));
    EXPECT_EQ(recorder.callsOf("xvgett").front().arguments, Texts{"handle"});
    EXPECT_EQ(table.openBindings(), 0);
    EXPECT_TRUE(messageNumbers().empty());
}

// ---- Datetime format and type checks --------------------------------------

struct DateTimeCase {
    // Used for the test's name only; the field takes its name from the column, so that the two
    // pair.
    const char* name;
    int32_t type;
    TableColumn column;
    // Whether the record must carry the handle of the ISO format; otherwise dateTimeCode stays
    // null.
    bool resolved;
};

class DateTimeFormatTest : public InputBindingTest, public ::testing::WithParamInterface<DateTimeCase> {};

// Two separate conditions lead to the format: the field is a datetime, whatever its column, or the
// column is numeric and the name of its own format contains "DATE".
TEST_P(DateTimeFormatTest, DateTimeFieldsAndDatedNumericColumnsGetTheIsoFormat) {
    const DateTimeCase& row = GetParam();
    script.inputs = {ScriptedField{row.column.name, row.type, 10}};
    addColumns({row.column});
    void* isoFormat = hostFormat("IS8601DT", 'F');
    // Without this check a null handle would equal an unset dateTimeCode, and the cases that
    // expect a format would pass without one.
    ASSERT_NE(isoFormat, nullptr);

    ASSERT_NE(bind(), nullptr);

    EXPECT_EQ(columns[0].dateTimeCode, row.resolved ? isoFormat : nullptr);
    std::vector<Texts> resolutions;
    for (const zxtest::HostCall& call : recorder.callsOf("xfrname")) resolutions.push_back(call.arguments);
    EXPECT_EQ(resolutions, (row.resolved ? std::vector<Texts>{{"IS8601DT", "F"}} : std::vector<Texts>{}));
}

// "EURDATE10" matches in the middle of the name, while "date9" and "DAT" do not match, so the
// search is for the whole word in capitals at any position. A character column is not examined for
// it, but a datetime field on one still gets the format.
INSTANTIATE_TEST_SUITE_P(
    Formats, DateTimeFormatTest,
    ::testing::Values(
        DateTimeCase{"DateTimeFieldOnPlainNumeric", fieldDateTime, numericColumn("c"), true},
        DateTimeCase{"DateTimeFieldOnCharacter", fieldDateTime, characterColumn("c", 20), true},
        DateTimeCase{"StringOnDateTimeFormat", fieldString, numericColumn("c", 8, "DATETIME"), true},
        DateTimeCase{"StringOnDate9", fieldString, numericColumn("c", 8, "DATE9"), true},
        DateTimeCase{"RealOnDateInsideTheName", fieldReal, numericColumn("c", 8, "EURDATE10"), true},
        DateTimeCase{"ShortNumericWithDateFormat", fieldInteger, numericColumn("c", 4, "DATE7"), true},
        DateTimeCase{"LowerCaseIsNotADate", fieldString, numericColumn("c", 8, "date9"), false},
        DateTimeCase{"PartOfTheWordIsNotADate", fieldString, numericColumn("c", 8, "DAT"), false},
        DateTimeCase{"OtherFormat", fieldInteger, numericColumn("c", 8, "COMMA12"), false},
        DateTimeCase{"CharacterColumnWithDateFormat", fieldString, TableColumn{"c", 2, 10, "DATE9", 0}, false}),
    [](const auto& info) { return std::string(info.param.name); });

// The handle is looked up once per record and not shared between them, so two fields make two
// xfrname calls that return the same handle.
TEST_F(InputBindingTest, EachRecordResolvesItsOwnDateTimeFormat) {
    script.inputs = {ScriptedField{"a", fieldDateTime, 8}, ScriptedField{"b", fieldDateTime, 8}};
    addColumns({numericColumn("a"), numericColumn("b")});

    ASSERT_NE(bind(), nullptr);

    EXPECT_EQ(recorder.callsOf("xfrname").size(), 2u);
    EXPECT_NE(columns[0].dateTimeCode, nullptr);
    EXPECT_EQ(columns[1].dateTimeCode, columns[0].dateTimeCode);
}

// An empty message means that the pair is accepted without a warning.
struct TypeCheckCase {
    const char* name;
    int32_t type;
    int32_t kind;
    std::optional<int32_t> message;
};

class TypeCheckTest : public InputBindingTest, public ::testing::WithParamInterface<TypeCheckCase> {};

// A mismatch is only reported. The column is still handed to the read binding, as the single
// xvgetd call shows.
TEST_P(TypeCheckTest, MismatchedPairsAreWarnedAndStillBound) {
    const TypeCheckCase& row = GetParam();
    script.inputs = {ScriptedField{"field", row.type, 8}};
    addColumns({row.kind == kindNumeric ? numericColumn("field") : characterColumn("field", 8)});

    ASSERT_NE(bind(), nullptr);

    EXPECT_EQ(messageNumbers(), row.message ? Numbers{*row.message} : Numbers{});
    if (row.message) {
        EXPECT_EQ(messages(*row.message), std::vector<Texts>{{"field"}});
    }
    EXPECT_EQ(recorder.callsOf("xvgetd").size(), 1u);
}

// The check goes by the listed types only. Type 7 gets a text's capacity but causes no warning on
// a numeric column, where a string would.
INSTANTIATE_TEST_SUITE_P(
    Pairs, TypeCheckTest,
    ::testing::Values(TypeCheckCase{"StringOnNumeric", fieldString, kindNumeric, messageTextOnNumericColumn},
                      TypeCheckCase{"OtherTextOnNumeric", fieldOtherText, kindNumeric, messageTextOnNumericColumn},
                      TypeCheckCase{"BooleanOnCharacter", fieldBoolean, kindCharacter, messageNumericOnCharacterColumn},
                      TypeCheckCase{"IntegerOnCharacter", fieldInteger, kindCharacter, messageNumericOnCharacterColumn},
                      TypeCheckCase{"RealOnCharacter", fieldReal, kindCharacter, messageNumericOnCharacterColumn},
                      TypeCheckCase{"DateTimeOnCharacter", fieldDateTime, kindCharacter,
                                    messageNumericOnCharacterColumn},
                      TypeCheckCase{"StringOnCharacter", fieldString, kindCharacter, std::nullopt},
                      TypeCheckCase{"IntegerOnNumeric", fieldInteger, kindNumeric, std::nullopt},
                      TypeCheckCase{"TypeAboveFiveOnNumeric", 7, kindNumeric, std::nullopt},
                      TypeCheckCase{"NegativeTypeOnCharacter", -1, kindCharacter, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
