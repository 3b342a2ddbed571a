// The stand-in host's read and write bindings, used as the module uses them:
// the routines through their GCB slots, rows through the table's record
// engine (entry 0 reads, entry 3 writes), values moved by the vector's own
// transfer routine or by xyvget / xyvput, faults handed to xofprc.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "host/host.h"
#include "host/number_text.h"
#include "host/table.h"
#include "tests/host/table_routines.h"
#include "tests/host/value_services.h"

namespace zxtest {
namespace {

using zxhost::characterColumn;
using zxhost::numericColumn;
using zxhost::Table;
using zxhost::TableColumn;
using zxhost::tableStatusEndOfRows;
using zxhost::tableStatusReadFailed;
using zxhost::tableStatusRefused;
using zxhost::tableStatusWriteFailed;

constexpr int32_t kindNumeric = TableColumn::kindNumericColumn;
constexpr int32_t kindCharacter = TableColumn::kindCharacterColumn;

// Returns copies of the line texts in the log's order, so a list taken earlier does not change
// when more is logged. A test that needs the newer lines calls it again.
std::vector<std::string> logLines(zxhost::Host& host) {
    std::vector<std::string> lines;
    for (const zxhost::LogEntry& entry : host.log().entries()) lines.push_back(entry.line);
    return lines;
}

// ---- Read bindings ------------------------------------------------------

// A table of three rows (CITY, AMOUNT, SHORT of 4 bytes) and the variables a
// read binding fills, as the input binding lays them out.
class ReadBindingTest : public ::testing::Test {
protected:
    // A row is 18 bytes long: CITY at 0 with 6 bytes, AMOUNT at 6 with 8 and SHORT at 14 with 4.
    // The numbers given to SHORT come back exactly from 4 bytes, so tests can compare them without
    // a tolerance, and the second row covers a missing value.
    ReadBindingTest()
        : table({characterColumn("CITY", 6), numericColumn("AMOUNT"), numericColumn("SHORT", 4)}) {
        table.appendRow({std::string("Oslo"), 1.5, 10.0});
        table.appendRow({std::string("Lima"), -2.0, missingValue()});
        table.appendRow({std::string("Quito"), 1e10, 0.25});
    }

    // Opens the binding for the three columns and binds each to its variable.
    void bindAll() {
        // The order matters: open for a number of columns, bind each one, then end with xvsele and
        // xvgete. A failed ASSERT in this helper leaves just the helper, and the calling test goes
        // on.
        ASSERT_EQ(routines.xvgeti(table.handle(), 3, &vector), 0);
        ASSERT_NE(vector, nullptr);
        ASSERT_EQ(routines.xvgetd(vector, 0, 0, city, 6, kindCharacter, 0, 0), 0);
        ASSERT_EQ(routines.xvgetd(vector, 1, 0, &amount, 8, kindNumeric, 0, 0), 0);
        ASSERT_EQ(routines.xvgetd(vector, 2, 0, shortAmount, 4, kindNumeric, 0, 0), 0);
        EXPECT_EQ(routines.xvsele(table.handle()), 0);
        EXPECT_EQ(routines.xvgete(vector), 0);
    }

    // Reads a row as the run loop does: entry 0, then xofprc on a failure.
    // The status that stands, and on success the table's current row set.
    int32_t readRow(HostAccessRecord& access) {
        // Either a status or the table's error flag sends the row to xofprc, whose answer replaces
        // the status. It may answer 0 for a fault that stands as a warning; xofprc has then set
        // the current row itself, which is why this path skips the assignment below.
        int32_t status = readEntry(access);
        if (status != 0 || errorFlagged(table)) return routines.xofprc(&access, status, processRead);
        table.handle()->currentRow = access.row;
        return 0;
    }

    // The direct transfer from the table's current row.
    int32_t moveDirectly() {
        // The direct transfer takes its row from the vector, whereas xyvget takes it from the
        // table. Without this copy the transfer would work on the row of an earlier move, or on
        // none.
        vector->row = table.handle()->currentRow;
        return vector->transfer(vector);
    }

    // The variable is filled with blanks up to 6 bytes and has no terminator, so the length must
    // be given. Lima comes out as "Lima  ".
    std::string cityText() const { return std::string(city, 6); }
    double shortValue() const {
        double value = 0;
        zxhost::loadShortNumeric(shortAmount, 4, value);
        return value;
    }

