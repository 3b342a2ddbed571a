// The stand-in host's tables: columns and row layout, rows in memory, and
// the routines that describe a table (xoinfo, xvfind, xvname), called
// through the GCB slots where the module finds them. Injected call faults
// are tested here for every routine that can fail.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/host.h"
#include "host/table.h"
#include "tests/host/table_routines.h"
#include "tests/host/value_services.h"

namespace zxtest {
namespace {

using zxhost::CellValue;
using zxhost::characterColumn;
using zxhost::numericColumn;
using zxhost::Table;
using zxhost::TableColumn;

// The kind code for numbers, as an int32_t constant, so that xvgetd's kind argument and
// describedColumn's uint8_t parameter both take it without a cast.
constexpr int32_t kindNumeric = TableColumn::kindNumericColumn;

// The fixture is built anew for each test, so no test sees another's host. Tables are made in the
// tests themselves and reach the routines only through their handles.
class TableTest : public ::testing::Test {
public:
    // Must be declared before routines: members are initialised in order of declaration, and
    // TableRoutines reads its slots from this host while it is constructed.
    zxhost::Host host;
    TableRoutines routines{host};
};

// ---- What xvname hands out ------------------------------------------------

struct DescribedColumn {
    // What goes into addColumn; the other fields are what xvname must hand back for it, written
    // out by hand rather than taken from the column.
    TableColumn column;
    uint8_t kind;
    int32_t length;
    std::string format;  // empty: no format name
};

TEST_F(TableTest, DescriptorsTellEachColumnsLengthKindNameAndFormat) {
    // Kind 1 is numeric and 2 is character. AMOUNT also pins the defaults of numericColumn: 8
    // bytes and no format name. EMPTY shows that a length of zero is described like any other.
    const std::vector<DescribedColumn> cases = {
        {numericColumn("AMOUNT"), 1, 8, ""},
        {characterColumn("CITY", 12), 2, 12, ""},
        {numericColumn("SHORT", 4), 1, 4, ""},
        {numericColumn("WHEN", 8, "DATETIME"), 1, 8, "DATETIME"},
        {characterColumn("EMPTY", 0), 2, 0, ""},
    };
    Table table;
    for (const DescribedColumn& each : cases) ASSERT_TRUE(table.addColumn(each.column)) << each.column.name;

    for (size_t index = 0; index < cases.size(); ++index) {
        const DescribedColumn& expected = cases[index];
        SCOPED_TRACE(expected.column.name);
        HostColumnDescriptor* descriptor = nullptr;
        // The column's number is zero-based and follows the order of the addColumn calls, which is
        // why the index into cases serves for both. The routine hands out a pointer to a
        // descriptor, so the asserts guard the reads below.
        ASSERT_EQ(routines.xvname(table.handle(), static_cast<int32_t>(index), &descriptor), 0);
        ASSERT_NE(descriptor, nullptr);
        EXPECT_EQ(descriptor->length, expected.length);
        EXPECT_EQ(descriptor->kind, expected.kind);
        ASSERT_NE(descriptor->name, nullptr);
        // The name is rebuilt from pointer and length because a descriptor's name need not end in
        // a NUL.
        EXPECT_EQ(std::string(descriptor->name, static_cast<size_t>(descriptor->nameLength)), expected.column.name);
        // For a column with no format only the length has to be zero; nothing is asked of the
        // formatName pointer.
        if (expected.format.empty()) {
            EXPECT_EQ(descriptor->formatNameLength, 0);
        } else {
            ASSERT_NE(descriptor->formatName, nullptr);
            EXPECT_EQ(std::string(descriptor->formatName, static_cast<size_t>(descriptor->formatNameLength)),
                      expected.format);
        }
    }
}

TEST_F(TableTest, DescriptorOfAColumnThatDoesNotExistIsRefused) {
    Table table({numericColumn("A"), characterColumn("B", 3)});
    // With two columns the valid numbers are 0 and 1, so -1 and 2 are the nearest bad ones on
    // either side, and 1000 is far outside.
    for (int32_t index : {-1, 2, 1000}) {
        HostColumnDescriptor* descriptor = nullptr;
        EXPECT_NE(routines.xvname(table.handle(), index, &descriptor), 0) << index;
    }
    HostColumnDescriptor* descriptor = nullptr;
    EXPECT_NE(routines.xvname(Table().handle(), 0, &descriptor), 0) << "a table of no columns";
}

// Descriptors built for the first columns stay right when more columns follow
// (the names move as the column list grows).
TEST_F(TableTest, DescriptorsStayRightAsColumnsAreAdded) {
    // Short names live inside the columns and move with them; long ones and
    // the format names too must be described where they are now.
    auto nameOf = [](int index) {
        // Even columns get names such as C0, odd ones a prefix of 31 characters plus the number,
        // too long for the usual inline buffer of std::string. Both ways of storing a name are
        // thus mixed in one table.
        return index % 2 == 0 ? "C" + std::to_string(index) : "A_LONGER_NAME_THAN_FITS_INSIDE_" + std::to_string(index);
    };
    for (int count : {40, 3000}) {
        SCOPED_TRACE(count);
        Table table;
        for (int index = 0; index < count; ++index) {
            // Every third column is numeric with a format; the others are character columns of 0
            // to 6 bytes. Column 7, for example, has length 7 % 7 = 0, so empty columns occur
            // among the rest.
            ASSERT_TRUE(table.addColumn(index % 3 == 0 ? numericColumn(nameOf(index), 8, "DATETIME")
                                                       : characterColumn(nameOf(index), index % 7)));
        }
        // Descriptors are fetched only after the last addColumn, so each one is checked against
        // the column list in its final place.
        for (int index = 0; index < count; ++index) {
            HostColumnDescriptor* descriptor = nullptr;
            ASSERT_EQ(routines.xvname(table.handle(), index, &descriptor), 0);
            ASSERT_EQ(std::string(descriptor->name, static_cast<size_t>(descriptor->nameLength)), nameOf(index));
            ASSERT_EQ(descriptor->length, index % 3 == 0 ? 8 : index % 7);
            // A null formatName counts as no format here; the check keeps std::string from being
            // built from a null pointer.
            std::string format = descriptor->formatName == nullptr
                                     ? std::string()
                                     : std::string(descriptor->formatName,
                                                   static_cast<size_t>(descriptor->formatNameLength));
            ASSERT_EQ(format, index % 3 == 0 ? "DATETIME" : "");
        }
    }
}

// ---- Columns and row layout ---------------------------------------------

TEST_F(TableTest, ColumnsFollowOneAnotherInTheRow) {
    Table table({numericColumn("AMOUNT"), characterColumn("CITY", 12), numericColumn("SHORT", 3),
                 characterColumn("CODE", 1), numericColumn("LAST", 5)});
    std::vector<int64_t> offsets;
    for (const TableColumn& column : table.columns()) offsets.push_back(column.offset);
    // Each offset is the sum of the lengths before it: 0, 0+8, 8+12, 20+3, 23+1. Nothing is
    // rounded up for alignment, so numbers can start at odd offsets such as 23 + 1 = 24 after a
    // one-byte text, and the row ends at 24+5 = 29.
    EXPECT_EQ(offsets, (std::vector<int64_t>{0, 8, 20, 23, 24}));
    EXPECT_EQ(table.rowLength(), 29);
    // The length is held in the handle as well, where code that has only the HostTable reads it;
    // the two must agree.
    EXPECT_EQ(table.handle()->rowLength, 29);
}

TEST_F(TableTest, RowBytesHoldTheDoubleTheShortFormAndThePaddedText) {
    Table table({numericColumn("AMOUNT"), characterColumn("CITY", 6), numericColumn("SHORT", 4)});
    table.appendRow({2.5, std::string("Oslo"), 1.5});
    std::span<const uint8_t> row = table.rowBytes(0);
    // 8 + 6 + 4 bytes. An assert, because the reads below rely on all 18 being there.
    ASSERT_EQ(row.size(), 18u);

    // Copied out rather than read through a cast pointer, since row bytes carry no promise of
    // alignment for a double. The full 8-byte form is the double just as it lies in memory.
    double amount = 0;
    std::memcpy(&amount, row.data(), 8);
    EXPECT_EQ(amount, 2.5);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(row.data() + 8), 6), "Oslo  ");
    // 1.5 is 0x3FF8000000000000: the short form keeps the high bytes first.
    EXPECT_EQ(std::vector<uint8_t>(row.begin() + 14, row.end()), (std::vector<uint8_t>{0x3F, 0xF8, 0x00, 0x00}));
}

