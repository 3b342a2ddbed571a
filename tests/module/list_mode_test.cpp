// The list mode end to end: the service's input and output fields described
// through the scripted connector and written to the listing table of the
// stand-in host, one row and one numbered log line per field.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "host/table.h"
#include "platform/messages.h"
#include "tests/support/logged_messages.h"
#include "tests/support/module_fixture.h"
#include "tests/support/named_cases.h"
#include "tests/support/request_record.h"
#include "zxsrv.h"

namespace {

using zxhost::Table;
using zxhost::TableColumn;
using zxtest::ConnectorScript;
using zxtest::ScriptedField;

using zxtest::PrintTo;

using zxtest::Logged;

// One row of the listing table, as its four columns hold it.
struct ListedRow {
    std::string name;  // padded to the listing's name width
    std::string type;
    // Held as a double because the table's number() fills it. The lengths used here are whole
    // numbers, so the defaulted exact comparison is reliable.
    double length;
    std::string fieldClass;
    bool operator==(const ListedRow&) const = default;
};

// GoogleTest finds this by argument-dependent lookup when a comparison fails. The quotes make
// trailing padding visible, which matters because rows that differ only in blanks are unequal.
void PrintTo(const ListedRow& row, std::ostream* out) {
    *out << '"' << row.name << "\" \"" << row.type << "\" " << row.length << " \"" << row.fieldClass << '"';
}

// Fills with blanks up to width and never shortens: the maximum with the current size keeps a
// longer text whole, where a plain resize(width) would cut it.
std::string padded(std::string text, size_t width) {
    text.resize(std::max(text.size(), width), ' ');
    return text;
}

// The type and class are padded here to their 8-character columns, but the name is taken as given.
// Its width depends on the longest name in the listing, so callers must write the blanks
// themselves, as in "AGE     ".
ListedRow inputRow(std::string name, const char* letter, double length) {
    return {std::move(name), padded(letter, 8), length, padded("INPUT", 8)};
}

ListedRow outputRow(std::string name, const char* letter, double length) {
    return {std::move(name), padded(letter, 8), length, padded("OUTPUT", 8)};
}

// The log line a listed row gets, numbered across the whole listing.
std::string lineFor(int64_t number, const ListedRow& row) {
    // Drops the column padding, so "INPUT   " becomes "INPUT". A class that filled its column
    // would have no blank, and find would return npos, which makes substr keep the whole text.
    std::string word = row.fieldClass.substr(0, row.fieldClass.find(' '));
    char line[512];
    // The name keeps its padding, the type is cut to its letter and the length is printed as an
    // integer. Number 2 with the row AGE, N, 8 gives the 2 right-aligned in 15 places, the name in
    // its full width, N, the 8 right-aligned in 6 places, then INPUT.
    std::snprintf(line, sizeof line, "%15lld %s %s %6lld %s", static_cast<long long>(number), row.name.c_str(),
                  row.type.substr(0, 1).c_str(), static_cast<long long>(row.length), word.c_str());
    return line;
}

// Numbers run from 1 across inputs and outputs together, without restarting at the first output.
// The position in the vector decides the number, so a test that expects a gap in the table must
// still pass every row that was logged.
std::vector<std::string> linesFor(const std::vector<ListedRow>& rows) {
    std::vector<std::string> lines;
    for (size_t index = 0; index < rows.size(); ++index) {
        lines.push_back(lineFor(static_cast<int64_t>(index) + 1, rows[index]));
    }
    return lines;
}

// What is compared of a declared column: its name, kind and length. Other attributes of
// TableColumn are not checked by these tests.
struct ColumnShape {
    std::string name;
    int32_t kind;
    int32_t length;
    bool operator==(const ColumnShape&) const = default;
};

void PrintTo(const ColumnShape& shape, std::ostream* out) {
    *out << shape.name << " kind " << shape.kind << " length " << shape.length;
}

// Only the NAME column varies between listings. The other three keep a length of 8 whatever the
// fields are, so the tests pass in just the expected name width.
std::vector<ColumnShape> listingColumns(int32_t nameWidth) {
    constexpr int32_t character = TableColumn::kindCharacterColumn;
    return {{"NAME", character, nameWidth},
            {"TYPE", character, 8},
            {"LENGTH", TableColumn::kindNumericColumn, 8},
            {"CLASS", character, 8}};
}

class ListModeTest : public zxtest::ModuleTest, protected zxtest::RequestRecord {
protected:
    ListModeTest() {
        minimumVersion = 7;
        request.serviceName = "scoreService";
        request.serverUrl = "http://dms.example:8080";
        request.userName = "analyst";
        request.password = "pw-Secret1";
        // Asks for the description of the fields instead of a scoring run. The Listing cases
        // confirm the difference by checking that runOpen is never called.
        request.listFields = 1;
    }