    // The order of these members counts: routines is built from host, so host has to be declared
    // before it, and members are destroyed in reverse, which ends table before host.
    zxhost::Host host;
    TableRoutines routines{host};
    Table table;
    HostVector* vector = nullptr;
    char city[6] = {};
    double amount = 0;
    unsigned char shortAmount[4] = {};
};

TEST_F(ReadBindingTest, VectorOffersTheDirectTransfer) {
    bindAll();
    EXPECT_EQ(vector->table, table.handle());
    // A caller may use the transfer routine in place of xyvget when this flag is set and the
    // pointer is not null, so both are checked together.
    EXPECT_NE(vector->flags & vectorDirectRead, 0u);
    EXPECT_NE(vector->transfer, nullptr);
    EXPECT_EQ(table.openBindings(), 1);
}

struct BindCase {
    const char* label;
    int32_t column;
    int32_t kind;
};

TEST_F(ReadBindingTest, BindingAColumnThatDoesNotFitIsRefused) {
    const std::vector<BindCase> cases = {
        {"character column as numeric", 0, kindNumeric},
        {"numeric column as character", 1, kindCharacter},
        {"unknown kind", 1, 3},
        {"column -1", -1, kindNumeric},
        {"column past the last", 3, kindNumeric},
    };
    ASSERT_EQ(routines.xvgeti(table.handle(), 3, &vector), 0);
    for (const BindCase& each : cases) {
        // The variable has room for a full numeric and its length is stated as 8 in each case, so
        // a wrong bind would not run past it even if it were accepted.
        double variable = 0;
        EXPECT_EQ(routines.xvgetd(vector, each.column, 0, &variable, 8, each.kind, 0, 0), tableStatusRefused)
            << each.label;
    }
    // The refusals used up none of the three places.
    EXPECT_EQ(routines.xvgetd(vector, 0, 0, city, 6, kindCharacter, 0, 0), 0);
    EXPECT_EQ(routines.xvgetd(vector, 1, 0, &amount, 8, kindNumeric, 0, 0), 0);
    EXPECT_EQ(routines.xvgetd(vector, 2, 0, shortAmount, 4, kindNumeric, 0, 0), 0);
}

TEST_F(ReadBindingTest, MoreColumnsThanTheBindingWasOpenedForAreRefused) {
    // The table has three columns but the binding has two places. The third bind names a column
    // that exists with a fitting kind and length, so the number of places is what refuses it.
    ASSERT_EQ(routines.xvgeti(table.handle(), 2, &vector), 0);
    EXPECT_EQ(routines.xvgetd(vector, 0, 0, city, 6, kindCharacter, 0, 0), 0);
    EXPECT_EQ(routines.xvgetd(vector, 1, 0, &amount, 8, kindNumeric, 0, 0), 0);
    EXPECT_EQ(routines.xvgetd(vector, 2, 0, shortAmount, 4, kindNumeric, 0, 0), tableStatusRefused);

    HostVector* none = nullptr;
    // Opening for no columns succeeds and still hands out a vector; the refusal comes with the
    // first column bound to it.
    ASSERT_EQ(routines.xvgeti(table.handle(), 0, &none), 0);
    EXPECT_EQ(routines.xvgetd(none, 1, 0, &amount, 8, kindNumeric, 0, 0), tableStatusRefused);
}

TEST_F(ReadBindingTest, EveryRowIsReadOnceAndMovedIntoTheVariables) {
    bindAll();
    HostAccessRecord access = accessTo(table);
    struct Expected {
        std::string city;
        double amount;
        double shortAmount;
    };
    // The cities are written with their padding to 6 bytes, since the comparison covers the whole
    // variable.
    const std::vector<Expected> rows = {{"Oslo  ", 1.5, 10.0}, {"Lima  ", -2.0, missingValue()}, {"Quito ", 1e10, 0.25}};
    for (size_t row = 0; row < rows.size(); ++row) {
        SCOPED_TRACE("row " + std::to_string(row + 1));
        ASSERT_EQ(readEntry(access), 0);
        EXPECT_FALSE(errorFlagged(table));
        ASSERT_NE(access.row, nullptr);
        // Has to come before the move: xyvget reads the table's current row, and readEntry leaves
        // the new row in the access record.
        table.handle()->currentRow = access.row;
        // Alternate the two ways of moving: the direct transfer and xyvget.
        if (row % 2 == 0) {
            EXPECT_EQ(moveDirectly(), 0);
        } else {
            EXPECT_EQ(routines.xyvget(vector, 0), 0);
        }
        EXPECT_EQ(cityText(), rows[row].city);
        EXPECT_EQ(amount, rows[row].amount);
        // Compared by bits because a missing value is a NaN, and a NaN is unequal even to itself.
        // A plain comparison would fail on the second row although the value is right.
        EXPECT_EQ(bitsOf(shortValue()), bitsOf(rows[row].shortAmount));
        // The short numeric arrives as the 4 bytes the row holds.
        EXPECT_EQ(std::memcmp(shortAmount, table.rowBytes(static_cast<int64_t>(row)).data() + 14, 4), 0);
    }
    // Reading past the end can be repeated with the same result: the end status, no row and no
    // error flag. These two reads count as attempts as well, which gives 5 with the three rows.
    for (int again = 0; again < 2; ++again) {
        EXPECT_EQ(readEntry(access), tableStatusEndOfRows);
        EXPECT_EQ(access.row, nullptr);
        EXPECT_FALSE(errorFlagged(table));
    }
    EXPECT_EQ(table.readAttempts(), 5);
}

TEST_F(ReadBindingTest, BothWaysOfMovingGiveTheSameValues) {
    bindAll();
    HostAccessRecord access = accessTo(table);
    // The first row is read and passed over without a move, so both ways are compared on row 2.
    ASSERT_EQ(readRow(access), 0);
    ASSERT_EQ(readRow(access), 0);
    ASSERT_EQ(moveDirectly(), 0);
    std::string directCity = cityText();
    double directAmount = amount;
    // The variables are cleared between the two moves; otherwise xyvget could do nothing and the
    // values left by the direct transfer would still match.
    std::memset(city, 0, sizeof city);
    amount = 0;
    ASSERT_EQ(routines.xyvget(vector, 0), 0);
    EXPECT_EQ(cityText(), directCity);
    EXPECT_EQ(amount, directAmount);
    EXPECT_EQ(directCity, "Lima  ");
}

// The binding's own routine and xyvget are one move: a fault made in xyvget
// meets whichever way the n-th move is made, and moves nothing.
TEST_F(ReadBindingTest, MoveFaultMeetsEitherWayOfMoving) {
    for (bool direct : {true, false}) {
        SCOPED_TRACE(direct ? "direct" : "xyvget");
        // Each pass has its own table, so the count of moves towards the fault starts again and
        // the direct pass cannot use up the fault meant for xyvget.
        Table moving({numericColumn("AMOUNT")});
        moving.appendRow({1.5});
        moving.appendRow({2.5});
        HostVector* binding = nullptr;
        ASSERT_EQ(routines.xvgeti(moving.handle(), 1, &binding), 0);
        ASSERT_EQ(routines.xvgetd(binding, 0, 0, &amount, 8, kindNumeric, 0, 0), 0);
        // Asks for a fault at the second call of xyvget. In the direct pass xyvget is not called
        // at all, so the fault can be met there just because the transfer routine counts as the
        // same call.
        moving.failCall("xyvget", tableStatusRefused, 2);
        HostAccessRecord access = accessTo(moving);
        // Sets the vector's row anew on each direct move, because the row changes with each read.
        // The xyvget way needs no such step.
        auto move = [&] {
            if (!direct) return routines.xyvget(binding, 0);
            binding->row = moving.handle()->currentRow;
            return binding->transfer(binding);
        };
        ASSERT_EQ(readEntry(access), 0);
        moving.handle()->currentRow = access.row;
        ASSERT_EQ(move(), 0);
        ASSERT_EQ(readEntry(access), 0);
        moving.handle()->currentRow = access.row;
        EXPECT_EQ(move(), tableStatusRefused);
        // 1.5 is what the first move brought from row 1; a refused move that still copied would
        // have left 2.5 here.
        EXPECT_EQ(amount, 1.5) << "nothing moved";
        EXPECT_EQ(routines.xvgett(binding), 0);
    }
}

TEST_F(ReadBindingTest, MovingWithoutARowIsRefused) {
    bindAll();
    // No row holds 42, so any value moved by mistake is noticed. The row is then taken away in the
    // place each way looks for it: the vector for the transfer, the table for xyvget.
    amount = 42;
    vector->row = nullptr;
    EXPECT_NE(vector->transfer(vector), 0);
    table.handle()->currentRow = nullptr;
    EXPECT_NE(routines.xyvget(vector, 0), 0);
    EXPECT_EQ(amount, 42) << "nothing moved";
}

TEST_F(ReadBindingTest, ReadFaultIsReportedAndTheNextReadGoesOn) {
    bindAll();
    table.failRead(2);
    HostAccessRecord access = accessTo(table);
    ASSERT_EQ(readRow(access), 0);

    // Calls readEntry directly and not readRow, to look at the status and the flag before xofprc
    // has dealt with them.
    int32_t status = readEntry(access);
    EXPECT_EQ(status, tableStatusReadFailed);
    EXPECT_TRUE(errorFlagged(table));
    EXPECT_EQ(routines.xofprc(&access, status, processRead), tableStatusReadFailed);
    EXPECT_FALSE(errorFlagged(table)) << "the error processing clears the flag";
    std::vector<std::string> lines = logLines(host);
    ASSERT_EQ(lines.size(), 1u);
    // Searching backwards from position 0 can match at the very start only, so this tests that the
    // line begins with the prefix.
    EXPECT_EQ(lines[0].rfind("ERROR: ", 0), 0u) << lines[0];
    EXPECT_NE(lines[0].find('2'), std::string::npos) << "names the row: " << lines[0];

    // The failed row is gone: the next read is row 3, never row 2 again.
    ASSERT_EQ(readRow(access), 0);
    ASSERT_EQ(moveDirectly(), 0);
    EXPECT_EQ(cityText(), "Quito ");

    // The end of the rows goes through xofprc too, and is not logged.
    status = readEntry(access);
    // The end of the rows has a status other than 0 but is no error. xofprc hands it back
    // unchanged, and the log still holds the one line from the failed row.
    EXPECT_EQ(status, tableStatusEndOfRows);
    EXPECT_EQ(routines.xofprc(&access, status, processRead), tableStatusEndOfRows);
    EXPECT_EQ(logLines(host).size(), 1u);
}

TEST_F(ReadBindingTest, ReadFaultKeepsItsOwnStatus) {
    // The constant is too large for a signed 32-bit integer and needs the cast, which makes it
    // negative. A check for positive statuses alone would miss it; readRow tests for anything
    // other than 0. No binding is opened, as reading a row does not need one.
    const int32_t ownStatus = static_cast<int32_t>(0x80001234);
    table.failRead(1, ownStatus);
    HostAccessRecord access = accessTo(table);
    EXPECT_EQ(readRow(access), ownStatus);
}

TEST_F(ReadBindingTest, ReadFaultThatStandsIsAWarningAndTheRowIsRead) {
    bindAll();
    // The last argument makes the fault stand: the read still reports a status and raises the
    // flag, but the row is there, and xofprc turns the fault into a warning and answers 0.
    table.failRead(2, tableStatusReadFailed, true);
    HostAccessRecord access = accessTo(table);
    ASSERT_EQ(readRow(access), 0);

    int32_t status = readEntry(access);
    EXPECT_NE(status, 0);
    EXPECT_TRUE(errorFlagged(table));
    // Cleared first, so that the row found there afterwards can have come from xofprc alone.
    table.handle()->currentRow = nullptr;
    EXPECT_EQ(routines.xofprc(&access, status, processRead), 0);
    EXPECT_FALSE(errorFlagged(table));
    EXPECT_EQ(table.handle()->currentRow, access.row) << "the row that stands is the current row";
    std::vector<std::string> lines = logLines(host);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("WARNING: ", 0), 0u) << lines[0];