struct NumberCase {
    const char* label;
    double value;
};

// The value a number reads back as from a column of length bytes: the
// double's most significant bytes, the rest zero; a NaN stays a NaN.
double keptInBytes(double value, int32_t length) {
    // Three bytes drop 8 * (8 - 3) = 40 bits: a third, 0x3FD5555555555555, becomes
    // 0x3FD5550000000000. Eight bytes drop none and give the value back unchanged. The length must
    // be at least 1, as a shift by 64 bits is undefined; the caller passes 3 to 8.
    int dropped = 8 * (8 - length);
    uint64_t bits = std::bit_cast<uint64_t>(value) >> dropped << dropped;
    return std::bit_cast<double>(bits);
}

TEST_F(TableTest, NumbersRoundTripAtEveryLength) {
    // The values are picked for what truncation does to them. 1.5 has all its set bits in the top
    // two bytes and survives every length; negative zero keeps its sign, which is in the first
    // byte; 5e-324 is the lowest bit alone, so it becomes zero in any column shorter than 8 bytes.
    const std::vector<NumberCase> cases = {
        {"zero", 0.0},
        {"negative zero", -0.0},
        {"exact in 3 bytes", 1.5},
        {"negative", -2.25},
        {"a third", 1.0 / 3.0},
        {"large", 1e300},
        {"tiny", 5e-324},
        {"missing", missingValue()},
        {"other NaN", std::numeric_limits<double>::quiet_NaN()},
    };
    for (int32_t length = 3; length <= 8; ++length) {
        Table table({numericColumn("N", length)});
        // One row for each case in the same order, so the row number below is also the index into
        // cases.
        for (const NumberCase& each : cases) table.appendRow({each.value});
        ASSERT_EQ(table.rowCount(), static_cast<int64_t>(cases.size()));
        for (size_t row = 0; row < cases.size(); ++row) {
            const NumberCase& each = cases[row];
            SCOPED_TRACE(std::string(each.label) + " in " + std::to_string(length) + " bytes");
            double stored = table.number(static_cast<int64_t>(row), 0);
            // Dropping low bytes may change which NaN it is, so in this loop a NaN has only to
            // remain a NaN.
            if (std::isnan(each.value)) {
                EXPECT_TRUE(std::isnan(stored));
            } else {
                // Bits are compared instead of values because 0.0 == -0.0 holds, and a lost sign
                // would go unnoticed.
                EXPECT_EQ(bitsOf(stored), bitsOf(keptInBytes(each.value, length)));
            }
            // A missing value is still a double in the cell, not some other alternative of the
            // variant.
            EXPECT_TRUE(std::holds_alternative<double>(table.cell(static_cast<int64_t>(row), 0)));
        }
    }
    // Only the full length can keep every bit, so the exact pattern of the missing value is
    // checked on a column of 8 bytes.
    Table full({numericColumn("N")});
    full.appendRow({missingValue()});
    EXPECT_EQ(bitsOf(full.number(0, 0)), bitsOf(missingValue())) << "8 bytes keep the missing value's bits";
}