    void SetUp() override {
        ModuleTest::SetUp();
        registerConnectors(script);
        // These two texts come back as the second and third arguments of messageConnectorError, so
        // the failure tests can tell that the connector's own wording reached the log.
        script.infoErrorMessage = "no such field";
        script.infoErrorDetail = "index";
    }

    // A 9.1 server: an 8-character text input of 20 characters, a short
    // integer input, one real output.
    void useTwoInputsAndOneOutput() {
        script.inputs = {{"LONGNAME", fieldString, 20}, {"AGE", fieldInteger, 8}};
        script.outputs = {{"SCORE", fieldReal, 8}};
    }
    // What useTwoInputsAndOneOutput must produce, in listing order with inputs first. The names
    // are 8 wide because LONGNAME is the longest, and 20 characters become 80 bytes.
    const std::vector<ListedRow> twoInputsAndOneOutput = {
        inputRow("LONGNAME", "C", 80), inputRow("AGE     ", "N", 8), outputRow("SCORE   ", "N", 8)};

    void run() { call(listing); }

    // The handle is set on each call, so a test can direct the same request at a fresh table of
    // its own instead of the fixture's listing.
    void call(Table& table) {
        request.outputTable = table.handle();
        zxsrvpl1(nullptr, &request);
    }

    std::vector<ListedRow> listedRows() const { return rowsOf(listing); }

    // Reads the columns by position in the order name, type, length, class. Changing the order in
    // which the listing declares its columns breaks this even if the names stay the same.
    static std::vector<ListedRow> rowsOf(const Table& table) {
        std::vector<ListedRow> rows;
        for (int64_t row = 0; row < table.rowCount(); ++row) {
            rows.push_back({table.text(row, 0), table.text(row, 1), table.number(row, 2), table.text(row, 3)});
        }
        return rows;
    }

    std::vector<ColumnShape> shapes() const {
        std::vector<ColumnShape> shapes;
        for (const TableColumn& column : listing.columns()) shapes.push_back({column.name, column.kind, column.length});
        return shapes;
    }

    std::vector<std::string> listingLines() { return zxtest::listingLines(host.log()); }

    std::vector<Logged> numbered() { return zxtest::numberedMessages(host.log()); }