    ASSERT_EQ(moveDirectly(), 0);
    EXPECT_EQ(cityText(), "Lima  ");
    // The row with the warning was used up like any other, so the next read gives row 3.
    ASSERT_EQ(readRow(access), 0);
    ASSERT_EQ(moveDirectly(), 0);
    EXPECT_EQ(cityText(), "Quito ");
}

TEST_F(ReadBindingTest, TerminatingReleasesTheBinding) {
    bindAll();
    // A table may have several bindings open at once. Each xvgett takes one off the count and
    // leaves the other open, and a null vector is accepted with status 0.
    HostVector* second = nullptr;
    ASSERT_EQ(routines.xvgeti(table.handle(), 1, &second), 0);
    EXPECT_EQ(table.openBindings(), 2);
    EXPECT_EQ(routines.xvgett(vector), 0);
    EXPECT_EQ(table.openBindings(), 1);
    EXPECT_EQ(routines.xvgett(second), 0);
    EXPECT_EQ(table.openBindings(), 0);
    EXPECT_EQ(routines.xvgett(nullptr), 0);
}

// A column of no bytes, bound to no buffer at all, moves nothing and harms nothing.
TEST_F(ReadBindingTest, ColumnOfNoBytesMovesNothing) {
    Table narrow({characterColumn("NOTHING", 0), numericColumn("N")});
    narrow.appendRow({std::string(), 7.0});
    HostVector* binding = nullptr;
    ASSERT_EQ(routines.xvgeti(narrow.handle(), 2, &binding), 0);
    // A null variable is accepted here because its length is 0. The numeric column after it shows
    // that the empty column neither stops the move nor shifts the next column's place in the row.
    ASSERT_EQ(routines.xvgetd(binding, 0, 0, nullptr, 0, kindCharacter, 0, 0), 0);
    double value = 0;
    ASSERT_EQ(routines.xvgetd(binding, 1, 0, &value, 8, kindNumeric, 0, 0), 0);
    HostAccessRecord access = accessTo(narrow);
    ASSERT_EQ(readEntry(access), 0);
    binding->row = access.row;
    EXPECT_EQ(binding->transfer(binding), 0);
    EXPECT_EQ(value, 7.0);
}

// ---- Write bindings -----------------------------------------------------

// A fresh output table and the variables of a write binding on it.
class WriteBindingTest : public ::testing::Test {
protected:
    // Opens the binding and declares NAME (character 6), AMOUNT, SHORT (4
    // bytes) and WHEN (a datetime), as the output binding declares them.
    void declareAll() {
        ASSERT_EQ(routines.xvputi(table.handle(), 4, 0, &vector), 0);
        HostColumnDescriptor descriptor{};
        // Each entry pairs a descriptor with the address and length of the variable behind it. The
        // length must equal the descriptor's, as xvputd refuses a difference.
        const std::vector<std::pair<HostColumnDescriptor, std::pair<void*, int32_t>>> columns = {
            {describedColumn(nameName, kindCharacter, 6), {name, 6}},
            {describedColumn(amountName, kindNumeric, 8), {&amount, 8}},
            {describedColumn(shortName, kindNumeric, 4), {shortAmount, 4}},
            {dateTimeDescriptor(), {&when, 8}},
        };
        for (const auto& [described, variable] : columns) {
            // Copied into a variable that can be changed, because xvputd takes a pointer to a
            // descriptor that is not const and the list is.
            descriptor = described;
            int32_t word = 0;
            ASSERT_EQ(routines.xvputd(vector, &descriptor, 0, variable.first, variable.second, &word, 0), 0)
                << std::string(described.name, static_cast<size_t>(described.nameLength));
        }
        // Ends the declarations and gives the table its write buffer as current row. Before this
        // call a move or a write is refused.
        ASSERT_EQ(routines.xvpute(vector), 0);
    }