TEST_F(TableTest, TextsAreKeptBlankPadded) {
    // The widths cover a text shorter than its column, one that fills it, and a column of no bytes
    // at all, whose text is always empty.
    Table table({characterColumn("A", 5), characterColumn("B", 3), characterColumn("C", 0)});
    table.appendRow({std::string("abc"), std::string("xyz"), std::string()});
    table.appendRow({std::string(), std::string("a b"), std::string()});
    EXPECT_EQ(table.text(0, 0), "abc  ");
    EXPECT_EQ(table.text(0, 1), "xyz");
    EXPECT_EQ(table.text(0, 2), "");
    EXPECT_EQ(table.text(1, 0), "     ");
    EXPECT_EQ(table.text(1, 1), "a b");
    // cell() gives the text with its padding too; an empty text in a 5-byte column comes back as
    // five blanks, not as an empty string.
    EXPECT_EQ(std::get<std::string>(table.cell(1, 0)), "     ");
}

TEST_F(TableTest, RowsThatDoNotFitTheColumnsAreRefused) {
    Table table({numericColumn("N"), characterColumn("T", 3)});
    table.appendRow({1.0, std::string("abc")});
    // Each row breaks a single rule of the two columns N and T. A text that is too long is
    // refused, not cut: "abcd" has 4 bytes for a column of 3.
    const std::vector<std::vector<CellValue>> refused = {
        {1.0},                                           // too few values
        {1.0, std::string("a"), 2.0},                    // too many
        {std::string("1"), std::string("a")},            // a text for a number
        {1.0, 2.0},                                      // a number for a text
        {1.0, std::string("abcd")},                      // longer than its column
    };
    for (const auto& values : refused) EXPECT_THROW(table.appendRow(values), std::invalid_argument);
    // A refused row must leave nothing behind, even when its first value was good, as in {1.0,
    // 2.0}.
    EXPECT_EQ(table.rowCount(), 1);
    EXPECT_EQ(table.text(0, 1), "abc");
    // With one row stored, 1 is the first number past the end. A bad row number throws
    // out_of_range, unlike bad values, which throw invalid_argument.
    EXPECT_THROW(table.rowBytes(1), std::out_of_range);
    EXPECT_THROW(table.rowBytes(-1), std::out_of_range);
}

