// initOutputColumns: one new column of a stand-in host table per service
// output field, the records' value buffers and the write binding; and,
// without a table, the records alone.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/messages.h"
#include "tests/columns/column_fixture.h"

namespace {

using zxhost::HostEncoding;
using zxtest::ScriptedField;
using Texts = std::vector<std::string>;
using Numbers = std::vector<int32_t>;
using zxtest::PrintTo;

// Defaults of a call: a table is given and the server is 9.1, where a UTF-8 host gets four bytes
// per reported character. Tests override single members by designated initializers, so the members
// must stay in this order.
struct OutputOptions {
    bool withTable = true;
    int32_t serverMajor = 9;
    int32_t serverMinor = 1;
    int32_t transcodeFlags = 0;
};

// Marker that is neither null nor a real array. A test that expects columns to be null therefore
// proves that the call stored null, not that it left the variable alone. It must never be
// dereferenced or freed.
OutputColumn* const untouched = reinterpret_cast<OutputColumn*>(0x1);

// Holds the results of one bind so that TearDown can give them back. A test that binds twice has
// to release the first results itself, because bind overwrites both pointers.
class OutputBindingTest : public zxtest::ColumnTest {
protected:
    explicit OutputBindingTest(HostEncoding encoding = HostEncoding::utf8) : ColumnTest(encoding) {}

    void TearDown() override {
        // The marker is skipped because it was never allocated. After a failed call columns is
        // null, and that null is passed on to freeColumnArray.
        if (columns != untouched) zxsrv::freeColumnArray(columns);
        // After a call that returned no binding this passes null.
        zxsrv::host::xvputt(vector);
        ColumnTest::TearDown();
    }

    // Runs initOutputColumns on the scripted fields and measures what it left allocated. The field
    // count comes from script.outputs, so a test fills that list first.
    HostVector* bind(OutputOptions options = {}) {
        // Taken before the call, so that bytesBound counts only what this call still holds and not
        // what the pool held already.
        int64_t before = host.pool().bytesInUse();
        vector = zxsrv::initOutputColumns(connector, options.withTable ? output.handle() : nullptr,
                                          static_cast<int32_t>(script.outputs.size()), options.serverMajor,
                                          options.serverMinor, options.transcodeFlags, &columns);
        bytesBound = host.pool().bytesInUse() - before;
        return vector;
    }

    // Bytes held beyond the record array, which has one record more than there are fields for the
    // terminator. What is left is the per-field blocks, each holding a value buffer and a name.
    // Only meaningful after a bind that kept its records.
    int64_t blockBytes() const {
        return bytesBound - static_cast<int64_t>((script.outputs.size() + 1) * sizeof(OutputColumn));
    }

    // Gives the field indexes asked of the connector, as text and in call order. A failing call is
    // included too, which lets the fault tests see where the loop stopped.
    Texts fieldsAsked() const {
        Texts asked;
        for (const zxtest::ConnectorCall& call : script.calls) {
            if (call.operation == "infoGetOutputColumn") asked.push_back(call.arguments.at(0));
        }
        return asked;
    }