    HostColumnDescriptor dateTimeDescriptor() {
        HostColumnDescriptor descriptor = describedColumn(whenName, kindNumeric, 8);
        // The text goes on after the first 8 bytes, so the table must go by the stated length to
        // get DATETIME as the format name.
        descriptor.formatName = dateTime;
        descriptor.formatNameLength = 8;
        descriptor.secondName = dateTime;
        descriptor.secondNameLength = 8;
        descriptor.formatWidth = 20;
        descriptor.informatWidth = 20;
        descriptor.displayWidth = 20;
        descriptor.formatFlags = 1;
        descriptor.valueClass = 2;
        return descriptor;
    }

    void setValues(const std::string& text, double number, double shortNumber, double moment) {
        // The blanks go in first and the text over them, which pads a short text: "Oslo" becomes
        // "Oslo  ". The text must not exceed 6 bytes, since the copy does not check it.
        std::memset(name, ' ', sizeof name);
        std::memcpy(name, text.data(), text.size());
        amount = number;
        zxhost::storeShortNumeric(shortAmount, 4, shortNumber);
        when = moment;
    }

    // Writes a row as the run loop does: move, entry 3, xofprc on a failure.
    int32_t writeRow(bool direct) {
        // The move puts the variables into the write buffer, which is the table's current row, and
        // writeEntry then stores that buffer. In the other order the previous row's bytes would be
        // stored.
        HostTable* handle = table.handle();
        if (direct) {
            vector->row = handle->currentRow;
            // EXPECT and not ASSERT, because a failed ASSERT returns without a value and cannot be
            // used in a function that returns a status.
            EXPECT_EQ(vector->transfer(vector), 0);
        } else {
            EXPECT_EQ(routines.xyvput(vector, 0), 0);
        }
        int32_t status = writeEntry(access);
        if (status != 0 || errorFlagged(table)) return routines.xofprc(&access, status, processWrite);
        return 0;
    }