TEST_F(TableTest, RowsOfNoColumnsStillCount) {
    Table table;
    // Rows here are zero bytes long, so their number cannot be worked out from the amount of data
    // stored; it has to be counted on its own.
    table.appendRow({});
    table.appendRow({});
    EXPECT_EQ(table.rowCount(), 2);
    // Row 1 exists and is an empty span; asking for it does not throw.
    EXPECT_EQ(table.rowBytes(1).size(), 0u);
}

struct ColumnCase {
    const char* label;
    TableColumn column;
    bool accepted;
};

TEST_F(TableTest, AddColumnRefusesBadNamesKindsAndLengths) {
    // Builds the column directly to get kinds that numericColumn and characterColumn do not
    // produce. Name and length are valid, which leaves the kind as the only reason for refusal.
    auto withKind = [](int32_t kind, int32_t length) { return TableColumn{"K", kind, length, {}, 0}; };
    // The limits are tested from both sides: numbers take 3 to 8 bytes, texts 0 to 32767. Names
    // must be non-empty and differ by more than case, but may begin alike, as AMOUNT and AMOUNTS
    // do.
    const std::vector<ColumnCase> cases = {
        {"empty name", numericColumn(""), false},
        {"duplicate name", numericColumn("AMOUNT"), false},
        {"duplicate name in another case", characterColumn("amount", 4), false},
        {"duplicate name in mixed case", numericColumn("AmOuNt"), false},
        {"kind 0", withKind(0, 8), false},
        {"kind 3", withKind(3, 8), false},
        {"numeric of 2 bytes", numericColumn("N2", 2), false},
        {"numeric of 9 bytes", numericColumn("N9", 9), false},
        {"numeric of 0 bytes", numericColumn("N0", 0), false},
        {"character of 32768 bytes", characterColumn("C32768", 32768), false},
        {"character of -1 bytes", characterColumn("CNEG", -1), false},
        {"numeric of 3 bytes", numericColumn("N3", 3), true},
        {"numeric of 8 bytes", numericColumn("N8", 8), true},
        {"character of 0 bytes", characterColumn("C0", 0), true},
        {"character of 32767 bytes", characterColumn("C32767", 32767), true},
        {"a name that only begins like another", numericColumn("AMOUNTS"), true},
    };
    for (const ColumnCase& each : cases) {
        SCOPED_TRACE(each.label);
        // A fresh table for each case, holding the one column that the duplicate names collide
        // with.
        Table table({numericColumn("AMOUNT")});
        EXPECT_EQ(table.addColumn(each.column), each.accepted);
        EXPECT_EQ(table.columns().size(), each.accepted ? 2u : 1u);
        // A refusal leaves the row at the 8 bytes of AMOUNT; an accepted column adds its own
        // length, so N3 gives 11 and C32767 gives 32775.
        EXPECT_EQ(table.rowLength(), 8 + (each.accepted ? each.column.length : 0));
        EXPECT_EQ(table.handle()->rowLength, table.rowLength());
    }
}

TEST_F(TableTest, ColumnsCannotBeAddedOnceTheTableHasRows) {
    Table table({numericColumn("A")});
    table.appendRow({1.0});
    // Rows already stored have no bytes for a further column. The refusal is a false result, not
    // an exception, and both the layout and the stored row stay as they were.
    EXPECT_FALSE(table.addColumn(numericColumn("B")));
    EXPECT_EQ(table.rowLength(), 8);
    EXPECT_EQ(table.number(0, 0), 1.0);
}

