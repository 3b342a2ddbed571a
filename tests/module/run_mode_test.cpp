// The run mode end to end: an input table of the stand-in host streamed to
// the scripted connector in blocks of rows, every execution's result rows
// converted and written to the output table, and everything released.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host/host.h"
#include "host/table.h"
#include "platform/messages.h"
#include "tests/support/logged_messages.h"
#include "tests/support/module_fixture.h"
#include "tests/support/named_cases.h"
#include "tests/support/request_record.h"
#include "zxsrv.h"

namespace {

using zxhost::CellValue;
using zxhost::characterColumn;
using zxhost::numericColumn;
using zxhost::Table;
using zxhost::TableColumn;
using zxtest::ConnectorScript;
using zxtest::ExecutedBlock;
using zxtest::ResultRows;
using zxtest::ScriptedField;

constexpr const char* serverUrl = "http://dms.example:8080";
// A NaN built from its bit pattern, since no ordinary literal selects a particular one. Being a
// NaN it is not equal to itself or to 0, so the Boolean test "not zero" would hold for it; the
// MissingBoolean case therefore expects an empty text and not "true".
const double missingValue = std::bit_cast<double>(uint64_t{0xFFFFFE0000000000});
// Whole seconds counted from the start of 1970 with no time zone applied. The same number serves
// as a cell to be sent as a date text and as the expected cell when such a text comes back.
constexpr double secondsAt20240102T030405 = 1704164645;  // 2024-01-02T03:04:05

using zxtest::PrintTo;

using zxtest::Logged;

// The number in the name is the table row counted from 1, so a name found in an execution or in
// the output tells which input row it came from.
std::string rowName(int row) { return "row" + std::to_string(row); }

// "row<first>" to "row<last>".
std::vector<std::string> rowNames(int first, int last) {
    // An empty range is allowed: rowNames(1, 0) returns no names, which the cases that send or
    // write nothing rely on.
    std::vector<std::string> names;
    for (int row = first; row <= last; ++row) names.push_back(rowName(row));
    return names;
}

using Blocks = std::vector<std::vector<std::string>>;

std::string trailingBlanksDropped(std::string text) {
    // For a text that is empty or all blanks find_last_not_of returns npos, and npos + 1 wraps to
    // 0, so the whole text is erased. Blanks inside the text and in front of it stay.
    text.erase(text.find_last_not_of(' ') + 1);
    return text;
}

// A test adjusts the request fields, the two tables and the script, calls run(), and then checks
// the return code, the connector's recorded calls, the executed blocks and the output table. The
// settings have to be made before run(), because the module's entry point does the whole job in
// that one call.
class RunModeTest : public zxtest::ModuleTest, protected zxtest::RequestRecord {
protected:
    RunModeTest() {
        // With blocks of 4 the ten-row tables of many tests go out as 4, 4 and 2 rows, so one run
        // covers a first block, a following one and a short last one.
        blockSize = 4;
        minimumVersion = 7;
        request.serviceName = "scoreService";
        request.serverUrl = serverUrl;
        request.userName = "analyst";
        request.password = "pw-Secret1";
        // With trimming on, the eight-character NAME cell arrives at the connector as "row1"
        // without its blanks, which lets the tests compare the sent values with rowName directly.
        request.trimText = 1;
    }

    void SetUp() override {
        ModuleTest::SetUp();
        // A connector's release routine is a plain function pointer and cannot carry the fixture
        // along, so the running test is published here for probeRelease to find. This has to be
        // done before the module makes a connector.
        probed = this;
        registerProbedConnectors(host);
        // These two texts come back as the second and third insert of the expected message
        // runError, so a change here needs the same change there.
        script.runErrorMessage = "run refused";
        script.runErrorDetail = "quota";
    }

    void TearDown() override {
        // Cleared before the base class tears down, so a connector released from here on no longer
        // writes into this fixture. probeRelease still passes such a release on to the scripted
        // routine.
        probed = nullptr;
        ModuleTest::TearDown();
    }

    // The connector script under the three names on a host; every connector
    // made notes the tables' open bindings when it is released.
    void registerProbedConnectors(zxhost::Host& target) {
        zxhost::ConnectorFactory make = script.factory();
        // The factory is captured by value because this lambda is registered with the host and
        // runs long after this function has returned.
        auto factory = [make](void* context) {
            Connector* connector = make(context);
            // The connector's own release routine is saved before it is replaced, as probeRelease
            // has to finish with it. There is one slot for all connectors, so it holds the routine
            // of the connector made last.
            scriptedRelease = connector->release;
            connector->release = probeRelease;
            return connector;
        };
        // All three names get the same factory, so whichever of them is asked for yields a probed
        // connector that records into the one script.
        for (std::u32string name : {U"jwcnx", U"jwcnxssl", U"jwcnxwln"}) {
            target.extensions().registerFactory(name, factory);
        }
    }

    // The usual service: NAME (text) and AMOUNT (real) in, LABEL (text) out,
    // every result row the NAME of one input row.
    void useNamesAndAmounts(int rows) {
        // A failing ASSERT in a helper returns from the helper only. The test that called it goes
        // on, with the table and script set up just as far as this point.
        ASSERT_TRUE(input.addColumn(characterColumn("NAME", 8)));
        ASSERT_TRUE(input.addColumn(numericColumn("AMOUNT")));
        // Row 3 becomes "row3" with the amount 3.5. Halves are exact in binary floating point, so
        // the amounts can be compared with plain equality after their trip through text and back.
        for (int row = 1; row <= rows; ++row) input.appendRow({rowName(row), row + 0.5});
        script.inputs = {{"NAME", fieldString, 8}, {"AMOUNT", fieldReal, 8}};
        script.outputs = {{"LABEL", fieldString, 8}};
        // The answer is built from what the connector received, not from the table. A row that was
        // lost, repeated or sent with its NAME unset therefore shows up in the output as well.
        script.results = [](const ExecutedBlock& block) {
            ResultRows rows;
            for (const auto& row : block.rows) rows.push_back({row[0]});
            return rows;
        };
    }

    // LABEL (text) and TOTAL (real) out: every result row the NAME and the
    // AMOUNT of one input row.
    void answerWithLabelAndTotal() {
        // Where useNamesAndAmounts is used too, this has to be called after it, because that
        // helper sets both the outputs and the results itself and would replace these.
        script.outputs = {{"LABEL", fieldString, 8}, {"TOTAL", fieldReal, 8}};
        script.results = [](const ExecutedBlock& block) {
            ResultRows rows;
            for (const auto& row : block.rows) rows.push_back({row[0], row[1]});
            return rows;
        };
    }

    void run() { call(input, output); }

    void call(Table& in, Table& out) {
        // Both tables are noted before the module is entered, since probeRelease reads their open
        // bindings while the call is still running. The tables are parameters because the
        // allocation tests run over tables of their own.
        callInput = &in;
        callOutput = &out;
        request.inputTable = in.handle();
        request.outputTable = out.handle();
        zxsrvpl1(nullptr, &request);
    }

    // Per execution, the value of one input field in every row sent.
    Blocks sent(size_t field = 0) const {
        Blocks blocks;
        for (const ExecutedBlock& block : script.executions) {
            std::vector<std::string> values;
            // A row with fewer fields than asked for gives "(no field)", which keeps it apart from
            // a field that was there but left unset, shown as an empty text.
            for (const auto& row : block.rows) values.push_back(field < row.size() ? row[field] : "(no field)");
            blocks.push_back(values);
        }
        return blocks;
    }

    // The first character column of every output row, without its blanks.
    std::vector<std::string> writtenLabels() const {
        std::vector<std::string> labels;
        // With no rows in the output no cell is touched, so this also works for a table whose
        // columns were never declared and then returns an empty list.
        for (int64_t row = 0; row < output.rowCount(); ++row) {
            labels.push_back(trailingBlanksDropped(output.text(row, 0)));
        }
        return labels;
    }

    std::vector<Logged> numbered() { return zxtest::numberedMessages(host.log()); }

    // The connector calls as "operation(argument,...)", from the first call
    // of the operation given on.
    std::vector<std::string> callsFrom(std::string_view first) const {
        std::vector<std::string> shown;
        // Once the operation has been seen, everything after it is listed, up to the end of the
        // script's record. Comparing the whole tail also catches unexpected calls after the
        // interesting ones. If the operation was never called the result is empty.
        bool started = false;
        for (const zxtest::ConnectorCall& each : script.calls) {
            started = started || each.operation == first;
            if (!started) continue;
            std::string text = each.operation + "(";
            for (size_t index = 0; index < each.arguments.size(); ++index) {
                // The comma goes in front of each argument but the first, so the arguments 0 and
                // row1 of runSetValue give "runSetValue(0,row1)", and a call without arguments
                // ends in "()".
                text += (index > 0 ? "," : "") + each.arguments[index];
            }
            shown.push_back(text + ")");
        }
        return shown;
    }

    // Counts single field definitions, not rounds: a service with two inputs that are defined for
    // three blocks gives 6.
    int definitions() const { return script.count("runDefineInput"); }