    zxhost::Host host;
    TableRoutines routines{host};
    Table table;
    // Built from table and therefore declared after it. The same record serves every write of a
    // test.
    HostAccessRecord access = accessTo(table);
    HostVector* vector = nullptr;
    // Names as the connector hands them: followed by more text, not terminated.
    std::string nameName = "NAMEplus";
    std::string amountName = "AMOUNT";
    std::string shortName = "SHORT";
    std::string whenName = "WHEN";
    const char* dateTime = "DATETIMEetc";
    char name[6] = {};
    double amount = 0;
    unsigned char shortAmount[4] = {};
    double when = 0;
};

TEST_F(WriteBindingTest, NewColumnsComeFromTheDescriptors) {
    // Replaces the longer default text, since this test compares the column's name. The next test
    // covers a name with more text behind it.
    nameName = "NAME";
    declareAll();
    EXPECT_EQ(vector->table, table.handle());
    EXPECT_NE(vector->flags & vectorDirectWrite, 0u);
    EXPECT_NE(vector->transfer, nullptr);

    struct Expected {
        std::string name;
        int32_t kind;
        int32_t length;
        std::string format;
    };
    const std::vector<Expected> expected = {
        {"NAME", kindCharacter, 6, ""},
        {"AMOUNT", kindNumeric, 8, ""},
        {"SHORT", kindNumeric, 4, ""},
        {"WHEN", kindNumeric, 8, "DATETIME"},
    };
    ASSERT_EQ(table.columns().size(), expected.size());
    for (size_t index = 0; index < expected.size(); ++index) {
        const TableColumn& column = table.columns()[index];
        EXPECT_EQ(column.name, expected[index].name);
        EXPECT_EQ(column.kind, expected[index].kind);
        EXPECT_EQ(column.length, expected[index].length);
        EXPECT_EQ(column.format, expected[index].format);
    }
    // 6 bytes for NAME, 8 for AMOUNT, 4 for SHORT and 8 for WHEN make 26. The table and its handle
    // must agree on it.
    EXPECT_EQ(table.rowLength(), 26);
    EXPECT_EQ(table.handle()->rowLength, 26);

    // The table keeps its own copies: the caller's names may go away.
    whenName.assign("XXXX");
    HostColumnDescriptor* described = nullptr;
    ASSERT_EQ(routines.xvname(table.handle(), 3, &described), 0);
    EXPECT_EQ(std::string(described->name, static_cast<size_t>(described->nameLength)), "WHEN");
    EXPECT_EQ(std::string(described->formatName, static_cast<size_t>(described->formatNameLength)), "DATETIME");
}

TEST_F(WriteBindingTest, OnlyTheStatedLengthOfANameCounts) {
    ASSERT_EQ(routines.xvputi(table.handle(), 1, 0, &vector), 0);
    HostColumnDescriptor descriptor = describedColumn(nameName, kindCharacter, 6);
    // Cuts "NAMEplus" down to its first 4 bytes by length alone, with no terminator after them.
    descriptor.nameLength = 4;
    int32_t word = 0;
    ASSERT_EQ(routines.xvputd(vector, &descriptor, 0, name, 6, &word, 0), 0);
    EXPECT_EQ(table.columns().at(0).name, "NAME");
}

TEST_F(WriteBindingTest, WriteBindingOpensOnlyOnATableWithoutColumns) {
    Table filled({numericColumn("A")});
    // An address that no vector has, used as a marker and not followed. Starting from null would
    // not show whether the refused call had written null.
    HostVector* refused = reinterpret_cast<HostVector*>(&amount);
    EXPECT_EQ(routines.xvputi(filled.handle(), 1, 0, &refused), tableStatusRefused);
    EXPECT_EQ(refused, reinterpret_cast<HostVector*>(&amount)) << "no vector handed out";
    EXPECT_EQ(filled.openBindings(), 0);
}

TEST_F(WriteBindingTest, InitialisingADescriptorClearsIt) {
    HostColumnDescriptor descriptor;
    // Fills every byte with something other than 0, so a byte that xvnamei leaves out is found.
    // The count below goes over the whole struct, padding included.
    std::memset(&descriptor, 0xA5, sizeof descriptor);
    ASSERT_EQ(routines.xvnamei(&descriptor), 0);
    const auto* bytes = reinterpret_cast<const unsigned char*>(&descriptor);
    EXPECT_EQ(std::count(bytes, bytes + sizeof descriptor, 0), static_cast<long>(sizeof descriptor));
}

struct DeclareCase {
    const char* label;
    HostColumnDescriptor descriptor;
    int32_t length;  // the variable's length
};

TEST_F(WriteBindingTest, DeclarationsThatDoNotFitAreRefused) {
    static const std::string amountLower = "amount";
    static const std::string other = "OTHER";
    HostColumnDescriptor cleared{};
    HostColumnDescriptor unnamed = describedColumn(other, kindNumeric, 8);
    unnamed.nameLength = 0;
    const std::vector<DeclareCase> cases = {
        {"a length other than the descriptor's", describedColumn(other, kindNumeric, 8), 4},
        {"a name already declared, in another case", describedColumn(amountLower, kindNumeric, 8), 8},
        {"a cleared descriptor", cleared, 0},
        {"a name of no characters", unnamed, 8},
        {"a bad kind", describedColumn(other, 3, 8), 8},
        {"a numeric length of 2", describedColumn(other, kindNumeric, 2), 2},
        {"a character length above 32767", describedColumn(other, kindCharacter, 32768), 32768},
    };
    // Room for 10 columns, while the first declaration and the seven cases make 8. A refusal
    // therefore comes from the declaration itself and not from a lack of places.
    ASSERT_EQ(routines.xvputi(table.handle(), 10, 0, &vector), 0);
    HostColumnDescriptor first = describedColumn(amountName, kindNumeric, 8);
    int32_t word = 0;
    // Declared beforehand so that "amount" meets a column that exists. Names that differ in case
    // alone count as the same column.
    ASSERT_EQ(routines.xvputd(vector, &first, 0, &amount, 8, &word, 0), 0);
    // As large as the longest length among the cases, so the stated length is true even for the
    // character column of 32768 bytes.
    std::vector<char> big(32768);
    for (DeclareCase each : cases) {
        EXPECT_EQ(routines.xvputd(vector, &each.descriptor, 0, big.data(), each.length, &word, 0), tableStatusRefused)
            << each.label;
    }
    // A refused declaration leaves no trace: the table still has the one column and a row length
    // of 8.
    EXPECT_EQ(table.columns().size(), 1u);
    EXPECT_EQ(table.rowLength(), 8);
}

TEST_F(WriteBindingTest, NoMoreColumnsThanOpenedForAndNoneAfterTheEnd) {
    ASSERT_EQ(routines.xvputi(table.handle(), 1, 0, &vector), 0);
    HostColumnDescriptor descriptor = describedColumn(amountName, kindNumeric, 8);
    int32_t word = 0;
    ASSERT_EQ(routines.xvputd(vector, &descriptor, 0, &amount, 8, &word, 0), 0);
    // A new name, so the refusal cannot be taken for that of a duplicate.
    descriptor = describedColumn(whenName, kindNumeric, 8);
    EXPECT_EQ(routines.xvputd(vector, &descriptor, 0, &when, 8, &word, 0), tableStatusRefused) << "a second of one";

    Table other;
    HostVector* ended = nullptr;
    // Opened for two columns and ended with none declared. Places are still free, so it is xvpute
    // that closes the binding to further columns.
    ASSERT_EQ(routines.xvputi(other.handle(), 2, 0, &ended), 0);
    ASSERT_EQ(routines.xvpute(ended), 0);
    EXPECT_EQ(routines.xvputd(ended, &descriptor, 0, &when, 8, &word, 0), tableStatusRefused) << "after xvpute";
    EXPECT_TRUE(other.columns().empty());
}

TEST_F(WriteBindingTest, EndingTheDeclarationsMakesTheWriteBufferTheCurrentRow) {
    ASSERT_EQ(routines.xvputi(table.handle(), 1, 0, &vector), 0);
    HostColumnDescriptor descriptor = describedColumn(amountName, kindNumeric, 8);
    int32_t word = 0;
    ASSERT_EQ(routines.xvputd(vector, &descriptor, 0, &amount, 8, &word, 0), 0);
    EXPECT_EQ(table.handle()->currentRow, nullptr) << "no row before the declarations end";
    ASSERT_EQ(routines.xvpute(vector), 0);
    ASSERT_NE(table.handle()->currentRow, nullptr);
    // Set after the declaration on purpose: the binding keeps the variable's address and reads its
    // value at each move.
    amount = 6.5;
    ASSERT_EQ(routines.xyvput(vector, 0), 0);
    double moved = 0;
    std::memcpy(&moved, table.handle()->currentRow, 8);
    EXPECT_EQ(moved, 6.5) << "xyvput fills the current row";
}

TEST_F(WriteBindingTest, RowsWrittenThroughTheBindingAreAppended) {
    declareAll();
    ASSERT_NE(table.handle()->currentRow, nullptr);
    // The three rows go direct, through xyvput and direct again. The last text fills all 6 bytes,
    // so it is stored without padding.
    setValues("Oslo", 1.5, 1.5, 86400.0);
    ASSERT_EQ(writeRow(true), 0);
    setValues("Lima", -7.25, missingValue(), 0.0);
    ASSERT_EQ(writeRow(false), 0);
    setValues("Quito!", 3.0, 100.0, -1.0);
    ASSERT_EQ(writeRow(true), 0);

    ASSERT_EQ(table.rowCount(), 3);
    EXPECT_EQ(table.text(0, 0), "Oslo  ");
    EXPECT_EQ(table.number(0, 1), 1.5);
    EXPECT_EQ(table.number(0, 2), 1.5);
    EXPECT_EQ(table.number(0, 3), 86400.0);
    EXPECT_EQ(table.text(1, 0), "Lima  ");
    EXPECT_EQ(table.number(1, 1), -7.25);
    // The missing value keeps its nature through the 4-byte column and reads back as a NaN, which
    // has to be tested with isnan.
    EXPECT_TRUE(std::isnan(table.number(1, 2)));
    EXPECT_EQ(table.text(2, 0), "Quito!");
    EXPECT_EQ(table.number(2, 2), 100.0);
    EXPECT_EQ(table.number(2, 3), -1.0);
    EXPECT_TRUE(logLines(host).empty());
}

// The moves are counted as one routine's calls, whichever way they are made.
TEST_F(WriteBindingTest, MoveFaultCountsTheMovesOfBothWays) {
    declareAll();
    table.failCall("xyvput", tableStatusRefused, 2);
    setValues("Oslo", 1.5, 1.5, 86400.0);
    // The first move goes through xyvput and the second is made directly, so the fault at the
    // second call is met just if both are counted together.
    ASSERT_EQ(writeRow(false), 0);
    // A copy of the write buffer with the Oslo row, all 26 bytes. The buffer still holds that row
    // after the write, so comparing it later shows whether the refused move changed anything.
    std::vector<uint8_t> written(table.handle()->currentRow, table.handle()->currentRow + table.rowLength());
    setValues("Lima", -7.25, 2.0, 0.0);
    vector->row = table.handle()->currentRow;
    EXPECT_EQ(vector->transfer(vector), tableStatusRefused) << "the second move, made directly";
    EXPECT_TRUE(std::equal(written.begin(), written.end(), table.handle()->currentRow)) << "nothing moved";
}

TEST_F(WriteBindingTest, WriteFaultStoresNothingOfTheRow) {
    declareAll();
    table.failWrite(2);
    setValues("Oslo", 1.0, 1.0, 1.0);
    ASSERT_EQ(writeRow(true), 0);

    setValues("Lima", 2.0, 2.0, 2.0);
    // The steps of writeRow are made one by one here, to see the flag and the row count between
    // the failed write and xofprc. The move itself succeeds; the fault meets the write.
    vector->row = table.handle()->currentRow;
    ASSERT_EQ(vector->transfer(vector), 0);
    int32_t status = writeEntry(access);
    EXPECT_EQ(status, tableStatusWriteFailed);
    EXPECT_TRUE(errorFlagged(table));
    EXPECT_EQ(table.rowCount(), 1) << "nothing half-written is stored";
    EXPECT_EQ(routines.xofprc(&access, status, processWrite), tableStatusWriteFailed);
    EXPECT_FALSE(errorFlagged(table));
    std::vector<std::string> lines = logLines(host);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("ERROR: ", 0), 0u) << lines[0];