// ---- xoinfo --------------------------------------------------------------

struct MemberTypeCase {
    std::string memberType;
    std::string reported;  // the 16 characters
};

TEST_F(TableTest, MemberTypeIsSixteenBlankPaddedCharacters) {
    // Short types are filled with blanks, an empty one is all blanks, one of exactly 16 characters
    // is kept whole, and a longer one is cut after the 16th.
    const std::vector<MemberTypeCase> cases = {
        {"DATA", "DATA            "},
        {"SQLVIEW", "SQLVIEW         "},
        {"", "                "},
        {"EXACTLYSIXTEEN16", "EXACTLYSIXTEEN16"},
        {"XELDSVLONGERTHANSIXTEEN", "XELDSVLONGERTHAN"},
    };
    for (const MemberTypeCase& each : cases) {
        SCOPED_TRACE(each.memberType);
        Table table(each.memberType);
        // Sized to exactly the 16 characters, so a seventeenth byte, such as a terminating NUL,
        // would land on the guards checked below.
        GuardedBuffer buffer(hostMemberTypeLength);
        ASSERT_EQ(routines.xoinfo(table.handle(), tableInfoMemberType, buffer.data()), 0);
        EXPECT_EQ(buffer.text(), each.reported);
        EXPECT_TRUE(buffer.guardsIntact()) << "no terminator, nothing beyond 16 characters";
    }
}

TEST_F(TableTest, RowCountIsTheStoredTheSetOrUnknown) {
    Table table({numericColumn("N")});
    for (int row = 0; row < 3; ++row) table.appendRow({static_cast<double>(row)});
    // The count starts at 12345 so that a call which succeeds without writing its output shows up.
    // EXPECT is used because gtest's ASSERT macros need a function returning void.
    auto reported = [&]() {
        int64_t count = 12345;
        EXPECT_EQ(routines.xoinfo(table.handle(), tableInfoRowCount, &count), 0);
        return count;
    };
    EXPECT_EQ(reported(), 3);
    // The set count wins over the three rows stored, which stay in the table.
    table.setReportedRowCount(250);
    EXPECT_EQ(reported(), 250);
    // nullopt means that the count is unknown, reported as -1; it does not bring back the stored
    // count of 3.
    table.setReportedRowCount(std::nullopt);
    EXPECT_EQ(reported(), -1);
    // Zero is a count like any other and must not be confused with the unknown one.
    table.setReportedRowCount(0);
    EXPECT_EQ(reported(), 0);

    // With nothing set, a table without rows reports 0, not the -1 of an unknown count.
    Table empty;
    int64_t count = 12345;
    ASSERT_EQ(routines.xoinfo(empty.handle(), tableInfoRowCount, &count), 0);
    EXPECT_EQ(count, 0);
}

TEST_F(TableTest, UnknownInformationItemIsRefused) {
    Table table;
    for (int32_t item : {0, 1, 3, 15, 17, -1}) {
        // The marker value must survive: a refused request writes nothing to the output.
        int64_t out = 12345;
        EXPECT_NE(routines.xoinfo(table.handle(), item, &out), 0) << item;
        EXPECT_EQ(out, 12345) << item;
    }
    // The item is a valid one here, so the null output alone causes the refusal.
    EXPECT_NE(routines.xoinfo(table.handle(), tableInfoRowCount, nullptr), 0);
}

// ---- xvfind --------------------------------------------------------------

TEST_F(TableTest, ColumnsAreFoundByNameWithoutRegardToCase) {
    // The columns themselves are declared in mixed, upper and lower case, so matching has to
    // ignore case on both sides, not just in the name asked for.
    Table table({numericColumn("Amount"), characterColumn("CITY", 12), numericColumn("when_done")});
    const std::vector<std::pair<std::string, int32_t>> cases = {
        {"Amount", 0}, {"AMOUNT", 0}, {"amount", 0}, {"city", 1}, {"City", 1}, {"WHEN_DONE", 2},
    };
    for (const auto& [name, expected] : cases) {
        // -7 can never be a column number, so an index the routine failed to write is noticed.
        int32_t index = -7;
        EXPECT_EQ(routines.xvfind(table.handle(), name.data(), static_cast<int32_t>(name.size()), &index, 0), 0)
            << name;
        EXPECT_EQ(index, expected) << name;
    }
    // Only the stated length of the name counts.
    const char* longer = "CITYSCAPE";
    // The first 4 characters of CITYSCAPE are CITY, column 1; reading on to the NUL would find
    // nothing.
    int32_t index = -7;
    EXPECT_EQ(routines.xvfind(table.handle(), longer, 4, &index, 0), 0);
    EXPECT_EQ(index, 1);
}