    zxhost::Table output;
    OutputColumn* columns = untouched;
    HostVector* vector = nullptr;
    int64_t bytesBound = 0;
};

// ---- Text column lengths --------------------------------------------------

struct LengthCase {
    // The last part of the generated test name, so it must be unique in its table and made of
    // letters and digits.
    const char* name;
    HostEncoding encoding;
    int32_t type;
    // Length in the service's report, before any scaling, rounding or limit.
    int32_t reported;
    int32_t serverMajor;
    int32_t serverMinor;
    // Expected bytes in the host column, and so also the size of the value buffer.
    int32_t length;
    bool warned;     // message 141
    bool truncated;  // the log line about the maximum
};

class TextLengthTest : public OutputBindingTest, public ::testing::WithParamInterface<LengthCase> {
protected:
    // The encoding has to reach the fixture's constructor, before the test body runs. GetParam is
    // static, so it can be read here although the parameter base is constructed later.
    TextLengthTest() : OutputBindingTest(GetParam().encoding) {}
};

TEST_P(TextLengthTest, CharacterColumnLengthFollowsTheServerVersionAndTheEncoding) {
    const LengthCase& row = GetParam();
    script.outputs = {ScriptedField{"text", row.type, row.reported}};

    // The flags value 4 is only a recognisable number: it must come back in the record of a
    // character column.
    ASSERT_NE(bind({.serverMajor = row.serverMajor, .serverMinor = row.serverMinor, .transcodeFlags = 4}), nullptr);

    const OutputColumn& column = columns[0];
    EXPECT_EQ(column.serviceType, row.type);
    // The record keeps the reported length as it came, even when it is negative or too long; only
    // hostLength is adjusted.
    EXPECT_EQ(column.serviceLength, row.reported);
    EXPECT_EQ(column.hostKind, kindCharacter);
    EXPECT_EQ(column.hostLength, row.length);
    EXPECT_EQ(column.flags, 4u);
    EXPECT_EQ(column.valueText, nullptr);
    EXPECT_EQ(column.dateTimeCode, nullptr);
    // Name and value share one block, with the name directly behind the value. At a host length of
    // 0 the name starts at hostValue itself.
    EXPECT_EQ(reinterpret_cast<uint8_t*>(column.name), column.hostValue + row.length);
    EXPECT_STREQ(column.name, "text");
    // Four bytes for the name "text", the value, and one byte for the name's terminator. For a
    // length of 400 that makes 405.
    EXPECT_EQ(blockBytes(), 4 + row.length + 1);
    ASSERT_EQ(output.columns().size(), 1u);
    EXPECT_EQ(output.columns()[0].name, "text");
    EXPECT_EQ(output.columns()[0].kind, kindCharacter);
    EXPECT_EQ(output.columns()[0].length, row.length);
    // The warning depends on the reported length, not on the result: a report of 3 on server 8.0
    // ends up as length 0 without a message.
    EXPECT_EQ(xpmrlogNumbers(), row.warned ? Numbers{messageOutputLengthNotPositive} : Numbers{});
    if (row.warned) {
        EXPECT_EQ(messages(messageOutputLengthNotPositive), std::vector<Texts>{{"text"}});
    }
    Texts lines = freeLines();
    if (row.truncated) {
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_NE(lines[0].find("Length of output column text exceeds maximum permitted.  Truncated to 32767 bytes."),
                  std::string::npos)
            << lines[0];
    } else {
        EXPECT_TRUE(lines.empty());
    }
}

constexpr HostEncoding utf8 = HostEncoding::utf8;
constexpr HostEncoding latin1 = HostEncoding::latin1;

// Server 8.0 is the special case. There a Latin-1 host gets a quarter of the report, and a UTF-8
// host gets the report rounded down to a multiple of 4: 102 gives 25 and 100. On 8.1 and 9.1 UTF-8
// multiplies by 4 and Latin-1 keeps the report; on 7.x both keep it. The limit applies to the
// scaled length: 8191 gives 32764 and passes, 8192 gives 32768 and is cut to 32767. The report of
// 1000000000 would overflow 32 bits when multiplied by 4, and must still end at 32767 rather than
// at a wrapped value.
INSTANTIATE_TEST_SUITE_P(
    ReportedLengths, TextLengthTest,
    ::testing::Values(
        LengthCase{"Utf8On91", utf8, fieldString, 100, 9, 1, 400, false, false},
        LengthCase{"Utf8On81", utf8, fieldString, 100, 8, 1, 400, false, false},
        LengthCase{"Utf8On80", utf8, fieldString, 100, 8, 0, 100, false, false},
        LengthCase{"Utf8On80NotAMultipleOf4", utf8, fieldString, 102, 8, 0, 100, false, false},
        LengthCase{"Utf8On7x", utf8, fieldString, 100, 7, 4, 100, false, false},
        LengthCase{"Latin1On91", latin1, fieldString, 100, 9, 1, 100, false, false},
        LengthCase{"Latin1On81", latin1, fieldString, 100, 8, 1, 100, false, false},
        LengthCase{"Latin1On90", latin1, fieldString, 100, 9, 0, 100, false, false},
        LengthCase{"Latin1On80", latin1, fieldString, 100, 8, 0, 25, false, false},
        LengthCase{"Latin1On80NotAMultipleOf4", latin1, fieldString, 102, 8, 0, 25, false, false},
        LengthCase{"Latin1On7x", latin1, fieldString, 100, 7, 4, 100, false, false},
        LengthCase{"OtherText", utf8, fieldOtherText, 10, 9, 1, 40, false, false},
        LengthCase{"TypeAboveFiveIsText", utf8, 7, 10, 9, 1, 40, false, false},
        LengthCase{"NegativeTypeIsText", utf8, -2, 8, 8, 0, 8, false, false},
        LengthCase{"ThreeOn80", utf8, fieldString, 3, 8, 0, 0, false, false},
        LengthCase{"Zero", utf8, fieldString, 0, 9, 1, 0, true, false},
        LengthCase{"NegativeOn91", utf8, fieldString, -5, 9, 1, 0, true, false},
        LengthCase{"NegativeOn80", utf8, fieldString, -5, 8, 0, 0, true, false},
        LengthCase{"NegativeOn7x", latin1, fieldString, -5, 7, 4, 0, true, false},
        LengthCase{"JustBelowTheMaximum", utf8, fieldString, 8191, 9, 1, 32764, false, false},
        LengthCase{"TheMaximumOn7x", utf8, fieldString, 32767, 7, 4, 32767, false, false},
        LengthCase{"OneCharacterTooMany", utf8, fieldString, 8192, 9, 1, 32767, false, true},
        LengthCase{"TooLongOn7x", latin1, fieldString, 40000, 7, 4, 32767, false, true},
        LengthCase{"FarTooLong", utf8, fieldString, 1000000000, 9, 1, 32767, false, true}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Numeric and datetime columns -----------------------------------------

TEST_F(OutputBindingTest, NumericColumnsAreEightBytesWhateverTheReport) {
    // The reports 0, -3 and 100 would each matter for a text column. Here they must change neither
    // the length nor the messages.
    script.outputs = {ScriptedField{"b", fieldBoolean, 0}, ScriptedField{"i", fieldInteger, -3},
                      ScriptedField{"r", fieldReal, 100}};

    ASSERT_NE(bind({.transcodeFlags = 2}), nullptr);

    for (int index = 0; index < 3; ++index) {
        SCOPED_TRACE(index);
        EXPECT_EQ(columns[index].hostKind, kindNumeric);
        EXPECT_EQ(columns[index].hostLength, 8);
        // The flags given to the call go to character columns only, so the 2 passed above must not
        // show up here.
        EXPECT_EQ(columns[index].flags, 0u);
        EXPECT_EQ(columns[index].dateTimeCode, nullptr);
        EXPECT_EQ(output.columns()[index].kind, kindNumeric);
        EXPECT_EQ(output.columns()[index].length, 8);
        EXPECT_EQ(output.columns()[index].format, "");
    }
    // Each block holds a one-letter name, eight value bytes and the name's terminator, 10 bytes,
    // so 30 in all.
    EXPECT_EQ(blockBytes(), 3 * (1 + 8 + 1));
    EXPECT_TRUE(messageNumbers().empty());
}

TEST_F(OutputBindingTest, DateTimeColumnsShareOneInformatAndAreDescribedAsDateTime) {
    // Datetime fields alternate with other types, to show that the informat found for the first is
    // reused for the third and does not spill over to its neighbours. Their reports, 20 and 0,
    // differ so that a length taken from the report would be noticed.
    script.outputs = {ScriptedField{"start", fieldDateTime, 20}, ScriptedField{"label", fieldString, 5},
                      ScriptedField{"end", fieldDateTime, 0}, ScriptedField{"count", fieldInteger, 8}};
    void* informat = hostFormat("ANYDTDTM", 'I');
    ASSERT_NE(informat, nullptr);

    ASSERT_NE(bind(), nullptr);

    std::vector<Texts> resolutions;
    for (const zxtest::HostCall& call : recorder.callsOf("xfrname")) resolutions.push_back(call.arguments);
    // One lookup serves both datetime fields of the call.
    EXPECT_EQ(resolutions, (std::vector<Texts>{{"ANYDTDTM", "I"}}));
    EXPECT_EQ(columns[0].dateTimeCode, informat);
    EXPECT_EQ(columns[1].dateTimeCode, nullptr);
    EXPECT_EQ(columns[2].dateTimeCode, informat);
    EXPECT_EQ(columns[3].dateTimeCode, nullptr);
    EXPECT_TRUE(messageNumbers().empty()) << "a datetime field's length is not checked";

    ASSERT_EQ(recorder.declared.size(), 4u);
    for (int index = 0; index < 4; ++index) {
        bool dateTime = index == 0 || index == 2;
        SCOPED_TRACE(index);
        const zxhost::TableColumn& column = output.columns()[index];
        EXPECT_EQ(column.name, script.outputs[index].name);
        EXPECT_EQ(column.format, dateTime ? "DATETIME" : "");
        const HostColumnDescriptor& described = recorder.declared[index];
        // The name is compared through its stated length, so the descriptor is not expected to end
        // it with a null character.
        EXPECT_EQ(std::string(described.name, static_cast<size_t>(described.nameLength)), script.outputs[index].name);
        if (dateTime) {
            EXPECT_EQ(column.kind, kindNumeric);
            EXPECT_EQ(column.length, 8);
            ASSERT_NE(described.secondName, nullptr);
            EXPECT_EQ(std::string(described.secondName, static_cast<size_t>(described.secondNameLength)), "DATETIME");
        }
        // The widths are 20 for "end" as well, which reported 0, so they are fixed for datetime
        // columns and not taken from the service.
        EXPECT_EQ(described.formatWidth, dateTime ? 20 : 0);
        EXPECT_EQ(described.informatWidth, dateTime ? 20 : 0);
        EXPECT_EQ(described.displayWidth, dateTime ? 20 : 0);
        EXPECT_EQ(described.formatFlags, dateTime ? 1 : 0);
        EXPECT_EQ(described.valueClass, dateTime ? 2 : 0);
        if (!dateTime) {
            EXPECT_EQ(described.formatName, nullptr);
            EXPECT_EQ(described.secondName, nullptr);
        }
    }
}

TEST_F(OutputBindingTest, EveryCallResolvesTheInformatAnew) {
    script.outputs = {ScriptedField{"when", fieldDateTime, 8}};
    ASSERT_NE(bind(), nullptr);
    // The first results are released by hand, since the second bind overwrites both pointers and
    // TearDown would then see only the later ones. Resetting the pointers keeps released memory
    // from being freed again.
    zxsrv::freeColumnArray(columns);
    columns = untouched;
    zxsrv::host::xvputt(vector);
    vector = nullptr;

    EXPECT_EQ(bind({.withTable = false}), nullptr);

    // One lookup per call, with or without a table: the informat is not kept from one call to the
    // next.
    EXPECT_EQ(recorder.callsOf("xfrname").size(), 2u);
    EXPECT_NE(columns[0].dateTimeCode, nullptr);
}

// ---- Declaring the columns ------------------------------------------------

TEST_F(OutputBindingTest, DeclaresOneColumnPerFieldInOrderAndWritesRowsFromTheBuffers) {
    script.outputs = {ScriptedField{"name", fieldString, 3}, ScriptedField{"value", fieldReal, 8},
                      ScriptedField{"flag", fieldOtherText, 1}};

    // On a 7.x server the reported lengths are used unchanged, so "name" is exactly 3 bytes and
    // "flag" 1. With the default 9.1 they would be 12 and 4, and the buffers filled below would be
    // only partly set.
    ASSERT_NE(bind({.serverMajor = 7, .serverMinor = 2}), nullptr);

    // The count is announced first, then one declaration follows per field, and xvpute closes the
    // list. No xvputt appears, because a successful call leaves the binding open for the caller.
    EXPECT_EQ(recorder.routines("xv"), (Texts{"xvputi", "xvputd", "xvputd", "xvputd", "xvpute"}));
    EXPECT_EQ(recorder.callsOf("xvputi").front().arguments, Texts{"3"});
    std::vector<Texts> declared;
    for (const zxtest::HostCall& call : recorder.callsOf("xvputd")) declared.push_back(call.arguments);
    EXPECT_EQ(declared, (std::vector<Texts>{{"name", "3", "0"}, {"value", "8", "0"}, {"flag", "1", "0"}}));
    ASSERT_EQ(output.columns().size(), 3u);
    EXPECT_EQ(output.columns()[0].name, "name");
    EXPECT_EQ(output.columns()[1].name, "value");
    EXPECT_EQ(output.columns()[2].name, "flag");
    EXPECT_EQ(output.openBindings(), 1);
    // The record after the last field has a null hostValue; this is how the end of the array is
    // recognised.
    EXPECT_EQ(columns[3].hostValue, nullptr);
    EXPECT_EQ(columns[0].hostIndex, 0);

    // The buffers are filled only after binding. The row read back below therefore shows that the
    // binding points at these buffers and reads them when a row is written.
    std::memcpy(columns[0].hostValue, "abc", 3);
    double value = 2.5;
    std::memcpy(columns[1].hostValue, &value, sizeof value);
    columns[2].hostValue[0] = 'y';
    HostAccessRecord access = zxsrv::accessRecordFor(output.handle());
    ASSERT_EQ(zxsrv::writeRow(vector, access), zxsrv::RowWrite::written);

    ASSERT_EQ(output.rowCount(), 1);
    EXPECT_EQ(output.text(0, 0), "abc");
    EXPECT_EQ(output.number(0, 1), 2.5);
    EXPECT_EQ(output.text(0, 2), "y");
}

// ---- Many outputs -----------------------------------------------------------

constexpr int wideOutputs = 3000;

// Appends fields O0 to O2999, all with different names, so that by themselves none is refused as a
// duplicate.
void addWideOutputs(zxtest::ConnectorScript& script) {
    for (int index = 0; index < wideOutputs; ++index) {
        script.outputs.push_back(ScriptedField{"O" + std::to_string(index), fieldReal, 8});
    }
}

TEST_F(OutputBindingTest, WideOutputsAreDeclaredInOrderAndWrittenFromTheirBuffers) {
    addWideOutputs(script);

    ASSERT_NE(bind(), nullptr);

    ASSERT_EQ(output.columns().size(), static_cast<size_t>(wideOutputs));
    // Samples both ends and the middle. Columns of eight bytes lie without gaps, so the last one,
    // 2999, starts at offset 23992.
    for (int index : {0, 1, wideOutputs / 2, wideOutputs - 1}) {
        EXPECT_EQ(output.columns()[index].name, "O" + std::to_string(index));
        EXPECT_EQ(output.columns()[index].offset, 8 * index);
    }
    // Each buffer gets its own index as value, so a column bound to another field's buffer would
    // show a wrong number.
    for (int index = 0; index < wideOutputs; ++index) {
        double value = index;
        std::memcpy(columns[index].hostValue, &value, sizeof value);
    }
    HostAccessRecord access = zxsrv::accessRecordFor(output.handle());
    ASSERT_EQ(zxsrv::writeRow(vector, access), zxsrv::RowWrite::written);
    for (int index : {0, wideOutputs / 2, wideOutputs - 1}) EXPECT_EQ(output.number(0, index), index);
}

// Names are compared without regard to case, over the whole list and not just between neighbours.
// The repeats are spaced so that a later name meets one 1, 1498 and 1500 places before it or right
// beside it, and all three must be reported by one call.
TEST_F(OutputBindingTest, WideOutputsRepeatingANameInAnyCaseAreEachNamedAndNoBindingIsReturned) {
    addWideOutputs(script);
    script.outputs[1].name = "o0";                   // the first name, at the start
    script.outputs[wideOutputs / 2].name = "o2";     // an early name, in the middle
    script.outputs[wideOutputs - 1].name = "O1499";  // the name just before the middle, at the end

    EXPECT_EQ(bind(), nullptr);

    EXPECT_EQ(columns, nullptr);
    EXPECT_EQ(host.pool().blocksInUse(), 0);
    EXPECT_EQ(messages(messageColumnNotBound), (std::vector<Texts>{{"o0"}, {"o2"}, {"O1499"}}));
    EXPECT_EQ(output.openBindings(), 0);
}

// An empty field list is not an error: the binding is opened and closed with no declarations, and
// the array consists of the terminator alone.
TEST_F(OutputBindingTest, NoFieldsGiveAWriteBindingAndATerminatorOnly) {
    ASSERT_NE(bind(), nullptr);

    EXPECT_EQ(columns[0].hostValue, nullptr);
    EXPECT_EQ(bytesBound, static_cast<int64_t>(sizeof(OutputColumn)));
    EXPECT_TRUE(output.columns().empty());
    EXPECT_EQ(recorder.routines("xv"), (Texts{"xvputi", "xvpute"}));
}

TEST_F(OutputBindingTest, TwoFieldsNotDeclaredAreBothNamedAndNoBindingIsReturned) {
    // Longer than the message can carry: the expected text below has only the first 127
    // characters.
    const std::string longName(200, 'x');
    script.outputs = {ScriptedField{longName, fieldString, 4}, ScriptedField{"ok", fieldReal, 8},
                      ScriptedField{longName, fieldString, 4}, ScriptedField{"OK", fieldInteger, 8},
                      ScriptedField{"tail", fieldString, 2}};  // the table refuses names it has already

    // The third and fourth fields are refused, the latter because "OK" matches "ok". The loop goes
    // on to "tail" all the same, so one run names each refused field, and only then is the binding
    // given up.
    EXPECT_EQ(bind(), nullptr);

    EXPECT_EQ(columns, nullptr);
    EXPECT_EQ(host.pool().blocksInUse(), 0);
    EXPECT_EQ(messages(messageColumnNotBound), (std::vector<Texts>{{longName.substr(0, 127)}, {"OK"}}));
    // Five declarations are tried despite the refusals. The list is still closed with xvpute
    // before xvputt drops the binding.
    EXPECT_EQ(recorder.routines("xv"),
              (Texts{"xvputi", "xvputd", "xvputd", "xvputd", "xvputd", "xvputd", "xvpute", "xvputt"}));
    EXPECT_EQ(recorder.callsOf("xvputt").front().arguments, Texts{"handle"});
    EXPECT_EQ(output.openBindings(), 0);
}

// Listed in the order in which the call reaches these steps.
enum class OutputFault { arrayNotAllocated, bindingRefused, connectorFails, blockNotAllocated, declarationRefused,
                         endRefused };

struct OutputFaultCase {
    const char* name;
    OutputFault fault;
    // Field indexes requested up to the failure, the failing request included.
    Texts asked;
    // Expected table routines in order, including those that clean up.
    Texts routines;
    Numbers messages;
};

class OutputFaultTest : public OutputBindingTest, public ::testing::WithParamInterface<OutputFaultCase> {};

// Stops the call at one step after another and checks that the pool is empty, no binding is open
// and columns was set to null. The expected routines show how far the clean-up must go: xvputt
// follows only if xvputi had succeeded.
TEST_P(OutputFaultTest, WithATableEveryFailureFreesEverythingAndReturnsNull) {
    const OutputFaultCase& row = GetParam();
    script.outputs = {ScriptedField{"f1", fieldString, 4}, ScriptedField{"f2", fieldReal, 8},
                      ScriptedField{"f3", fieldDateTime, 8}};
    switch (row.fault) {
        case OutputFault::arrayNotAllocated: host.pool().failAllocation(1); break;
        case OutputFault::bindingRefused: output.failCall("xvputi"); break;
        // The last argument picks the call that fails, counted from 1: the second request is the
        // one for index 1, so only f1 has been declared by then.
        case OutputFault::connectorFails: script.fail("infoGetOutputColumn", 3, 2); break;
        case OutputFault::blockNotAllocated: host.pool().failAllocation(3); break;  // the array, f1, f2
        case OutputFault::declarationRefused: output.failCall("xvputd"); break;
        case OutputFault::endRefused: output.failCall("xvpute"); break;
    }

    EXPECT_EQ(bind(), nullptr);

    EXPECT_EQ(columns, nullptr);
    EXPECT_EQ(host.pool().blocksInUse(), 0) << host.pool().leakReport();
    EXPECT_EQ(fieldsAsked(), row.asked);
    EXPECT_EQ(recorder.routines("xv"), row.routines);
    EXPECT_EQ(messageNumbers(), row.messages);
    EXPECT_EQ(output.openBindings(), 0);
}

// The array is allocated before the table is touched, hence no routines in the first case. A
// connector or allocation failure at f2 stops the loop after one declaration, while a refused
// declaration lets all three go ahead. In both situations xvpute is still called before xvputt.
// Only the connector failure and the refused declaration produce a message; the other faults are
// seen by the caller only as the null result.
INSTANTIATE_TEST_SUITE_P(
    Faults, OutputFaultTest,
    ::testing::Values(
        OutputFaultCase{"ArrayNotAllocated", OutputFault::arrayNotAllocated, {}, {}, {}},
        OutputFaultCase{"BindingRefused", OutputFault::bindingRefused, {}, {"xvputi"}, {}},
        OutputFaultCase{"ConnectorFails",
                        OutputFault::connectorFails,
                        {"0", "1"},
                        {"xvputi", "xvputd", "xvpute", "xvputt"},
                        {messageConnectorError}},
        OutputFaultCase{
            "BlockNotAllocated", OutputFault::blockNotAllocated, {"0", "1"}, {"xvputi", "xvputd", "xvpute", "xvputt"}, {}},
        OutputFaultCase{"DeclarationRefused",
                        OutputFault::declarationRefused,
                        {"0", "1", "2"},
                        {"xvputi", "xvputd", "xvputd", "xvputd", "xvpute", "xvputt"},
                        {messageColumnNotBound}},
        OutputFaultCase{"EndRefused",
                        OutputFault::endRefused,
                        {"0", "1", "2"},
                        {"xvputi", "xvputd", "xvputd", "xvputd", "xvpute", "xvputt"},
                        {}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Without a table ------------------------------------------------------

enum class ListFault { none, connectorFails, blockNotAllocated };

struct ListCase {
    const char* name;
    ListFault fault;
    // Number of complete records expected before the terminator.
    int built;
};

// Without a table the result is always null, so it cannot tell success from failure. What differs
// from the table mode is that a failure keeps the records built so far instead of freeing them.
class WithoutTableTest : public OutputBindingTest, public ::testing::WithParamInterface<ListCase> {};

TEST_P(WithoutTableTest, RecordsAreBuiltWithoutAnyTableCallAndAlwaysHandedOver) {
    const ListCase& row = GetParam();
    script.outputs = {ScriptedField{"f1", fieldString, 10}, ScriptedField{"f2", fieldDateTime, 8},
                      ScriptedField{"f3", fieldInteger, 8}, ScriptedField{"f4", fieldString, 0}};
    // The third request fails, so f1 and f2 are complete and the array ends at index 2.
    if (row.fault == ListFault::connectorFails) script.fail("infoGetOutputColumn", 3, 3);
    if (row.fault == ListFault::blockNotAllocated) host.pool().failAllocation(4);  // the array, f1, f2, f3

    EXPECT_EQ(bind({.withTable = false}), nullptr);

    ASSERT_NE(columns, nullptr);
    EXPECT_TRUE(recorder.routines("xv").empty());
    // The array must be properly ended even after a failure: f3's record, begun but not finished,
    // serves as the terminator.
    EXPECT_EQ(columns[row.built].hostValue, nullptr);
    for (int index = 0; index < row.built; ++index) EXPECT_EQ(columns[index].name, "f" + std::to_string(index + 1));
    EXPECT_EQ(columns[0].hostKind, kindCharacter);
    // Ten reported characters at four bytes each, as with a table on server 9.1.
    EXPECT_EQ(columns[0].hostLength, 40);
    EXPECT_EQ(columns[1].hostKind, kindNumeric);
    EXPECT_EQ(columns[1].hostLength, 8);
    EXPECT_NE(columns[1].dateTimeCode, nullptr);
    EXPECT_EQ(messages(messageConnectorError).size(), row.fault == ListFault::connectorFails ? 1u : 0u);
    // Only f4 reports length 0, and it is reached only when no fault is set, so the warning
    // belongs to the complete run alone.
    EXPECT_EQ(xpmrlogNumbers(), row.built == 4 ? Numbers{messageOutputLengthNotPositive} : Numbers{});
}

// Both faults strike at f3, one when its description is requested and the other when its block is
// allocated, and both must leave the same two records.
INSTANTIATE_TEST_SUITE_P(ListMode, WithoutTableTest,
                         ::testing::Values(ListCase{"AllFields", ListFault::none, 4},
                                           ListCase{"ConnectorFails", ListFault::connectorFails, 2},
                                           ListCase{"BlockNotAllocated", ListFault::blockNotAllocated, 2}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