    setValues("Quito", 3.0, 3.0, 3.0);
    ASSERT_EQ(writeRow(false), 0);
    // Three attempts leave two rows: the failed write counts as an attempt but takes no place, so
    // Quito gets row index 1 straight after Oslo.
    ASSERT_EQ(table.rowCount(), 2);
    EXPECT_EQ(table.text(1, 0), "Quito ");
    EXPECT_EQ(table.writeAttempts(), 3);
}

TEST_F(WriteBindingTest, WriteFaultKeepsItsOwnStatus) {
    const int32_t ownStatus = static_cast<int32_t>(0x80004321);
    declareAll();
    table.failWrite(1, ownStatus);
    EXPECT_EQ(writeRow(true), ownStatus);
    EXPECT_EQ(table.rowCount(), 0);
}

TEST_F(WriteBindingTest, BindingOfNoColumnsWritesAnEmptyRowEachTime) {
    ASSERT_EQ(routines.xvputi(table.handle(), 0, 0, &vector), 0);
    ASSERT_EQ(routines.xvpute(vector), 0);
    ASSERT_NE(table.handle()->currentRow, nullptr) << "the run loop writes through the current row";
    // Both ways of moving are used in turn. Each write adds a row although the row has no bytes,
    // so rows are counted by writes and not by the data stored.
    for (int row = 0; row < 3; ++row) EXPECT_EQ(writeRow(row % 2 == 0), 0);
    EXPECT_EQ(table.rowCount(), 3);
    EXPECT_EQ(table.rowLength(), 0);
}