// A wide table: names in the first, the middle and the last columns are
// found in any case, near misses are not, and a name taken in another case
// is refused wherever the first one stands.
TEST_F(TableTest, WideTablesFindAndRefuseNamesAnywhereInTheRow) {
    constexpr int width = 5000;
    std::vector<TableColumn> columns;
    // The names run from Col_0 to Col_4999. Three are replaced just below, so Col_0, Col_2500 and
    // Col_4999 are not in the table.
    for (int index = 0; index < width; ++index) columns.push_back(numericColumn("Col_" + std::to_string(index)));
    columns[0].name = "First";
    columns[width / 2].name = "Middle";
    columns[width - 1].name = "\xc3\x89t\xc3\xa9";  // "Été": bytes beyond ASCII compare as they are
    Table table(std::move(columns));

    // An expected -1 stands for not found. Firs is a mere beginning, "Middle " has a blank too
    // many, and Col_5000 is one past the last number used. In the accented name only the ASCII t
    // may change case.
    const std::vector<std::pair<std::string, int32_t>> finds = {
        {"First", 0},
        {"FIRST", 0},
        {"middle", width / 2},
        {"MiDdLe", width / 2},
        {"col_1", 1},
        {"COL_4998", width - 2},
        {"\xc3\x89T\xc3\xa9", width - 1},
        {"Firs", -1},
        {"Middle ", -1},
        {"Col_5000", -1},
        {"\xc3\xa9t\xc3\xa9", -1},  // "été": another byte, not another case
    };
    for (const auto& [name, expected] : finds) {
        int32_t index = -7;
        int32_t status = routines.xvfind(table.handle(), name.data(), static_cast<int32_t>(name.size()), &index, 0);
        EXPECT_EQ(status, expected >= 0 ? 0 : zxhost::tableStatusNotFound) << name;
        // On a miss the index must still hold the -7 it was given.
        EXPECT_EQ(index, expected >= 0 ? expected : -7) << name;
    }
    for (const std::string name : {"first", "MIDDLE", "col_2499", "COL_4998", "\xc3\x89T\xc3\xa9"}) {
        EXPECT_FALSE(table.addColumn(numericColumn(name))) << name;
    }
    // The refused names above must have left no trace: the new column gets number 5000, the offset
    // 8 * 5000 = 40000 and a row of 40003 bytes.
    EXPECT_TRUE(table.addColumn(characterColumn("Last", 3)));
    EXPECT_EQ(table.findColumn("LAST"), width);
    EXPECT_EQ(table.rowLength(), 8 * width + 3);
    EXPECT_EQ(table.columns()[width].offset, 8 * width);
}

TEST_F(TableTest, NameNotInTheTableIsNotFound) {
    Table table({numericColumn("AMOUNT"), characterColumn("CITY", 12)});
    // Names must match in full: a beginning, a longer name, a trailing blank and the empty name
    // all miss. Blanks are not trimmed.
    for (const std::string name : {"TOWN", "CIT", "CITYS", "AMOUNT ", ""}) {
        int32_t index = -7;
        EXPECT_EQ(routines.xvfind(table.handle(), name.data(), static_cast<int32_t>(name.size()), &index, 0),
                  zxhost::tableStatusNotFound)
            << '"' << name << '"';
        EXPECT_EQ(index, -7) << "the index is left alone";
    }
}

// ---- Injected call faults ----------------------------------------------

class TableCallFaults;

// Has to name the table that the case's call works on; a fault set on another table would never
// come up, and the second call would succeed.
enum class FaultTable { read, write, bare };

struct CallFaultCase {
    // Serves both as the name given to failCall and as the name of the test, so it must be spelled
    // as failCall knows it and contain only characters gtest allows.
    const char* routine;
    FaultTable table;  // the table the fault is set on
    // Receives the fixture as an argument, since the list of cases is built before any fixture
    // exists. It must work when called four times in a row on the same one.
    std::function<int32_t(TableCallFaults&)> call;
};