    ConnectorScript script;
    Table listing;
};

// ---- The listing --------------------------------------------------------------

struct ListingCase {
    // Becomes the suffix of the generated test name, so it must be unique within the suite and
    // hold only letters and digits.
    const char* name;
    int32_t serverMajor;
    int32_t serverMinor;
    std::vector<ScriptedField> inputs;
    std::vector<ScriptedField> outputs;
    // The length of the longest name over inputs and outputs together. With the input IN and the
    // output OUTPUTNAME it is 10, so the input row is padded to 10 as well; with no fields it is
    // 0.
    int32_t nameWidth;
    // Expected rows, inputs before outputs. Type codes 1, 2, 3 and 5 list as N with length 8
    // whatever length was scripted, while 0, 4, 6 and unknown codes such as -1 and 99 list as C
    // with a length derived from the scripted one.
    std::vector<ListedRow> rows;
};

class Listing : public ListModeTest, public ::testing::WithParamInterface<ListingCase> {};

TEST_P(Listing, HasOneRowAndOneNumberedLinePerField) {
    const ListingCase& listed = GetParam();
    script.serverMajor = listed.serverMajor;
    script.serverMinor = listed.serverMinor;
    script.inputs = listed.inputs;
    script.outputs = listed.outputs;

    run();

    EXPECT_EQ(returnCode, returnFinished) << host.log().text();
    // The four columns are expected even when there are no fields: an empty listing still declares
    // its table and finishes normally.
    EXPECT_EQ(shapes(), listingColumns(listed.nameWidth));
    EXPECT_EQ(listedRows(), listed.rows);
    EXPECT_EQ(listingLines(), linesFor(listed.rows));
    EXPECT_TRUE(numbered().empty());
    EXPECT_EQ(listing.openBindings(), 0);
    // Listing only describes the service, so no run may be opened, yet the connector still has to
    // be released as the last call.
    EXPECT_EQ(script.count("runOpen"), 0);
    EXPECT_EQ(script.calls.back().operation, "release");
}

// A text field's host length: its length on a 7.x server, 4 bytes a
// character on 8.1 and later, and on 8.0 4 bytes for every 4 characters.
INSTANTIATE_TEST_SUITE_P(
    ListMode, Listing,
    ::testing::Values(
        ListingCase{"Server91",
                    9,
                    1,
                    {{"LONGNAME", fieldString, 20}, {"AGE", fieldInteger, 8}},
                    {{"SCORE", fieldReal, 8}},
                    8,
                    {inputRow("LONGNAME", "C", 80), inputRow("AGE     ", "N", 8), outputRow("SCORE   ", "N", 8)}},
        ListingCase{"Server80",
                    8,
                    0,
                    {{"TEXT", fieldString, 42}},
                    {{"RESULT", fieldOtherText, 42}},
                    6,
                    {inputRow("TEXT  ", "C", 40), outputRow("RESULT", "C", 40)}},
        ListingCase{"Server81",
                    8,
                    1,
                    {{"TEXT", fieldString, 42}},
                    {{"RESULT", fieldOtherText, 42}},
                    6,
                    {inputRow("TEXT  ", "C", 168), outputRow("RESULT", "C", 168)}},
        ListingCase{"Server7",
                    7,
                    3,
                    {{"TEXT", fieldString, 42}},
                    {{"RESULT", fieldOtherText, 42}},
                    6,
                    {inputRow("TEXT  ", "C", 42), outputRow("RESULT", "C", 42)}},
        ListingCase{"NoInputsTwoOutputs",
                    9,
                    1,
                    {},
                    {{"A", fieldBoolean, 1}, {"BB", fieldDateTime, 19}},
                    2,
                    {outputRow("A ", "N", 8), outputRow("BB", "N", 8)}},
        ListingCase{"LongestNameIsAnOutput",
                    9,
                    1,
                    {{"IN", fieldReal, 8}},
                    {{"OUTPUTNAME", fieldString, 1}},
                    10,
                    {inputRow("IN        ", "N", 8), outputRow("OUTPUTNAME", "C", 4)}},
        ListingCase{"TypeCodes",
                    7,
                    0,
                    {{"T0", 0, 3},
                     {"T1", 1, 3},
                     {"T2", 2, 3},
                     {"T3", 3, 3},
                     {"T4", 4, 3},
                     {"T5", 5, 3},
                     {"T6", 6, 3},
                     {"TM1", -1, 3},
                     {"T99", 99, 3}},
                    {{"O6", 6, 2}, {"OM1", -1, 2}, {"O5", 5, 2}},
                    3,
                    {inputRow("T0 ", "C", 3), inputRow("T1 ", "N", 8), inputRow("T2 ", "N", 8), inputRow("T3 ", "N", 8),
                     inputRow("T4 ", "C", 3), inputRow("T5 ", "N", 8), inputRow("T6 ", "C", 3), inputRow("TM1", "C", 3),
                     inputRow("T99", "C", 3), outputRow("O6 ", "C", 2), outputRow("OM1", "C", 2),
                     outputRow("O5 ", "N", 8)}},
        ListingCase{"NoFields", 9, 1, {}, {}, 0, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ListModeTest, SuppressedLogWritesTheSameRowsAndNoLine) {
    useTwoInputsAndOneOutput();
    request.suppressListLog = 1;

    run();

    EXPECT_EQ(returnCode, returnFinished);
    EXPECT_EQ(listedRows(), twoInputsAndOneOutput);
    // The whole log must be empty, not just the listing lines, so any other message written during
    // a successful listing would fail here too.
    EXPECT_TRUE(host.log().entries().empty()) << host.log().text();
}

TEST_F(ListModeTest, LinesShowTheNamePaddedToTheWidth) {
    useTwoInputsAndOneOutput();

    run();

    std::vector<std::string> lines = listingLines();
    // Asserted rather than expected because the following checks index into the vector.
    ASSERT_EQ(lines.size(), 3U);
    // Written out literally instead of through lineFor, so that a mistake in that helper cannot
    // hide a change in the format.
    EXPECT_EQ(lines[1], "              2 AGE      N      8 INPUT");
    EXPECT_EQ(lines[2], "              3 SCORE    N      8 OUTPUT");
}

// ---- Failures ---------------------------------------------------------------------

TEST_F(ListModeTest, FailedInputDescriptionEndsBeforeTheOutputFields) {
    useTwoInputsAndOneOutput();
    // The second input description fails, after LONGNAME has been described. Nothing of that
    // partial result may be listed: no column is declared and the outputs are never asked for.
    script.fail("infoGetInputColumn", 5, 2);

    run();

    EXPECT_EQ(returnCode, returnTableFailed);
    EXPECT_EQ(numbered(), (std::vector<Logged>{{messageConnectorError, {"BXG", "no such field", "index"}}}));
    EXPECT_EQ(script.count("infoGetOutputColumn"), 0);
    EXPECT_TRUE(listing.columns().empty());
    EXPECT_EQ(script.operations().back(), "release");
    // The cleanup order counts: the description is closed before the connector is released, on the
    // failure path as well.
    EXPECT_EQ(script.operations()[script.operations().size() - 2], "infoClose");
}

// The listing's output fields are the complete ones when the output
// binding stops early; the fields it never described are left out.
TEST_F(ListModeTest, OutputFieldsStoppedEarlyListOnlyTheCompleteOnes) {
    useTwoInputsAndOneOutput();
    // Three outputs, with the second description failing. AVERYLONGNAME is never reached, so its
    // 13 characters must not widen the name column, which stays at 8 for LONGNAME.
    script.outputs = {{"SCORE", fieldReal, 8}, {"RANKING", fieldInteger, 8}, {"AVERYLONGNAME", fieldString, 4}};
    script.fail("infoGetOutputColumn", 5, 2);

    run();

    // Unlike a failed input description, which ends with returnTableFailed, a failed output
    // description is logged and the listing still finishes.
    EXPECT_EQ(returnCode, returnFinished);
    EXPECT_EQ(numbered(), (std::vector<Logged>{{messageConnectorError, {"BXG", "no such field", "index"}}}));
    EXPECT_EQ(script.count("infoGetOutputColumn"), 2);
    EXPECT_EQ(shapes(), listingColumns(8));
    EXPECT_EQ(listedRows(), twoInputsAndOneOutput);
    EXPECT_EQ(listingLines(), linesFor(twoInputsAndOneOutput));
}

struct VectorCase {
    const char* name;
    const char* routine;
    int nth;
    // How many columns exist once the chosen call has failed. Each xvputd declares one column, so
    // failing the third leaves 2; failing xvpute comes after all 4.
    size_t columnsDeclared;
};

class VectorSetup : public ListModeTest, public ::testing::WithParamInterface<VectorCase> {};

TEST_P(VectorSetup, ThatFailsEndsWithTheTableCodeAndTheVectorClosed) {
    const VectorCase& failure = GetParam();
    useTwoInputsAndOneOutput();
    listing.failCall(failure.routine, zxhost::tableStatusRefused, failure.nth);

    run();

    EXPECT_EQ(returnCode, returnTableFailed);
    EXPECT_EQ(listing.openBindings(), 0);
    EXPECT_EQ(listing.columns().size(), failure.columnsDeclared) << "no column is declared after a failure";
    EXPECT_EQ(listing.rowCount(), 0);
    EXPECT_TRUE(listingLines().empty());
    // A failure on the table side must still reach the connector's release.
    EXPECT_EQ(script.calls.back().operation, "release");
}

INSTANTIATE_TEST_SUITE_P(ListMode, VectorSetup,
                         ::testing::Values(VectorCase{"Open", "xvputi", 1, 0}, VectorCase{"Name", "xvputd", 1, 0},
                                           VectorCase{"Type", "xvputd", 2, 1}, VectorCase{"Length", "xvputd", 3, 2},
                                           VectorCase{"Class", "xvputd", 4, 3}, VectorCase{"End", "xvpute", 1, 4}),
                         [](const auto& info) { return std::string(info.param.name); });

// A refused row does not stop the listing, but the listing then ends as the
// table's failure, with the number of rows lost.
TEST_F(ListModeTest, RefusedRowWriteIsCountedAndTheListingGoesOn) {
    useTwoInputsAndOneOutput();
    listing.failWrite(2);

    run();

    EXPECT_EQ(returnCode, returnTableFailed);
    EXPECT_EQ(listedRows(), (std::vector<ListedRow>{twoInputsAndOneOutput[0], twoInputsAndOneOutput[2]}));
    EXPECT_EQ(listingLines(), linesFor(twoInputsAndOneOutput)) << "the refused row is logged all the same";
    EXPECT_EQ(numbered(), (std::vector<Logged>{{messageRowsNotWritten, {"1"}}}));
    EXPECT_NE(host.log().text().find("could not be written"), std::string::npos) << host.log().text();
}

// Values that never reach the row end the listing there: the rows before it
// stay, whole, and the field is neither written nor logged.
TEST_F(ListModeTest, RowThatCannotBeMovedEndsTheListing) {
    useTwoInputsAndOneOutput();
    // The second move fails, so only LONGNAME is stored and logged. The SCORE output after it is
    // not attempted, in contrast to a refused row write.
    listing.failCall("xyvput", zxhost::tableStatusRefused, 2);

    run();

    EXPECT_EQ(returnCode, returnTableFailed);
    EXPECT_EQ(listedRows(), (std::vector<ListedRow>{twoInputsAndOneOutput[0]}));
    EXPECT_EQ(listingLines(), linesFor({twoInputsAndOneOutput[0]}));
    EXPECT_EQ(numbered(), (std::vector<Logged>{{messageResultNotMoved, {"2"}}}));
    EXPECT_EQ(listing.openBindings(), 0);
}

// Every allocation of a listing failed in turn: each call ends cleanly, and
// only the last one, the row buffer, ends with the listing-memory code.
TEST_F(ListModeTest, EveryFailedAllocationEndsCleanlyAndTheRowBufferWith1016) {
    useTwoInputsAndOneOutput();
    // The counter is cumulative, so the difference around one successful run gives the number of
    // allocations a listing makes. The loop relies on later runs allocating in the same sequence.
    int64_t before = host.pool().allocations();
    run();
    ASSERT_EQ(returnCode, returnFinished);
    int64_t allocations = host.pool().allocations() - before;
    ASSERT_GT(allocations, 0);

    for (int64_t failing = 1; failing <= allocations; ++failing) {
        SCOPED_TRACE("allocation " + std::to_string(failing) + " of " + std::to_string(allocations));
        // A new table for each round keeps columns and rows of earlier rounds out of the checks.
        Table table;
        // Reset to a value no check accepts, so a call that never set its code could not pass on
        // the result of the round before.
        returnCode = -1;
        host.pool().failAllocation(failing);
        call(table);
        // Disarms the failure before the checks and the next round.
        host.pool().failAllocation(0);
        EXPECT_EQ(host.pool().blocksInUse(), 0) << host.pool().leakReport();
        EXPECT_EQ(table.openBindings(), 0);
        // Every connector made must have been released, over all rounds so far.
        EXPECT_EQ(script.made, script.released);
        if (failing == allocations) {
            EXPECT_EQ(returnCode, returnListingMemory);
            // The row buffer is obtained before any column is declared, so its failure leaves the
            // table untouched.
            EXPECT_TRUE(table.columns().empty());
        } else {
            // Earlier allocations belong to different steps, so the code depends on which one
            // failed. Finishing normally is accepted too, but the listing-memory code is not.
            EXPECT_TRUE(returnCode == returnFinished || returnCode == returnServiceFailed ||
                        returnCode == returnTableFailed)
                << returnCode;
        }
    }
}

}  // namespace