TEST_F(WriteBindingTest, WritingBeforeTheDeclarationsEndIsRefused) {
    ASSERT_EQ(routines.xvputi(table.handle(), 1, 0, &vector), 0);
    // Without xvpute there is no write buffer, so both the move and the write report a status
    // other than 0 and no row is added.
    EXPECT_NE(routines.xyvput(vector, 0), 0);
    EXPECT_NE(writeEntry(access), 0);
    EXPECT_EQ(table.rowCount(), 0);
}

// A column of no bytes, declared with no buffer at all, writes nothing and harms nothing.
TEST_F(WriteBindingTest, ColumnOfNoBytesWritesNothing) {
    ASSERT_EQ(routines.xvputi(table.handle(), 2, 0, &vector), 0);
    HostColumnDescriptor descriptor = describedColumn(nameName, kindCharacter, 0);
    int32_t word = 0;
    // The null variable is accepted since its length is 0. It still counts as a column, which puts
    // AMOUNT at column index 1 while its bytes start the row.
    ASSERT_EQ(routines.xvputd(vector, &descriptor, 0, nullptr, 0, &word, 0), 0);
    descriptor = describedColumn(amountName, kindNumeric, 8);
    ASSERT_EQ(routines.xvputd(vector, &descriptor, 0, &amount, 8, &word, 0), 0);
    ASSERT_EQ(routines.xvpute(vector), 0);
    amount = 3.5;
    ASSERT_EQ(writeRow(true), 0);
    ASSERT_EQ(writeRow(false), 0);
    ASSERT_EQ(table.rowCount(), 2);
    EXPECT_EQ(table.number(1, 1), 3.5);
}