// gtest finds this by argument-dependent lookup and prints the routine's name in its messages
// instead of the bytes of the struct.
void PrintTo(const CallFaultCase& fault, std::ostream* out) { *out << fault.routine; }

// A read table with a read binding, a fresh write table with a write
// binding and a bare table on which no routine has been called yet: every
// failable routine can be called on them again and again.
class TableCallFaults : public TableTest, public ::testing::WithParamInterface<CallFaultCase> {
protected:
    // TableTest is constructed first, so the routines can already be called here. The row is
    // needed by the xyvget case, which points currentRow at it.
    TableCallFaults() : readTable({numericColumn("N"), characterColumn("T", 4)}) {
        readTable.appendRow({1.0, std::string("a")});
        EXPECT_EQ(routines.xvgeti(readTable.handle(), 100, &readVector), 0);
        EXPECT_EQ(routines.xvputi(writeTable.handle(), 100, 0, &writeVector), 0);
    }

public:
    // Public because the lambdas in callFaultCases are not members of the class and use these
    // fields directly.
    Table readTable;
    Table writeTable;
    Table bareTable;
    HostVector* readVector = nullptr;
    HostVector* writeVector = nullptr;
    // The variable whose address xvgetd and xvputd are given. Kept in the fixture, it outlives the
    // single call.
    double number = 0;
    // Counts the declarations tried, not those that worked, so a failed one uses up its name as
    // well.
    int declared = 0;
};

// Defined after the class, whose members the lambdas use, and before the instantiation below,
// which reads it during static initialisation in the order of this file.
const std::vector<CallFaultCase> callFaultCases = {
    {"xoinfo", FaultTable::read,
     [](TableCallFaults& test) {
         int64_t count = 0;
         return test.routines.xoinfo(test.readTable.handle(), tableInfoRowCount, &count);
     }},
    {"xvfind", FaultTable::read,
     [](TableCallFaults& test) {
         int32_t index = 0;
         return test.routines.xvfind(test.readTable.handle(), "N", 1, &index, 0);
     }},
    {"xvname", FaultTable::read,
     [](TableCallFaults& test) {
         HostColumnDescriptor* descriptor = nullptr;
         return test.routines.xvname(test.readTable.handle(), 0, &descriptor);
     }},
    {"xvgeti", FaultTable::bare,
     [](TableCallFaults& test) {
         HostVector* vector = nullptr;
         int32_t status = test.routines.xvgeti(test.bareTable.handle(), 1, &vector);
         // Each binding opened is ended at once, so that repeated calls leave none open on the
         // bare table. After a failure nullptr is passed rather than a vector that was never
         // opened.
         test.routines.xvgett(status == 0 ? vector : nullptr);
         return status;
     }},
    {"xvgetd", FaultTable::read,
     [](TableCallFaults& test) {
         return test.routines.xvgetd(test.readVector, 0, 0, &test.number, 8, kindNumeric, 0, 0);
     }},
    {"xvsele", FaultTable::read, [](TableCallFaults& test) { return test.routines.xvsele(test.readTable.handle()); }},
    {"xvgete", FaultTable::read, [](TableCallFaults& test) { return test.routines.xvgete(test.readVector); }},
    {"xyvget", FaultTable::read,
     [](TableCallFaults& test) {
         // Set by hand because no read entry is called here to move to a row. The cast is needed
         // as rowBytes gives const bytes while currentRow is a plain pointer.
         test.readTable.handle()->currentRow = const_cast<uint8_t*>(test.readTable.rowBytes(0).data());
         return test.routines.xyvget(test.readVector, 0);
     }},
    {"xvputi", FaultTable::bare,
     [](TableCallFaults& test) {
         HostVector* vector = nullptr;
         int32_t status = test.routines.xvputi(test.bareTable.handle(), 1, 0, &vector);
         // Ends the write binding in the same way, which the openBindings check in the test
         // depends on.
         test.routines.xvputt(status == 0 ? vector : nullptr);
         return status;
     }},
    {"xvputd", FaultTable::write,
     [](TableCallFaults& test) {
         // A new name for every call, as a table takes no name twice. It is a local variable
         // because the descriptor only points at its characters and must not outlive it.
         std::string name = "C" + std::to_string(++test.declared);
         HostColumnDescriptor descriptor = describedColumn(name, kindNumeric, 8);
         int32_t word = 0;
         return test.routines.xvputd(test.writeVector, &descriptor, 0, &test.number, 8, &word, 0);
     }},
    {"xvpute", FaultTable::write, [](TableCallFaults& test) { return test.routines.xvpute(test.writeVector); }},
    {"xyvput", FaultTable::write,
     [](TableCallFaults& test) {
         // Must succeed before every xyvput, including the one that fails: faults are counted for
         // each routine by itself, so these calls do not use up the count for xyvput.
         EXPECT_EQ(test.routines.xvpute(test.writeVector), 0);
         return test.routines.xyvput(test.writeVector, 0);
     }},
};