    static void probeRelease(Connector* self) {
        // The bindings of both tables are added up before the scripted release runs, so the sum
        // shows what was still open at that moment. The scripted routine is called in either case,
        // because it does the real release and the tests look for its entry in the record.
        if (probed != nullptr && probed->callInput != nullptr) {
            probed->bindingsAtRelease = probed->callInput->openBindings() + probed->callOutput->openBindings();
        }
        scriptedRelease(self);
    }

    static inline RunModeTest* probed = nullptr;
    // Static because probeRelease, having no fixture of its own, needs it. It is set whenever a
    // connector is made, which happens before any release can come through probeRelease.
    static inline void (*scriptedRelease)(Connector*) = nullptr;

    ConnectorScript script;
    Table input;
    Table output;
    Table* callInput = nullptr;
    Table* callOutput = nullptr;
    // Starts at -1, a value no sum of bindings gives. A test that expects 0 thus also fails when
    // the connector was never released.
    int bindingsAtRelease = -1;
};

// ---- The whole lifecycle ----------------------------------------------------

TEST_F(RunModeTest, DrivesBothConnectionsThroughTheirLifecycleInOrder) {
    useNamesAndAmounts(3);
    answerWithLabelAndTotal();
    // Three rows in blocks of 2 give one full block and one of a single row, enough to show which
    // calls are repeated for a block and which are made once for the connection.
    blockSize = 2;

    run();

    EXPECT_EQ(returnCode, returnFinished);
    // The info connection is closed before the run connection opens. Inputs are defined anew for
    // each block, and results are fetched row by row: the first argument of runGetValue is the
    // field, the second the result row, which starts at 0 again in the second block. The final 2
    // of runOpen is not the block size, as the empty-table test expects the same 2 with blocks of
    // 4.
    EXPECT_EQ(callsFrom("infoOpen"),
              (std::vector<std::string>{
                  "infoOpen(http://dms.example:8080,8080)",
                  "infoSetTimeout(30)",
                  "infoPrepare()",
                  "infoSetCredentials(analyst,pw-Secret1)",
                  "infoGetServerVersion()",
                  "infoGetColumnCounts(scoreService)",
                  "infoGetInputColumn(0)",
                  "infoGetInputColumn(1)",
                  "infoGetOutputColumn(0)",
                  "infoGetOutputColumn(1)",
                  "infoClose()",
                  "runOpen(http://dms.example:8080,8080,scoreService,2)",
                  "runPrepare()",
                  "runSetCredentials(analyst,pw-Secret1)",
                  "runSetTimeout(30)",
                  // The first block: rows 1 and 2. Text capacity is 4 bytes a character, numbers get 32.
                  "runDefineInput(0,NAME,0,32)",
                  "runDefineInput(1,AMOUNT,3,32)",
                  "runNewRow()",
                  "runSetValue(0,row1)",
                  "runSetValue(1,1.5)",
                  "runNewRow()",
                  "runSetValue(0,row2)",
                  "runSetValue(1,2.5)",
                  "runExecute()",
                  "runGetRowCount()",
                  "runGetValue(0,0)",
                  "runGetValue(1,0)",
                  "runGetValue(0,1)",
                  "runGetValue(1,1)",
                  // The second block: row 3.
                  "runDefineInput(0,NAME,0,32)",
                  "runDefineInput(1,AMOUNT,3,32)",
                  "runNewRow()",
                  "runSetValue(0,row3)",
                  "runSetValue(1,3.5)",
                  "runExecute()",
                  "runGetRowCount()",
                  "runGetValue(0,0)",
                  "runGetValue(1,0)",
                  "runClose()",
                  "release()",
              }));
    // An ASSERT here, because the cells of the third row are read below and a shorter table has
    // none.
    ASSERT_EQ(output.rowCount(), 3);
    EXPECT_EQ(writtenLabels(), rowNames(1, 3));
    // A LABEL of 8 characters is a column of 8 * 4 = 32 bytes, so the 4 bytes of "row1" are
    // followed by 28 blanks.
    EXPECT_EQ(output.text(0, 0), "row1" + std::string(28, ' '));
    EXPECT_EQ(output.number(2, 1), 3.5);
    EXPECT_TRUE(host.log().entries().empty()) << host.log().text();
    EXPECT_EQ(bindingsAtRelease, 0) << "both vectors are terminated before the connector is released";
    EXPECT_EQ(input.openBindings() + output.openBindings(), 0);
}

// ---- Blocks -------------------------------------------------------------------

struct BlockCase {
    const char* name;
    const char* memberType;
    int rows;
    // A reported count that differs from the rows in memory shows which of the two the module goes
    // by.
    std::optional<int64_t> reportedCount;  // what item 2 reports; the rows in memory when absent
    bool countUnknown;                     // item 2 reports -1
    int32_t blockSize;
    std::vector<int> blocks;  // rows of each execution
    // Can be one more than the number of blocks: where the size is unknown, the inputs are defined
    // for a further block before a read finds the end. That round executes nothing, so it adds to
    // the definitions but not to the blocks.
    int definitionRounds;     // how often the inputs are defined
};

class BlockShape : public RunModeTest, public ::testing::WithParamInterface<BlockCase> {};

TEST_P(BlockShape, SendsEveryRowOnceInBlocksOfTheSettledSize) {
    const BlockCase& shape = GetParam();
    useNamesAndAmounts(shape.rows);
    input.setMemberType(shape.memberType);
    if (shape.reportedCount) input.setReportedRowCount(*shape.reportedCount);
    // An absent count is passed on explicitly here, unlike a case without a reported count, where
    // the table goes on reporting its rows in memory. It is applied last and would override a
    // reported number.
    if (shape.countUnknown) input.setReportedRowCount(std::nullopt);
    blockSize = shape.blockSize;

    run();

    EXPECT_EQ(returnCode, returnFinished) << host.log().text();
    std::vector<int> blocks;
    std::vector<std::string> names;
    for (const auto& block : sent()) {
        blocks.push_back(static_cast<int>(block.size()));
        names.insert(names.end(), block.begin(), block.end());
    }
    EXPECT_EQ(blocks, shape.blocks);
    // The expected names follow from the expected blocks and not from the table. With 7 rows but a
    // reported count of 5 the blocks 2, 2 and 1 add up to 5, so the list has to end at row5.
    int total = 0;
    for (int size : shape.blocks) total += size;
    EXPECT_EQ(names, rowNames(1, total)) << "rows in table order, none twice";
    // Two fields are defined in a round: the view of 250 rows in blocks of 100 takes 4 rounds and
    // so 8 definitions.
    EXPECT_EQ(definitions(), 2 * shape.definitionRounds);
    EXPECT_EQ(writtenLabels(), rowNames(1, total));
    EXPECT_EQ(script.count("runClose"), 1);
}

// A block size of 0 asks for everything at once: 10 counted rows make one block and one round,
// while a view of 250 rows needs a second round to learn that it has ended. The type is matched by
// its beginning and by case, so SQLVIEWX is treated as a view but SQLVIE and sqlview are not. A
// negative size still defines the inputs once; an empty counted table does not define them at all.
INSTANTIATE_TEST_SUITE_P(
    RunMode, BlockShape,
    ::testing::Values(
        BlockCase{"TableInBlocksOfFour", "DATA", 10, {}, false, 4, {4, 4, 2}, 3},
        BlockCase{"TableInOneBlock", "DATA", 10, {}, false, 0, {10}, 1},
        BlockCase{"BlockLargerThanTheTable", "DATA", 3, {}, false, 50, {3}, 1},
        // A view's size is unknown: the loop goes on until a block reads nothing.
        BlockCase{"ViewInBlocksOfHundred", "SQLVIEW", 250, {}, false, 100, {100, 100, 50}, 4},
        BlockCase{"ViewInOneBlock", "SQLVIEW", 250, {}, false, 0, {250}, 2},
        BlockCase{"ExternalFileInOneBlock", "XELDSV", 7, {}, false, 0, {7}, 2},
        BlockCase{"OdbcTableInOneBlock", "ODBC", 7, {}, false, 0, {7}, 2},
        BlockCase{"LongerViewTypeInOneBlock", "SQLVIEWX", 7, {}, false, 0, {7}, 2},
        BlockCase{"LongerExternalTypeInOneBlock", "XELDSVCSV", 7, {}, false, 0, {7}, 2},
        BlockCase{"LongerOdbcTypeInOneBlock", "ODBCLINK", 7, {}, false, 0, {7}, 2},
        BlockCase{"ViewIgnoresTheReportedCount", "SQLVIEW", 7, 3, false, 0, {7}, 2},
        // Anything else is sized by its row count.
        BlockCase{"LowerCaseViewTypeIsCounted", "sqlview", 7, 3, false, 0, {3}, 1},
        BlockCase{"ShortenedViewTypeIsCounted", "SQLVIE", 7, 3, false, 0, {3}, 1},
        BlockCase{"CountLimitsTheRowsRead", "DATA", 7, 5, false, 2, {2, 2, 1}, 3},
        BlockCase{"UnknownCountReadsToTheEnd", "DATA", 7, {}, true, 3, {3, 3, 1}, 4},
        BlockCase{"UnknownCountInOneBlock", "DATA", 7, {}, true, 0, {7}, 2},
        BlockCase{"NegativeBlockSizeSendsNothing", "DATA", 5, {}, false, -1, {}, 1},
        BlockCase{"EmptyTableDefinesNothing", "DATA", 0, {}, false, 4, {}, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// A counted table that ends before the rows it reports: the rows it had are
// sent and written, and the run ends as the table's failure, naming how far
// it got. A view or a table of unknown count ends that way as a success.
struct ShortTableCase {
    const char* name;
    int rows;
    // Larger than the rows in every case here, which is what makes the table end early.
    int64_t reportedCount;
    int32_t blockSize;
    std::vector<int> blocks;
};

class ShortTable : public RunModeTest, public ::testing::WithParamInterface<ShortTableCase> {};

TEST_P(ShortTable, EndsTheRunAsTheTablesFailureAfterItsRows) {
    const ShortTableCase& shape = GetParam();
    useNamesAndAmounts(shape.rows);
    input.setReportedRowCount(shape.reportedCount);
    blockSize = shape.blockSize;

    run();

    EXPECT_EQ(returnCode, returnTableFailed);
    // The message carries the rows that were read and the rows that were reported, here 7 and 10
    // in the first case.
    EXPECT_EQ(numbered(), (std::vector<Logged>{{messageTableEndedEarly,
                                                {std::to_string(shape.rows), std::to_string(shape.reportedCount)}}}));
    std::vector<int> blocks;
    for (const auto& block : sent()) blocks.push_back(static_cast<int>(block.size()));
    EXPECT_EQ(blocks, shape.blocks);
    EXPECT_EQ(writtenLabels(), rowNames(1, shape.rows));
    // After the last row a single further read reports the end, and the table is not asked again:
    // 7 rows take 8 attempts.
    EXPECT_EQ(input.readAttempts(), shape.rows + 1) << "one read finds the end";
    EXPECT_EQ(script.count("runClose"), 1);
}

// With 7 of 10 rows the eighth read, inside the second block, finds the end, and the 3 rows
// already in the block are still executed. With 8 of 10 the ninth read would have begun a third
// block; it holds no row and is not executed. The huge count is 2^32 + 2, so a count cut to 32
// bits would give blocks of 2 rows instead of one block of 7.
INSTANTIATE_TEST_SUITE_P(
    RunMode, ShortTable,
    ::testing::Values(ShortTableCase{"EndsInItsLastBlock", 7, 10, 4, {4, 3}},
                      ShortTableCase{"EndsAtABlockBoundary", 8, 10, 4, {4, 4}},
                      // A count beyond 32 bits gives the largest block, never a wrapped one (2).
                      ShortTableCase{"HugeCountIsCappedNotWrapped", 7, int64_t{4294967298}, 0, {7}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(RunModeTest, EmptyTableOpensPreparesAndClosesTheRunConnectionOnly) {
    useNamesAndAmounts(0);

    run();

    EXPECT_EQ(returnCode, returnFinished);
    // The connection is set up completely although there is nothing to send, but no input is
    // defined and nothing is executed between the timeout and the close.
    EXPECT_EQ(callsFrom("runOpen"),
              (std::vector<std::string>{"runOpen(http://dms.example:8080,8080,scoreService,2)", "runPrepare()",
                                        "runSetCredentials(analyst,pw-Secret1)", "runSetTimeout(30)", "runClose()",
                                        "release()"}));
    EXPECT_EQ(output.rowCount(), 0);
    ASSERT_EQ(output.columns().size(), 1U) << "the output columns are declared all the same";
}

TEST_F(RunModeTest, NegativeBlockSizeDefinesTheInputsOnceAndReadsNothing) {
    useNamesAndAmounts(5);
    blockSize = -3;

    run();

    EXPECT_EQ(returnCode, returnFinished);
    // The table has rows, so a block is begun and its inputs are defined, yet a block of negative
    // size takes no row. It is neither executed nor repeated, and the run ends as a success
    // instead of looping.
    EXPECT_EQ(callsFrom("runSetTimeout"),
              (std::vector<std::string>{"runSetTimeout(30)", "runDefineInput(0,NAME,0,32)",
                                        "runDefineInput(1,AMOUNT,3,32)", "runClose()", "release()"}));
    EXPECT_EQ(input.readAttempts(), 0);
    EXPECT_EQ(output.rowCount(), 0);
}

TEST_F(RunModeTest, ServiceWithoutInputFieldsIsNeverExecuted) {
    useNamesAndAmounts(3);
    // Only the service loses its inputs; the table keeps its columns and rows. The checks show
    // that the rows alone do not start an execution and that the table is not even read.
    script.inputs.clear();

    run();

    EXPECT_EQ(returnCode, returnFinished);
    EXPECT_EQ(callsFrom("runSetTimeout"), (std::vector<std::string>{"runSetTimeout(30)", "runClose()", "release()"}));
    EXPECT_EQ(input.readAttempts(), 0);
    EXPECT_EQ(output.rowCount(), 0);
}

TEST_F(RunModeTest, ServiceWithoutOutputFieldsWritesOneEmptyRowPerResultRow) {
    useNamesAndAmounts(3);
    script.outputs.clear();
    // Gives result rows without any field, one more than the rows received. The surplus row shows
    // that the output follows the connector's row count and not the number of rows sent.
    script.results = [](const ExecutedBlock& block) { return ResultRows(block.rows.size() + 1); };
    blockSize = 2;

    run();

    EXPECT_EQ(returnCode, returnFinished);
    EXPECT_TRUE(output.columns().empty());
    EXPECT_EQ(output.rowCount(), 3 + 2) << "blocks of 2 and 1 rows, each answered with one row more";
    EXPECT_EQ(script.count("runGetValue"), 0);
}

// ---- A value that cannot be sent ----------------------------------------------

struct UnsentCase {
    const char* name;
    int failingRow;     // the table row whose COUNT cannot be sent, from 1
    // Table row 7 is the third row of the second block, so its index is 2. The index starts at 0
    // in each block, while failingRow counts from 1 over the whole table.
    int64_t rowIndex;   // the row the message names, from 0 in its block
    Blocks blocks;
};

class UnsentValue : public RunModeTest, public ::testing::WithParamInterface<UnsentCase> {};

// Rows are never skipped: block start grows by the rows taken from the
// table, so the rows after a failed one go on in the next blocks.
TEST_P(UnsentValue, EndsItsBlockWithThatRow) {
    const UnsentCase& unsent = GetParam();
    ASSERT_TRUE(input.addColumn(characterColumn("NAME", 8)));
    ASSERT_TRUE(input.addColumn(numericColumn("COUNT")));
    // A number too wide for the integer text cannot be sent.
    for (int row = 1; row <= 10; ++row) input.appendRow({rowName(row), row == unsent.failingRow ? 1e300 : double(row)});
    // A number goes to an integer field as text 32 characters wide, and 1e300 would need 301
    // digits. The other rows hold small whole numbers that fit.
    script.inputs = {{"NAME", fieldString, 8}, {"COUNT", fieldInteger, 8}};
    script.outputs = {{"LABEL", fieldString, 8}};
    script.results = [](const ExecutedBlock& block) {
        ResultRows rows;
        for (const auto& row : block.rows) rows.push_back({row[0]});
        return rows;
    };
    blockSize = 4;

    run();

    EXPECT_EQ(returnCode, returnFinished);
    EXPECT_EQ(numbered(),
              (std::vector<Logged>{{messageValueNotTransferred, {"COUNT", std::to_string(unsent.rowIndex)}}}));
    EXPECT_EQ(sent(0), unsent.blocks);
    // Ten rows with two values each make 20 calls, less the one for the value that could not be
    // turned into text. The NAME of the failed row is set, because it comes first.
    EXPECT_EQ(script.count("runSetValue"), 2 * 10 - 1);
    EXPECT_EQ(writtenLabels(), rowNames(1, 10));
    // The failed row is executed with its COUNT not set.
    const ExecutedBlock& failed = script.executions[unsent.failingRow <= 4 ? 0 : 1];
    // The failed row closes its block, so it is the last one there. Rows 1 to 4 fail in the first
    // block and later ones in the second, since an undisturbed first block holds exactly four
    // rows.
    EXPECT_EQ(failed.rows.back()[1], "");
    EXPECT_EQ(failed.rows.back()[0], rowName(unsent.failingRow));
}

// A failure at row 2 cuts the first block to two rows, and the remaining eight go on in full
// blocks, 3 to 6 and 7 to 10. A failure at row 7 leaves the first block whole and ends the second
// after 5, 6 and 7, so 8 to 10 make the third.
INSTANTIATE_TEST_SUITE_P(
    RunMode, UnsentValue,
    ::testing::Values(UnsentCase{"SecondRow", 2, 1, {{"row1", "row2"}, rowNames(3, 6), rowNames(7, 10)}},
                      UnsentCase{"ThirdRowOfTheSecondBlock", 7, 2, {rowNames(1, 4), rowNames(5, 7), rowNames(8, 10)}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Connector failures ---------------------------------------------------------

struct ConnectorFailureCase {
    const char* name;
    const char* operation;
    // Counts the calls of this operation over the whole run, from 1. With two input fields the
    // fourth runDefineInput is the second field of the second block, and the third runSetValue is
    // the first value of the second row.
    int nth;
    const char* macroText;
    int32_t code;
    std::vector<Logged> messages;
    Blocks blocks;  // the names sent, per execution
    // False only where opening the connection itself failed; a connection that was opened is
    // closed even when a later operation fails.
    bool runClosed;
};

// The texts are those SetUp gives the script. The tests compare whole messages, so the connector's
// text and its detail both have to reach the log.
const Logged runError{messageConnectorError, {"LVC", "run refused", "quota"}};

class ConnectorFailure : public RunModeTest, public ::testing::WithParamInterface<ConnectorFailureCase> {};

// Of these cases only a failed runSetValue lets the run finish. There the second row stays in its
// block with its NAME unset, so an empty name is sent and written, and the run resumes at row 3.
// In the others the rows already begun are executed first, and then the run stops with
// returnServiceFailed.
TEST_P(ConnectorFailure, IsReportedAndTheRunGoesOnOrStopsAsTheOperationWants) {
    const ConnectorFailureCase& failure = GetParam();
    useNamesAndAmounts(10);
    request.macroText = failure.macroText;
    script.fail(failure.operation, 7, failure.nth);

    run();

    EXPECT_EQ(returnCode, failure.code);
    EXPECT_EQ(numbered(), failure.messages);
    EXPECT_EQ(sent(0), failure.blocks);
    EXPECT_EQ(script.count("runClose"), failure.runClosed ? 1 : 0);
    EXPECT_EQ(script.count("release"), 1);
    EXPECT_EQ(script.calls.back().operation, "release");
    std::vector<std::string> written;
    // Since LABEL repeats the NAME that was sent, the expected output is simply the executed
    // blocks put together, including the empty name of a row that was begun but not filled.
    for (const auto& block : failure.blocks) written.insert(written.end(), block.begin(), block.end());
    EXPECT_EQ(writtenLabels(), written) << "every executed block's results are written";
}

// A connector operation that fails ends the run as the service's failure,
// after the rows begun before it are executed and written; a value that
// cannot be set ends only its block, with the row sent as far as it got.
INSTANTIATE_TEST_SUITE_P(
    RunMode, ConnectorFailure,
    ::testing::Values(
        ConnectorFailureCase{"RunOpen", "runOpen", 1, nullptr, returnServiceFailed,
                             {{messageConnectFailed, {serverUrl, "8080"}}}, {}, false},
        ConnectorFailureCase{"DefineInputFirstBlock", "runDefineInput", 1, nullptr, returnServiceFailed, {runError},
                             {}, true},
        ConnectorFailureCase{"DefineInputSecondBlock", "runDefineInput", 4, nullptr, returnServiceFailed, {runError},
                             {rowNames(1, 4)}, true},
        ConnectorFailureCase{"NewRowFirstRow", "runNewRow", 1, nullptr, returnServiceFailed, {runError}, {}, true},
        // The third row is taken from the table but never begun on the service.
        ConnectorFailureCase{"NewRowThirdRow", "runNewRow", 3, nullptr, returnServiceFailed, {runError},
                             {{"row1", "row2"}}, true},
        ConnectorFailureCase{"NewRowFirstRowOfTheSecondBlock", "runNewRow", 5, nullptr, returnServiceFailed,
                             {runError}, {rowNames(1, 4)}, true},
        // The second row's first value: the row is begun, so it is executed, empty.
        ConnectorFailureCase{"SetValueSecondRow", "runSetValue", 3, nullptr, returnFinished, {runError},
                             {{"row1", ""}, rowNames(3, 6), rowNames(7, 10)}, true},
        ConnectorFailureCase{"ExecuteFirstBlock", "runExecute", 1, nullptr, returnServiceFailed, {runError}, {}, true},
        ConnectorFailureCase{"ExecuteSecondBlock", "runExecute", 2, nullptr, returnServiceFailed, {runError},
                             {rowNames(1, 4)}, true},
        ConnectorFailureCase{"ExecuteWithMacros", "runExecuteWithMacros", 1, "'REGION'='EAST'", returnServiceFailed,
                             {runError}, {}, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(RunModeTest, FailedRunOpenCallsNothingMoreOnTheRunConnection) {
    useNamesAndAmounts(3);
    script.fail("runOpen", 21);

    run();

    // A connection that did not open is not closed, nor asked for its error: the connector's
    // release follows at once.
    EXPECT_EQ(callsFrom("runOpen"),
              (std::vector<std::string>{"runOpen(http://dms.example:8080,8080,scoreService,2)", "release()"}));
    EXPECT_EQ(input.readAttempts(), 0);
}

TEST_F(RunModeTest, FailedExecutionReadsNoResults) {
    useNamesAndAmounts(3);
    script.fail("runExecute", 7, 1);

    run();

    // The error text is fetched while the connection is still open, so runGetError comes before
    // runClose. No row count or value is asked for, as the failed execution has no results.
    EXPECT_EQ(callsFrom("runExecute"),
              (std::vector<std::string>{"runExecute()", "runGetError()", "runClose()", "release()"}));
}

// ---- Macros -----------------------------------------------------------------------

TEST_F(RunModeTest, MacrosGoWithEveryExecution) {
    useNamesAndAmounts(10);
    request.macroText = "'REGION'='EAST' 'LIMIT'='10'";

    run();

    EXPECT_EQ(returnCode, returnFinished);
    ASSERT_EQ(script.executions.size(), 3U);
    // The ten rows take three executions, and each has to carry the macros again. The pairs arrive
    // in the order of the text and without their quotes.
    for (const ExecutedBlock& block : script.executions) {
        EXPECT_TRUE(block.withMacros);
        EXPECT_EQ(block.macros,
                  (std::vector<std::pair<std::string, std::string>>{{"REGION", "EAST"}, {"LIMIT", "10"}}));
    }
    EXPECT_EQ(script.count("runExecute"), 0);
    EXPECT_EQ(script.argumentsOf("runExecuteWithMacros"), (std::vector<std::string>{"2"}));
}

TEST_F(RunModeTest, EmptyMacroTextExecutesWithoutMacros) {
    useNamesAndAmounts(3);
    // An empty text has the same effect as the null macro text of the plain failure cases: the
    // ordinary runExecute is used.
    request.macroText = "";

    run();

    EXPECT_EQ(returnCode, returnFinished);
    EXPECT_EQ(script.count("runExecute"), 1);
    EXPECT_EQ(script.count("runExecuteWithMacros"), 0);
}

struct MalformedMacroCase {
    const char* name;
    const char* macroText;
};

class MalformedMacros : public RunModeTest, public ::testing::WithParamInterface<MalformedMacroCase> {};

TEST_P(MalformedMacros, EndTheRunBeforeTheRunConnection) {
    useNamesAndAmounts(3);
    request.macroText = GetParam().macroText;

    run();

    EXPECT_EQ(returnCode, returnServiceFailed);
    // The macro text is judged after the info connection has closed and before the run connection
    // opens. A faulty text therefore costs no connection to the service and no read of the table.
    EXPECT_EQ(callsFrom("infoClose"), (std::vector<std::string>{"infoClose()", "release()"}));
    EXPECT_EQ(input.readAttempts(), 0);
}

// The third text lacks the quote that closes the name. Read up to the next quote the name would be
// "REGION=", and what follows is an E where the assignment should stand.
INSTANTIATE_TEST_SUITE_P(RunMode, MalformedMacros,
                         ::testing::Values(MalformedMacroCase{"NoAssignment", "'REGION'"},
                                           MalformedMacroCase{"UnquotedValue", "'REGION'=EAST"},
                                           MalformedMacroCase{"UnclosedName", "'REGION='EAST'"}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- The input table's information ---------------------------------------------

struct TableInformationCase {
    const char* name;
    const char* memberType;
    int failingCall;  // which xoinfo call fails: 1 the member type, 2 the row count
    int32_t code;
};

class TableInformation : public RunModeTest, public ::testing::WithParamInterface<TableInformationCase> {};

TEST_P(TableInformation, ThatCannotBeReadEndsTheRunBeforeTheRunConnection) {
    const TableInformationCase& information = GetParam();
    useNamesAndAmounts(3);
    input.setMemberType(information.memberType);
    // For a view the second call is set to fail as well, but it is never made, because the size of
    // a view is not asked for. The run then finishes with all three rows written.
    input.failCall("xoinfo", zxhost::tableStatusRefused, information.failingCall);

    run();

    EXPECT_EQ(returnCode, information.code);
    if (information.code == returnTableFailed) {
        EXPECT_EQ(callsFrom("infoClose"), (std::vector<std::string>{"infoClose()", "release()"}));
    } else {
        EXPECT_EQ(writtenLabels(), rowNames(1, 3));
    }
}

INSTANTIATE_TEST_SUITE_P(
    RunMode, TableInformation,
    ::testing::Values(TableInformationCase{"MemberType", "DATA", 1, returnTableFailed},
                      TableInformationCase{"RowCount", "DATA", 2, returnTableFailed},
                      TableInformationCase{"ViewNeedsNoRowCount", "SQLVIEW", 2, returnFinished}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Row faults -----------------------------------------------------------------

struct ReadFaultCase {
    const char* name;
    int rows;      // in the table, which reports them all
    int64_t row;   // the read that fails, from 1
    // When true the host reports the fault but keeps the row, and the module is expected to treat
    // it like any other row.
    bool stands;   // the host lets the row stand
    Blocks blocks;
};

class ReadFault : public RunModeTest, public ::testing::WithParamInterface<ReadFaultCase> {};

// A read the host refuses ends the run as the table's failure, naming the
// row, once the rows before it in its block are executed and written; the
// table is read no further. A row the host lets stand is read all the same.
TEST_P(ReadFault, EndsTheRunAfterTheRowsReadBeforeIt) {
    const ReadFaultCase& fault = GetParam();
    useNamesAndAmounts(fault.rows);
    input.failRead(fault.row, zxhost::tableStatusReadFailed, fault.stands);

    run();

    std::vector<std::string> written;
    for (const auto& block : fault.blocks) written.insert(written.end(), block.begin(), block.end());
    EXPECT_EQ(sent(0), fault.blocks);
    EXPECT_EQ(writtenLabels(), written);
    EXPECT_EQ(script.count("runClose"), 1);
    // A row that stands leaves no trace: it is part of its block, no message is logged and the run
    // succeeds. The checks below apply to refused reads only.
    if (fault.stands) {
        EXPECT_EQ(returnCode, returnFinished);
        EXPECT_TRUE(numbered().empty());
        return;
    }
    EXPECT_EQ(returnCode, returnTableFailed);
    // The row in this message is counted from 1 over the whole table. The first row of the second
    // block is therefore "5", unlike the index in the message for a value not transferred, which
    // starts at 0 in each block.
    EXPECT_EQ(numbered(), (std::vector<Logged>{{messageRowNotRead, {std::to_string(fault.row)}}}));
    EXPECT_EQ(input.readAttempts(), fault.row) << "no read after the refused one";
}

// A refused third read leaves two rows in the block, and they are executed. When the first read of
// a block is refused, that block is empty and not executed: a fault at row 5 leaves just the block
// 1 to 4, a fault at row 1 none at all.
INSTANTIATE_TEST_SUITE_P(
    RunMode, ReadFault,
    ::testing::Values(ReadFaultCase{"ThirdRow", 10, 3, false, {{"row1", "row2"}}},
                      ReadFaultCase{"FirstRowOfTheSecondBlock", 10, 5, false, {rowNames(1, 4)}},
                      ReadFaultCase{"FirstRowEndsTheRun", 10, 1, false, {}},
                      ReadFaultCase{"SecondOfFiveRows", 5, 2, false, {{"row1"}}},
                      ReadFaultCase{"LastRow", 5, 5, false, {rowNames(1, 4)}},
                      ReadFaultCase{"RowThatStands", 10, 3, true, {rowNames(1, 4), rowNames(5, 8), rowNames(9, 10)}}),
    [](const auto& info) { return std::string(info.param.name); });

// A refused write does not stop the run, but the run then ends as the
// table's failure, with the number of rows lost.
TEST_F(RunModeTest, RefusedRowWritesAreCountedAndTheRunGoesOn) {
    useNamesAndAmounts(6);
    blockSize = 3;
    // The two failures are the second and fifth write over the whole run. With blocks of 3 that
    // puts one in each block, so the final count has to be kept from block to block.
    output.failWrite(2);
    output.failWrite(5);

    run();

    EXPECT_EQ(returnCode, returnTableFailed);
    // Six result rows and six attempts: a refused row is not tried a second time.
    EXPECT_EQ(output.writeAttempts(), 6);
    EXPECT_EQ(writtenLabels(), (std::vector<std::string>{"row1", "row3", "row4", "row6"}));
    EXPECT_EQ(script.executions.size(), 2U);
    // One message for the run, with the number of lost rows and not their positions.
    EXPECT_EQ(numbered(), (std::vector<Logged>{{messageRowsNotWritten, {"2"}}}));
    EXPECT_NE(host.log().text().find("could not be written"), std::string::npos) << host.log().text();
}

// ---- Results that cannot be stored ------------------------------------------------

struct UnstorableCase {
    const char* name;
    ScriptedField field;        // the second output field
    std::string good;           // its value in the other result rows
    zxtest::ResultValue value;  // its value in the result row of one input row
    int badRow;                 // that input row, from 1
    // Input row 7 comes back as the third result row of the second block, so the index is 2. This
    // differs from badRow, which counts from 1 over the table.
    int64_t resultRow;          // the result row the message names, from 0 in its block
    int rowsWritten;
};

class UnstorableResult : public RunModeTest, public ::testing::WithParamInterface<UnstorableCase> {};

TEST_P(UnstorableResult, EndsTheRunWithTheRowsBeforeItWritten) {
    const UnstorableCase& result = GetParam();
    useNamesAndAmounts(10);
    script.outputs = {{"LABEL", fieldString, 8}, result.field};
    script.results = [&result](const ExecutedBlock& block) {
        ResultRows rows;
        for (const auto& row : block.rows) {
            // Rows are recognised by the NAME received, so the bad value stays with its input row
            // whichever block that row falls into.
            bool bad = row[0] == rowName(result.badRow);
            rows.push_back({row[0], bad ? result.value : zxtest::ResultValue(result.good)});
        }
        return rows;
    };

    run();

    EXPECT_EQ(returnCode, returnTableFailed);
    EXPECT_EQ(numbered(),
              (std::vector<Logged>{
                  {messageValueNotTransferred, {result.field.name, std::to_string(result.resultRow)}}}));
    EXPECT_EQ(writtenLabels(), rowNames(1, result.rowsWritten));
    // The block with the bad value has been executed by the time its results are read: bad rows 1
    // to 4 mean one execution, row 7 means two. The rest of the table is not sent.
    EXPECT_EQ(script.executions.size(), result.badRow <= 4 ? 1U : 2U) << "no block follows";
    EXPECT_EQ(callsFrom("runClose"), (std::vector<std::string>{"runClose()", "release()"}));
    // The third call from the end, before runClose and release, is the fetch of the bad value. No
    // further value is read and the connector is not asked for an error, since the fault lies in
    // storing the value.
    EXPECT_EQ(script.calls[script.calls.size() - 3].operation, "runGetValue");
}

// A null is refused even for a text field, while an empty text can be stored in one, as the
// OutputColumns test shows. For a Boolean the empty text is not readable either. In the
// second-block case rows 1 to 4 and then 5 and 6 are written, so six rows stay.
INSTANTIATE_TEST_SUITE_P(
    RunMode, UnstorableResult,
    ::testing::Values(
        UnstorableCase{"NullValue", ScriptedField{"TOTAL", fieldReal, 8}, "1", std::nullopt, 2, 1, 1},
        UnstorableCase{"NullValueInTheSecondBlock", ScriptedField{"TOTAL", fieldReal, 8}, "1", std::nullopt, 7, 2, 6},
        UnstorableCase{"NullText", ScriptedField{"NOTE", fieldString, 8}, "x", std::nullopt, 2, 1, 1},
        UnstorableCase{"RealThatDoesNotRead", ScriptedField{"TOTAL", fieldReal, 8}, "1", "abc", 2, 1, 1},
        UnstorableCase{"BooleanThatDoesNotRead", ScriptedField{"FLAG", fieldBoolean, 1}, "true", "", 2, 1, 1},
        UnstorableCase{"DateTimeThatDoesNotRead", ScriptedField{"WHEN", fieldDateTime, 8}, "2024-01-02T03:04:05",
                       "yesterday", 2, 1, 1},
        // An unknown type is declared as text, but no value of it can be stored.
        UnstorableCase{"UnknownType", ScriptedField{"ODD", 6, 8}, "1", "1", 1, 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// A service may answer a block with no rows at all: nothing is written and
// the run goes on.
TEST_F(RunModeTest, BlockWithoutResultsWritesNothingAndTheRunGoesOn) {
    useNamesAndAmounts(10);
    script.results = [](const ExecutedBlock& block) {
        ResultRows rows;
        // Only the second block starts with row5. Its execution succeeds with zero rows, so the
        // labels jump from row4 to row9.
        if (block.rows[0][0] == "row5") return rows;
        for (const auto& row : block.rows) rows.push_back({row[0]});
        return rows;
    };

    run();

    EXPECT_EQ(returnCode, returnFinished);
    EXPECT_EQ(script.executions.size(), 3U);
    std::vector<std::string> written = rowNames(1, 4);
    for (const std::string& name : rowNames(9, 10)) written.push_back(name);
    EXPECT_EQ(writtenLabels(), written);
    EXPECT_TRUE(numbered().empty());
}

// A count below 0 is the connector's failure: the block's results are lost,
// the run ends as the service's failure, and no block follows.
TEST_F(RunModeTest, ResultCountBelowZeroEndsTheRunAsTheServicesFailure) {
    useNamesAndAmounts(10);
    script.fail("runGetRowCount", 3, 2);  // the scripted connector then reports -3 rows

    run();

    EXPECT_EQ(returnCode, returnServiceFailed);
    EXPECT_EQ(numbered(), (std::vector<Logged>{runError}));
    // The second execution took place before its count was asked for, so both are recorded, but
    // only the results of the first reach the output.
    EXPECT_EQ(script.executions.size(), 2U);
    EXPECT_EQ(writtenLabels(), rowNames(1, 4));
    // Two blocks of four rows had been read. The ninth read would belong to a third block, which
    // must not begin once the count has failed.
    EXPECT_EQ(input.readAttempts(), 8) << "no row is read for a block that would follow";
    EXPECT_EQ(callsFrom("runGetRowCount").back(), "release()");
    EXPECT_EQ(script.count("runClose"), 1);
}

TEST_F(RunModeTest, IntegratedAuthenticationIsAskedForAgainBeforeTheRunConnection) {
    useNamesAndAmounts(1);
    setOptionString("(iwa=yes)");

    run();

    EXPECT_EQ(returnCode, returnFinished);
    // The request for integrated authentication is the very first connector call, ahead of the
    // info connection. The sequence below shows that it is repeated between the two connections.
    EXPECT_EQ(script.operations().front(), "useIntegratedAuth");
    std::vector<std::string> closing = callsFrom("infoClose");
    // An ASSERT, because the next check takes the first three entries and would run past the end
    // of a shorter list.
    ASSERT_GE(closing.size(), 3U);
    EXPECT_EQ(std::vector<std::string>(closing.begin(), closing.begin() + 3),
              (std::vector<std::string>{"infoClose()", "useIntegratedAuth()",
                                        "runOpen(http://dms.example:8080,8080,scoreService,2)"}));
}

// ---- What is sent -----------------------------------------------------------------

struct SentCase {
    const char* name;
    TableColumn column;  // named "V" to pair with the field, any other name to be absent
    CellValue cell;
    ScriptedField field;
    bool trimText;
    std::string sent;
    // The capacity declared to the service in bytes: four for each character of a text field, 32
    // for the other types, and 0 for a field without a column.
    int32_t declaredLength;
};

class SentValue : public RunModeTest, public ::testing::WithParamInterface<SentCase> {};

TEST_P(SentValue, IsTheHostValueAsTextOfTheFieldType) {
    const SentCase& value = GetParam();
    ASSERT_TRUE(input.addColumn(value.column));
    input.appendRow({value.cell});
    script.inputs = {value.field};
    request.trimText = value.trimText ? 1 : 0;
    // Needed by the case whose column is not called "V". Without this permission a field that
    // finds no column ends the run, as the test with the MISSING field shows.
    request.allowAbsentColumns = 1;

    run();

    EXPECT_EQ(returnCode, returnFinished) << host.log().text();
    ASSERT_EQ(script.executions.size(), 1U);
    const ExecutedBlock& block = script.executions[0];
    ASSERT_EQ(block.rows.size(), 1U);
    EXPECT_EQ(block.rows[0][0], value.sent);
    ASSERT_EQ(block.inputs.size(), 1U);
    bool absent = value.column.name != "V";
    // A field without a column is declared as text, whatever type the service gives it: the absent
    // real field arrives as fieldString with length 0 and an empty value.
    EXPECT_EQ(block.inputs[0].type, absent ? fieldString : value.field.type);
    EXPECT_EQ(block.inputs[0].length, value.declaredLength);
}

TableColumn textColumn(int32_t length) { return characterColumn("V", length); }
TableColumn numberColumn(std::string format = {}) { return numericColumn("V", 8, std::move(format)); }

// A text field of 1 character has room for 4 bytes, so "abcdef" is sent as "abcd". An integer is
// set to the right of its 32 characters, 30 blanks and "42", but a real number has no blanks. The
// field's type decides the form and not the column's format: a DATETIME column sent to a text
// field gives the bare number of seconds, and a plain number sent to a datetime field gives a date
// text of 19 characters and 13 blanks.
INSTANTIATE_TEST_SUITE_P(
    RunMode, SentValue,
    ::testing::Values(
        SentCase{"TextWithItsBlanks", textColumn(10), std::string("ab"), ScriptedField{"V", fieldString, 10}, false,
                 "ab        ", 40},
        SentCase{"TextTrimmed", textColumn(10), std::string("ab"), ScriptedField{"V", fieldString, 10}, true, "ab", 40},
        SentCase{"TextCutToItsCapacity", textColumn(10), std::string("abcdef"), ScriptedField{"V", fieldString, 1},
                 false, "abcd", 4},
        SentCase{"OtherTextTrimmed", textColumn(6), std::string("xy"), ScriptedField{"V", fieldOtherText, 6}, true,
                 "xy", 24},
        SentCase{"MultibyteTextTrimmed", textColumn(10), std::string("h\xC3\xA9llo"),
                 ScriptedField{"V", fieldString, 10}, true, "h\xC3\xA9llo", 40},
        SentCase{"RealFromTextIsAlwaysTrimmed", textColumn(8), std::string("2.5"), ScriptedField{"V", fieldReal, 8},
                 false, "2.5", 32},
        SentCase{"Integer", numberColumn(), 42.0, ScriptedField{"V", fieldInteger, 8}, false,
                 std::string(30, ' ') + "42", 32},
        SentCase{"Real", numberColumn(), 2.5, ScriptedField{"V", fieldReal, 8}, false, "2.5", 32},
        SentCase{"NumberToText", numberColumn(), 42.0, ScriptedField{"V", fieldString, 10}, false, "42", 40},
        SentCase{"BooleanZero", numberColumn(), 0.0, ScriptedField{"V", fieldBoolean, 1}, false, "false", 32},
        SentCase{"BooleanOne", numberColumn(), 1.0, ScriptedField{"V", fieldBoolean, 1}, false, "true", 32},
        SentCase{"BooleanNegativeHalf", numberColumn(), -0.5, ScriptedField{"V", fieldBoolean, 1}, false, "true", 32},
        SentCase{"MissingBoolean", numberColumn(), missingValue, ScriptedField{"V", fieldBoolean, 1}, false, "", 32},
        SentCase{"MissingInteger", numberColumn(), missingValue, ScriptedField{"V", fieldInteger, 8}, false, "", 32},
        SentCase{"MissingReal", numberColumn(), missingValue, ScriptedField{"V", fieldReal, 8}, false, "", 32},
        // The datetime format lays the value out over the whole width.
        SentCase{"DateTimeFromDateTimeColumn", numberColumn("DATETIME"), secondsAt20240102T030405,
                 ScriptedField{"V", fieldDateTime, 19}, false, "2024-01-02T03:04:05" + std::string(13, ' '), 32},
        SentCase{"DateTimeFromPlainNumber", numberColumn(), secondsAt20240102T030405,
                 ScriptedField{"V", fieldDateTime, 19}, false, "2024-01-02T03:04:05" + std::string(13, ' '), 32},
        SentCase{"TextFromDateTimeColumnIsTheNumber", numberColumn("DATETIME"), secondsAt20240102T030405,
                 ScriptedField{"V", fieldString, 20}, false, "1704164645", 80},
        SentCase{"AbsentColumnIsEmpty", characterColumn("OTHER", 4), std::string("zz"),
                 ScriptedField{"V", fieldReal, 8}, true, "", 0}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- What is written -----------------------------------------------------------

struct ColumnShape {
    std::string name;
    int32_t kind;
    int32_t length;
    std::string format;
    // Defaulted, so a member added later takes part in the comparison without further code.
    bool operator==(const ColumnShape&) const = default;
};

// GoogleTest finds this by argument-dependent lookup and uses it to show both lists when they
// differ. It has to stay in the namespace of ColumnShape; otherwise the output falls back to raw
// bytes.
void PrintTo(const ColumnShape& shape, std::ostream* out) {
    *out << shape.name << " kind " << shape.kind << " length " << shape.length << " format \"" << shape.format
               << '"';
}

std::vector<ColumnShape> shapesOf(const Table& table) {
    std::vector<ColumnShape> shapes;
    for (const TableColumn& column : table.columns()) {
        shapes.push_back({column.name, column.kind, column.length, column.format});
    }
    return shapes;
}

TEST_F(RunModeTest, OutputColumnsFollowTheFieldsAndReceiveTheConvertedValues) {
    useNamesAndAmounts(1);
    // Text columns grow with the field, 10 characters to 40 bytes and 2 to 8. Numeric columns have
    // 8 bytes whatever length the field states, which is why SCORE and COUNT are given lengths
    // other than 8.
    script.outputs = {{"LABEL", fieldString, 10}, {"SCORE", fieldReal, 3},   {"FLAG", fieldBoolean, 1},
                      {"COUNT", fieldInteger, 4}, {"WHEN", fieldDateTime, 19}, {"NOTE", fieldOtherText, 2}};
    script.results = [](const ExecutedBlock&) {
        // The second row holds the less usual forms: empty texts, an exponent, a negative integer,
        // and a datetime with a blank in place of the T, which has to give the same number of
        // seconds as the first row.
        return ResultRows{{"hello", "2.5", "true", "7", "2024-01-02T03:04:05", "ok"},
                          {"", "-1e3", "false", "-12", "2024-01-02 03:04:05", ""}};
    };

    run();

    EXPECT_EQ(returnCode, returnFinished) << host.log().text();
    constexpr int32_t numeric = TableColumn::kindNumericColumn;
    constexpr int32_t character = TableColumn::kindCharacterColumn;
    EXPECT_EQ(shapesOf(output), (std::vector<ColumnShape>{{"LABEL", character, 40, ""},
                                                          {"SCORE", numeric, 8, ""},
                                                          {"FLAG", numeric, 8, ""},
                                                          {"COUNT", numeric, 8, ""},
                                                          {"WHEN", numeric, 8, "DATETIME"},
                                                          {"NOTE", character, 8, ""}}));
    ASSERT_EQ(output.rowCount(), 2);
    EXPECT_EQ(output.text(0, 0), "hello" + std::string(35, ' '));
    EXPECT_EQ(output.number(0, 1), 2.5);
    EXPECT_EQ(output.number(0, 2), 1.0);
    EXPECT_EQ(output.number(0, 3), 7.0);
    EXPECT_EQ(output.number(0, 4), secondsAt20240102T030405);
    EXPECT_EQ(output.text(0, 5), "ok      ");
    EXPECT_EQ(output.text(1, 0), std::string(40, ' '));
    EXPECT_EQ(output.number(1, 1), -1000.0);
    EXPECT_EQ(output.number(1, 2), 0.0);
    EXPECT_EQ(output.number(1, 3), -12.0);
    EXPECT_EQ(output.number(1, 4), secondsAt20240102T030405);
    EXPECT_EQ(output.text(1, 5), std::string(8, ' '));
}

struct StoredTextCase {
    const char* name;
    zxhost::HostEncoding encoding;
    std::string result;
    std::string stored;  // the 4 bytes of the column
};

class StoredText : public RunModeTest, public ::testing::WithParamInterface<StoredTextCase> {};

// A 7.x server: a text field of 4 characters is a column of 4 bytes on
// either host. A text too long is cut at the last whole character of the
// host's encoding that fits, never inside one, and padded with blanks.
TEST_P(StoredText, IsCutAtAWholeCharacterAndPadded) {
    const StoredTextCase& text = GetParam();
    // A second host is needed for the Latin-1 cases only. It belongs to this test and lives until
    // its end, so the module has to be turned back to the fixture's host before then.
    std::optional<zxhost::Host> latin1;
    if (text.encoding == zxhost::HostEncoding::latin1) {
        latin1.emplace(zxhost::HostSettings{zxhost::HostEncoding::latin1});
        // Starting the module again with the other host's control block makes that host the one it
        // works with. The probed connectors are then registered there too, because the
        // registration in SetUp reached the fixture's host only.
        mcn_main(latin1->gcb(), &secondAnchor);
        registerProbedConnectors(*latin1);
    }
    // With this server a field of 4 characters gets 4 bytes, not the 16 that the four-byte rule of
    // the other tests would give. The narrow column is what brings a multibyte character onto the
    // cut.
    script.serverMajor = 7;
    script.serverMinor = 2;
    useNamesAndAmounts(1);
    script.outputs = {{"TEXT", fieldString, 4}};
    script.results = [&text](const ExecutedBlock&) { return ResultRows{{text.result}}; };

    run();

    EXPECT_EQ(returnCode, returnFinished);
    ASSERT_EQ(output.columns().size(), 1U);
    EXPECT_EQ(output.columns()[0].length, 4);
    ASSERT_EQ(output.rowCount(), 1);
    EXPECT_EQ(output.text(0, 0), text.stored);
    if (latin1) {
        // The pool is checked while the second host still exists. Afterwards the module is given
        // the fixture's host again, which the teardown and later tests expect.
        EXPECT_EQ(latin1->pool().blocksInUse(), 0) << latin1->pool().leakReport();
        mcn_main(host.gcb(), &secondAnchor);
    }
}

constexpr zxhost::HostEncoding utf8 = zxhost::HostEncoding::utf8;
constexpr zxhost::HostEncoding latin1 = zxhost::HostEncoding::latin1;

// In "abc" plus a two-byte character only the first of the two bytes would fit, so the text is cut
// to 3 bytes and one blank is added. A three-byte character after "a" fills the column exactly and
// stays. On the Latin-1 host the same bytes C3 A9 are two characters, and the first is kept. One
// literal is split before "b" because b is a hexadecimal digit and would be read as part of the
// escape.
INSTANTIATE_TEST_SUITE_P(
    RunMode, StoredText,
    ::testing::Values(StoredTextCase{"Empty", utf8, "", "    "},
                      StoredTextCase{"Shorter", utf8, "ab", "ab  "},
                      StoredTextCase{"Exact", utf8, "abcd", "abcd"},
                      StoredTextCase{"Longer", utf8, "abcdef", "abcd"},
                      StoredTextCase{"TwoByteCharacterAtTheCut", utf8, "abc\xC3\xA9", "abc "},
                      StoredTextCase{"ThreeByteCharacterAtTheCut", utf8, "ab\xE2\x82\xAC", "ab  "},
                      StoredTextCase{"ThreeByteCharacterThatFits", utf8, "a\xE2\x82\xAC" "b", "a\xE2\x82\xAC"},
                      StoredTextCase{"FourByteCharacterThatFits", utf8, "\xF0\x9F\x98\x80x", "\xF0\x9F\x98\x80"},
                      StoredTextCase{"ShorterMultibyte", utf8, "\xC3\xA9", "\xC3\xA9  "},
                      StoredTextCase{"Latin1Shorter", latin1, "ab", "ab  "},
                      StoredTextCase{"Latin1CutsAtBytes", latin1, "abc\xE9x", "abc\xE9"},
                      StoredTextCase{"Latin1CutsWhatUtf8WouldNot", latin1, "abc\xC3\xA9", "abc\xC3"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Preparation failures -------------------------------------------------------

TEST_F(RunModeTest, FailedInputBindingNeverCallsTheOutputBinding) {
    useNamesAndAmounts(3);
    // A third input for which the table has no column. NAME and AMOUNT come before it, so the
    // failure strikes a binding that is partly made, and the zero checked at the release shows
    // that it is taken down again.
    script.inputs.push_back({"MISSING", fieldString, 4});

    run();

    EXPECT_EQ(returnCode, returnTableFailed);
    EXPECT_EQ(numbered(), (std::vector<Logged>{{messageColumnNotBound, {"MISSING"}}}));
    EXPECT_EQ(script.count("infoGetOutputColumn"), 0);
    EXPECT_TRUE(output.columns().empty());
    EXPECT_EQ(callsFrom("infoClose"), (std::vector<std::string>{"infoClose()", "release()"}));
    EXPECT_EQ(bindingsAtRelease, 0);
}

struct OutputBindingCase {
    const char* name;
    const char* routine;  // the output table's routine that fails
};

class FailedOutputBinding : public RunModeTest, public ::testing::WithParamInterface<OutputBindingCase> {};

TEST_P(FailedOutputBinding, TerminatesTheInputVectorBeforeTheRelease) {
    useNamesAndAmounts(3);
    // The three routines cover opening, declaring and ending the output vector. The input vector
    // is already open in each case, so it is the one that could be left behind when the output
    // side fails.
    output.failCall(GetParam().routine);

    run();

    EXPECT_EQ(returnCode, returnTableFailed);
    EXPECT_EQ(callsFrom("infoClose"), (std::vector<std::string>{"infoClose()", "release()"}));
    EXPECT_EQ(bindingsAtRelease, 0) << "a vector was still open when the connector was released";
    EXPECT_EQ(input.readAttempts(), 0);
}

INSTANTIATE_TEST_SUITE_P(RunMode, FailedOutputBinding,
                         ::testing::Values(OutputBindingCase{"Open", "xvputi"}, OutputBindingCase{"Declare", "xvputd"},
                                           OutputBindingCase{"End", "xvpute"}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Moving values between rows and variables --------------------------------------

// Counts the host's moves, and can withdraw the vectors' offer of their own
// transfer routine once their definitions have ended.
struct HostMoves {
    // The host's own routines, kept so that the wrappers can pass the work on. Everything here is
    // static because the host's slots take plain function pointers without a context.
    static inline HostOperation hostGet = nullptr;
    static inline HostOperation hostPut = nullptr;
    static inline HostOperation hostEndRead = nullptr;
    static inline HostOperation hostEndWrite = nullptr;
    static inline bool withdrawDirect = false;
    static inline int gets = 0;
    static inline int puts = 0;

    static int32_t get(HostVector* vector, int64_t zero) {
        // Counted before the call, so a move that the host refuses is counted as well. The status
        // goes back unchanged, and the module sees the host's own result.
        ++gets;
        return reinterpret_cast<VectorMoveFunction>(hostGet)(vector, zero);
    }
    static int32_t put(HostVector* vector, int64_t zero) {
        ++puts;
        return reinterpret_cast<VectorMoveFunction>(hostPut)(vector, zero);
    }
    static int32_t endRead(HostVector* vector) {
        int32_t status = reinterpret_cast<VectorFunction>(hostEndRead)(vector);
        // Cleared after the host's own end routine has run, so an offer made there is taken back
        // too. Only this one bit is removed; the other flags of the vector stay as they are.
        if (withdrawDirect) vector->flags &= ~uint32_t{vectorDirectRead};
        return status;
    }
    static int32_t endWrite(HostVector* vector) {
        int32_t status = reinterpret_cast<VectorFunction>(hostEndWrite)(vector);
        if (withdrawDirect) vector->flags &= ~uint32_t{vectorDirectWrite};
        return status;
    }

    static void install(zxhost::Host& host, bool withdraw) {
        withdrawDirect = withdraw;
        gets = puts = 0;
        // The installed routines are read before any is replaced. Calling install twice on one
        // host would save the wrappers as the originals, and a move would then call itself without
        // end.
        hostGet = host.installed(tableVector, xyvgetSlot);
        hostPut = host.installed(tableVector, xyvputSlot);
        hostEndRead = host.installed(tableVector, xvgeteSlot);
        hostEndWrite = host.installed(tableVector, xvputeSlot);
        host.install(tableVector, xyvgetSlot, reinterpret_cast<HostOperation>(&get));
        host.install(tableVector, xyvputSlot, reinterpret_cast<HostOperation>(&put));
        host.install(tableVector, xvgeteSlot, reinterpret_cast<HostOperation>(&endRead));
        host.install(tableVector, xvputeSlot, reinterpret_cast<HostOperation>(&endWrite));
    }
};

struct MoveCase {
    const char* name;
    bool directOffered;
};

class ValueMoves : public RunModeTest, public ::testing::WithParamInterface<MoveCase> {};

TEST_P(ValueMoves, UseTheVectorsOwnRoutineWhenOfferedAndTheHostsOtherwise) {
    bool direct = GetParam().directOffered;
    // The wrappers are installed in both cases. In the direct case they leave the flags alone and
    // serve to show that the host's move routines were not called.
    HostMoves::install(host, !direct);
    useNamesAndAmounts(5);
    answerWithLabelAndTotal();

    run();

    EXPECT_EQ(returnCode, returnFinished);
    EXPECT_EQ(sent(1), (Blocks{{"1.5", "2.5", "3.5", "4.5"}, {"5.5"}}));
    EXPECT_EQ(writtenLabels(), rowNames(1, 5));
    ASSERT_EQ(output.rowCount(), 5);
    EXPECT_EQ(output.number(4, 1), 5.5);
    // One move carries a whole row with both its columns, so five rows give 5 and not 10.
    EXPECT_EQ(HostMoves::gets, direct ? 0 : 5);
    EXPECT_EQ(HostMoves::puts, direct ? 0 : 5);
}

INSTANTIATE_TEST_SUITE_P(RunMode, ValueMoves,
                         ::testing::Values(MoveCase{"DirectRoutine", true}, MoveCase{"HostCalls", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// A move the host cannot make ends the run as the table's failure, naming
// the row: nothing of a row that did not move is sent or written, and the
// rows before it stay in the output, whole. Either way of moving can fail.
struct FailedMoveCase {
    const char* name;
    bool directOffered;
    bool intoVariables;  // the read binding's move, else the write binding's
    // Counts the moves of the chosen direction over the whole run, so with blocks of 4 the fifth
    // is the first row of the second block.
    int nth;             // the move that fails, from 1
    Logged message;
    Blocks blocks;
    int rowsWritten;
};

class FailedMove : public RunModeTest, public ::testing::WithParamInterface<FailedMoveCase> {};

// The failure is set under the same routine name for either route, and the expectations of a
// direct case and its host counterpart are equal. The way a row is moved must not change what a
// failure leaves behind.
TEST_P(FailedMove, EndsTheRunWithTheRowsBeforeItWhole) {
    const FailedMoveCase& move = GetParam();
    HostMoves::install(host, !move.directOffered);
    useNamesAndAmounts(6);
    answerWithLabelAndTotal();
    (move.intoVariables ? input : output)
        .failCall(move.intoVariables ? "xyvget" : "xyvput", zxhost::tableStatusRefused, move.nth);

    run();

    EXPECT_EQ(returnCode, returnTableFailed);
    EXPECT_EQ(numbered(), (std::vector<Logged>{move.message}));
    EXPECT_EQ(sent(0), move.blocks);
    EXPECT_EQ(writtenLabels(), rowNames(1, move.rowsWritten));
    for (int64_t row = 0; row < output.rowCount(); ++row) {
        // Output row 0 belongs to table row 1 with its amount of 1.5, hence the offset. Checking
        // the second column shows that a row counted as written has both its values.
        EXPECT_EQ(output.number(row, 1), static_cast<double>(row) + 1.5) << "row " << row << " is whole";
    }
    EXPECT_EQ(script.count("runClose"), 1);
}

// When the third read move fails, rows 1 and 2 are still executed and written. When the second
// write move fails, its block of four has already been executed, but just one row is in the
// output. The number in either message runs over the whole run: the first result row of the second
// block is "5".
INSTANTIATE_TEST_SUITE_P(
    RunMode, FailedMove,
    ::testing::Values(
        FailedMoveCase{"IntoVariablesDirectly", true, true, 3, {messageRowNotMoved, {"3"}}, {{"row1", "row2"}}, 2},
        FailedMoveCase{"IntoVariablesThroughTheHost", false, true, 3, {messageRowNotMoved, {"3"}},
                       {{"row1", "row2"}}, 2},
        FailedMoveCase{"IntoVariablesFirstOfTheSecondBlock", true, true, 5, {messageRowNotMoved, {"5"}},
                       {rowNames(1, 4)}, 4},
        FailedMoveCase{"OutOfVariablesDirectly", true, false, 2, {messageResultNotMoved, {"2"}}, {rowNames(1, 4)},
                       1},
        FailedMoveCase{"OutOfVariablesThroughTheHost", false, false, 2, {messageResultNotMoved, {"2"}},
                       {rowNames(1, 4)}, 1},
        FailedMoveCase{"OutOfVariablesInTheSecondBlock", true, false, 5, {messageResultNotMoved, {"5"}},
                       {rowNames(1, 4), rowNames(5, 6)}, 4}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- The loop allocates nothing per row -------------------------------------------

class RowAllocations : public RunModeTest {
protected:
    // Pool allocations of one run over a table of the given rows.
    int64_t allocationsFor(int rows, bool trimText) {
        // Tables of its own, so one test can run several sizes one after the other without
        // leftover rows in the fixture's input and output.
        Table in({characterColumn("NAME", 8), numericColumn("AMOUNT")});
        for (int row = 1; row <= rows; ++row) in.appendRow({rowName(row), row + 0.5});
        Table out;
        request.trimText = trimText ? 1 : 0;
        // The pool counts allocations cumulatively, so one run's share is the difference. The
        // number taken in the return statement is read after the call has released its blocks,
        // which the check on the blocks in use confirms.
        int64_t before = host.pool().allocations();
        call(in, out);
        EXPECT_EQ(returnCode, returnFinished);
        EXPECT_EQ(out.rowCount(), rows);
        EXPECT_EQ(host.pool().blocksInUse(), 0);
        return host.pool().allocations() - before;
    }

    void SetUp() override {
        RunModeTest::SetUp();
        script.inputs = {{"NAME", fieldString, 8}, {"AMOUNT", fieldReal, 8}};
        answerWithLabelAndTotal();
        // Ten rows then make a single block and 10000 rows a hundred. Equal counts for both sizes
        // thus show that neither a row nor a block adds an allocation.
        blockSize = 100;
    }
};

TEST_F(RowAllocations, DoNotGrowWithTheRowsWithoutTrimming) {
    EXPECT_EQ(allocationsFor(10000, false), allocationsFor(10, false));
}

// Trimming takes one temporary buffer per trimmed value: here the NAME of
// every row.
TEST_F(RowAllocations, GrowByOnePerTrimmedValue) {
    // The untrimmed run gives the fixed cost of a run. Subtracting it leaves 10 allocations for 10
    // trimmed names, and the larger run adds 9990 more. AMOUNT adds none, as its value comes from
    // a numeric column and needs no trimming.
    int64_t untrimmed = allocationsFor(10, false);
    int64_t small = allocationsFor(10, true);
    int64_t large = allocationsFor(10000, true);
    EXPECT_EQ(small - untrimmed, 10);
    EXPECT_EQ(large - small, 10000 - 10);
}

}  // namespace