TEST_F(WriteBindingTest, TerminatingReleasesTheBinding) {
    declareAll();
    EXPECT_EQ(table.openBindings(), 1);
    EXPECT_EQ(routines.xvputt(vector), 0);
    EXPECT_EQ(table.openBindings(), 0);
    EXPECT_EQ(table.handle()->currentRow, nullptr) << "the write buffer went with the binding";
    EXPECT_EQ(routines.xvputt(nullptr), 0);
}

// ---- Streamed tables ----------------------------------------------------

TEST(StreamedTableTest, RowsComeFromTheSourceUntilItHasNoMore) {
    zxhost::Host host;
    TableRoutines routines(host);
    Table table({numericColumn("N"), characterColumn("T", 2)});
    // With no row count to report, the table answers -1 when asked for the number of rows. A
    // caller has to read until the end status.
    table.setReportedRowCount(std::nullopt);
    int produced = 0;
    // Called for each row with the memory to fill: 8 bytes for N and 2 for T. Returning false
    // means there is no row, and the source then writes nothing. It counts its calls in produced
    // and gives 10, 20 and 30.
    table.setRowSource([&](uint8_t* row) {
        if (produced == 3) return false;
        double value = ++produced * 10.0;
        std::memcpy(row, &value, 8);
        std::memcpy(row + 8, "ab", 2);
        return true;
    });
    // Starts at 0, so the -1 below must have been written by xoinfo.
    int64_t count = 0;
    ASSERT_EQ(routines.xoinfo(table.handle(), tableInfoRowCount, &count), 0);
    EXPECT_EQ(count, -1);

    HostVector* vector = nullptr;
    double value = 0;
    // Opened for one of the table's two columns: a binding need not cover all of them, and T is
    // passed over.
    ASSERT_EQ(routines.xvgeti(table.handle(), 1, &vector), 0);
    ASSERT_EQ(routines.xvgetd(vector, 0, 0, &value, 8, kindNumeric, 0, 0), 0);
    HostAccessRecord access = accessTo(table);
    std::vector<double> values;
    // The loop ends on any status other than 0, a fault included. The check of the table's status
    // after it makes sure that the end of the rows was the cause.
    while (readEntry(access) == 0) {
        vector->row = access.row;
        ASSERT_EQ(vector->transfer(vector), 0);
        values.push_back(value);
    }
    EXPECT_EQ(values, (std::vector<double>{10.0, 20.0, 30.0}));
    EXPECT_EQ(table.handle()->status, tableStatusEndOfRows);
    EXPECT_EQ(table.rowCount(), 0) << "streamed rows are not kept";
}

TEST(StreamedTableTest, WrittenRowsGoToTheSinkAndNotIntoMemory) {
    zxhost::Host host;
    TableRoutines routines(host);
    Table table;
    std::vector<std::string> written;
    // The row is copied at once, since the same write buffer is filled again for the next row. The
    // length 11 is 3 bytes of CODE and 8 of AMOUNT, and must be stated because the bytes of a
    // number can contain zeros.
    table.setRowSink([&](const uint8_t* row) { written.emplace_back(reinterpret_cast<const char*>(row), 11); });
    std::string nameText = "CODE";
    std::string amountText = "AMOUNT";
    char code[3];
    double amount = 0;
    HostVector* vector = nullptr;
    ASSERT_EQ(routines.xvputi(table.handle(), 2, 0, &vector), 0);
    HostColumnDescriptor descriptor = describedColumn(nameText, kindCharacter, 3);
    int32_t word = 0;
    ASSERT_EQ(routines.xvputd(vector, &descriptor, 0, code, 3, &word, 0), 0);
    descriptor = describedColumn(amountText, kindNumeric, 8);
    ASSERT_EQ(routines.xvputd(vector, &descriptor, 0, &amount, 8, &word, 0), 0);
    ASSERT_EQ(routines.xvpute(vector), 0);

    HostAccessRecord access = accessTo(table);
    for (const auto& [text, number] : std::vector<std::pair<std::string, double>>{{"abc", 1.0}, {"xyz", 2.0}}) {
        std::memcpy(code, text.data(), 3);
        amount = number;
        ASSERT_EQ(routines.xyvput(vector, 0), 0);
        ASSERT_EQ(writeEntry(access), 0);
    }
    ASSERT_EQ(written.size(), 2u);
    double first = 0;
    // AMOUNT starts at byte 3, where a double is not aligned, so its bytes are copied out and not
    // read through a cast pointer.
    std::memcpy(&first, written[0].data() + 3, 8);
    EXPECT_EQ(written[0].substr(0, 3), "abc");
    EXPECT_EQ(first, 1.0);
    EXPECT_EQ(written[1].substr(0, 3), "xyz");
    EXPECT_EQ(table.rowCount(), 0);
}

}  // namespace
}  // namespace zxtest