// The n-th call of the routine fails with the status given, and does what it
// would have done not at all; the calls before and after it work.
TEST_P(TableCallFaults, TheNthCallFailsAndTheOthersWork) {
    const CallFaultCase& fault = GetParam();
    // The top bit is set, so the status is negative as an int32_t and must come back unchanged.
    const int32_t status = static_cast<int32_t>(0x80004ABC);
    Table& faulty = fault.table == FaultTable::read ? readTable : fault.table == FaultTable::write ? writeTable : bareTable;
    // The last argument is the number of the call that fails, counted from 1.
    faulty.failCall(fault.routine, status, 2);
    EXPECT_EQ(fault.call(*this), 0) << "first call";
    EXPECT_EQ(fault.call(*this), status) << "second call";
    EXPECT_EQ(fault.call(*this), 0) << "third call";
    // A fourth call tells a fault that happens once from one that would return on every second
    // call.
    EXPECT_EQ(fault.call(*this), 0) << "fourth call";
    // Made into a std::string because comparing the const char* with a literal would compare
    // addresses.
    if (std::string(fault.routine) == "xvputd") {
        std::vector<std::string> names;
        for (const TableColumn& column : writeTable.columns()) names.push_back(column.name);
        // The second attempt used up C2, so its absence shows that the failing call stopped before
        // declaring anything.
        EXPECT_EQ(names, (std::vector<std::string>{"C1", "C3", "C4"})) << "the failed declaration made no column";
    }
    // The three successful calls each ended their own binding, so any binding still open would
    // come from the failed one.
    if (std::string(fault.routine) == "xvgeti" || std::string(fault.routine) == "xvputi") {
        EXPECT_EQ(bareTable.openBindings(), 0) << "the failed call opened nothing";
    }
}

// A fault asked of a routine that never checks for one would never happen:
// it is refused rather than silently ignored.
TEST_F(TableTest, FaultsAreRefusedForRoutinesThatCannotFail) {
    Table table;
    // xvgetD differs from a valid name only in case: routine names, unlike column names, are
    // matched exactly. The empty name is refused too.
    for (const char* routine : {"xvgett", "xvputt", "xofprc", "xvnamei", "xvgetD", ""}) {
        EXPECT_THROW(table.failCall(routine), std::invalid_argument) << routine;
    }
}

// A fault on one table leaves the other tables' calls alone.
TEST_F(TableTest, CallFaultsBelongToTheirTable) {
    Table faulty;
    Table other;
    faulty.failCall("xoinfo", zxhost::tableStatusRefused, 1);
    int64_t count = 0;
    // The other table is called first, while the fault is still pending; had the fault been
    // shared, this call would have taken it.
    EXPECT_EQ(routines.xoinfo(other.handle(), tableInfoRowCount, &count), 0);
    EXPECT_EQ(routines.xoinfo(faulty.handle(), tableInfoRowCount, &count), zxhost::tableStatusRefused);
    // The fault is spent after the one call it was set for.
    EXPECT_EQ(routines.xoinfo(faulty.handle(), tableInfoRowCount, &count), 0);
}

INSTANTIATE_TEST_SUITE_P(EveryFailableRoutine, TableCallFaults, ::testing::ValuesIn(callFaultCases),
                         [](const ::testing::TestParamInfo<CallFaultCase>& info) {
                             // Gives each test the routine's name instead of a number. gtest
                             // requires these names to be unique, so a routine can appear in the
                             // list only once.
                             return std::string(info.param.routine);
                         });

}  // namespace
}  // namespace zxtest
