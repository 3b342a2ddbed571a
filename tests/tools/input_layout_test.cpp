// The first pass over an input file: the columns it settles (inferred, or
// from a schema), the faults it rejects with their line and column, and the
// host table's columns for the layout.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host/host.h"
#include "tests/tools/temp_directory.h"
#include "tools/input_error.h"
#include "tools/input_layout.h"
#include "tools/schema.h"

namespace zxtest {
namespace {

using zxrun::ColumnKind;
using zxrun::InputError;
using zxrun::InputLayout;
using zxrun::SchemaColumn;

// Runs the first pass on texts given in the test: scan returns the layout, scanFailure the message
// of a rejection. Both write the text to a file, since scanInput takes a path, and use the
// fixture's own host and codec.
class InputLayoutTest : public ::testing::Test {
protected:
    // The schema is parsed before the input is read. An empty schema describes no column, so every
    // kind and length is inferred. The name schema.txt is passed along with the text; no such file
    // is written here.
    InputLayout scan(std::string_view text, std::string_view schema = {}) {
        std::vector<SchemaColumn> columns = zxrun::parseSchema(schema, "schema.txt");
        return zxrun::scanInput(files.write("in.csv", text), columns, codec);
    }

    // The message of the InputError that scanning gives, or "" when none.
    std::string scanFailure(std::string_view text, std::string_view schema = {}) {
        // An InputError from the schema is caught like one from the input, since scan does both.
        // Any other exception passes through and fails the test.
        try {
            scan(text, schema);
        } catch (const InputError& error) {
            return error.what();
        }
        return {};
    }

    TempDirectory files;
    zxhost::Host host;
    // Declared after host, whose locale its initializer reads.
    zxrun::TextCodec codec{*host.gcb()->locale};
};

// ---- Inference -----------------------------------------------------------------------

struct InferenceCase {
    const char* title;
    std::string cells;  // one cell per line, under the header "C"
    ColumnKind kind;
    // In bytes: 8 for an inferred number or date-time, else the longest cell, and 1 when all cells
    // are empty.
    int32_t length;
};

// One cell that does not fit turns the whole column into text, while empty cells count against
// nothing. Numbers mixed with date-times are text too, as long as the longest cell: the 19 bytes
// of 2024-03-05T14:30:00. A date without a time stays text, and so does one the calendar does not
// have, such as 30 February.
TEST_F(InputLayoutTest, KindsAndLengthsAreInferredFromEveryCell) {
    const std::vector<InferenceCase> cases = {
        {"integers and decimals", "1\n-2.5\n1e3\n.5\n", ColumnKind::numeric, 8},
        {"numbers with empty cells", "1\n\n3\n", ColumnKind::numeric, 8},
        {"numbers with blanks around", " 12 \n7\n", ColumnKind::numeric, 8},
        {"ISO 8601 date-times", "2024-03-05T14:30:00\n2024-03-05 08:00\n\n1999-12-31T23:59:59.5Z\n", ColumnKind::dateTime,
         8},
        {"plain dates are text", "2024-03-05\n2024-03-06\n", ColumnKind::character, 10},
        {"one word among numbers", "1\n2\nthree\n", ColumnKind::character, 5},
        {"a number and a date-time", "1\n2024-03-05T14:30:00\n", ColumnKind::character, 19},
        {"length in bytes of UTF-8", "Zoë\nab\n", ColumnKind::character, 4},
        {"an impossible date-time is text", "2024-02-30T10:00:00\n", ColumnKind::character, 19},
        {"only empty cells", "\n\"\"\n", ColumnKind::character, 1},
        {"nan and inf are not numbers", "nan\ninf\n", ColumnKind::character, 3},
    };
    for (const InferenceCase& test : cases) {
        // A second column keeps the empty cells from being empty lines.
        std::string text = "C,K\n";
        // Turns the lines of cells into rows of two cells: "1", "" and "3" become "1,k", ",k" and
        // "3,k". Each cells text has to end in a line feed; without one, find gives npos, end + 1
        // wraps to 0 and the loop starts over.
        size_t start = 0;
        while (start < test.cells.size()) {
            size_t end = test.cells.find('\n', start);
            text += test.cells.substr(start, end - start) + ",k\n";
            start = end + 1;
        }
        InputLayout layout = scan(text);
        // Stops the test here on a wrong count, since the lines below index into the columns.
        ASSERT_EQ(layout.columns.size(), 2u) << test.title;
        EXPECT_EQ(layout.columns[0].name, "C");
        EXPECT_EQ(layout.columns[0].kind, test.kind) << test.title;
        EXPECT_EQ(layout.columns[0].length, test.length) << test.title;
    }
}

// rowCount leaves out the header. A file without rows is accepted, and its columns are still
// settled.
TEST_F(InputLayoutTest, AFileWithOnlyAHeaderHasNoRows) {
    InputLayout layout = scan("A,B\n");
    EXPECT_EQ(layout.rowCount, 0);
    EXPECT_EQ(layout.columns.size(), 2u);
    EXPECT_EQ(scan("A,B\n1,2\n3,4\n").rowCount, 2);
}

// ---- Schema --------------------------------------------------------------------------

TEST_F(InputLayoutTest, TheSchemaSetsKindsAndLengthsAndLeavesTheRestInferred) {
    // Comment lines and empty lines of the schema are skipped, and zip finds ZIP. The schema
    // overrides what the cells suggest: 02134 would be inferred as a number but stays text, and
    // 2024-03-05, which inference takes for text, is a date-time because the schema says so.
    InputLayout layout = scan("ZIP,NAME,WHEN,AMOUNT,COUNT\n02134,Ann,2024-03-05,1.5,3\n",
                              "# kinds of the input\n"
                              "zip character 10\n"
                              "\n"
                              "NAME character\n"
                              "WHEN numeric DATETIME\n"
                              "AMOUNT numeric 4\n");
    ASSERT_EQ(layout.columns.size(), 5u);
    EXPECT_EQ(layout.columns[0].kind, ColumnKind::character);
    EXPECT_EQ(layout.columns[0].length, 10);
    EXPECT_EQ(layout.columns[1].kind, ColumnKind::character);
    // The length of the cell Ann, the longest one in the column.
    EXPECT_EQ(layout.columns[1].length, 3);  // no length given: inferred
    EXPECT_EQ(layout.columns[2].kind, ColumnKind::dateTime);
    EXPECT_EQ(layout.columns[3].kind, ColumnKind::numeric);
    EXPECT_EQ(layout.columns[3].length, 4);
    EXPECT_EQ(layout.columns[4].kind, ColumnKind::numeric);  // not in the schema
}

// A header of width columns W0, W1, ..., with the names given at their places, and one row of 1s.
std::string wideText(int width, const std::vector<std::pair<int, std::string>>& names) {
    // Builds the names first and then puts the given ones in place, so each place must be below
    // width. For width 3 and the name B at place 1 the result is "W0,B,W2" over "1,1,1".
    std::vector<std::string> header;
    for (int column = 0; column < width; ++column) header.push_back("W" + std::to_string(column));
    for (const auto& [column, name] : names) header[static_cast<size_t>(column)] = name;
    std::string text;
    // The comma is left out while the text is still empty, so the first name must not be empty.
    for (const std::string& name : header) text += (text.empty() ? "" : ",") + name;
    text += "\n1";
    for (int column = 1; column < width; ++column) text += ",1";
    return text + "\n";
}

// Every cell is 1, so a column the schema does not reach is inferred as a number of length 8, and
// a setting that landed on the wrong column would show.
TEST_F(InputLayoutTest, TheSchemaFindsItsColumnsAnywhereInAWideHeaderWhateverTheCase) {
    constexpr int width = 3000;
    InputLayout layout = scan(wideText(width, {{0, "First"}, {width / 2, "Middle"}, {width - 1, "Last"}}),
                              "first character 7\n"
                              "MIDDLE numeric 4\n"
                              "lAsT character 9\n"
                              "w1234 character 2\n");
    ASSERT_EQ(layout.columns.size(), static_cast<size_t>(width));
    struct Expected {
        int column;
        const char* name;
        ColumnKind kind;
        int32_t length;
    };
    // The first, middle and last columns, one in between, and two neighbours that the schema does
    // not name. The names expected are those of the header: Last, although the schema writes lAsT.
    const Expected expected[] = {
        {0, "First", ColumnKind::character, 7},        {1, "W1", ColumnKind::numeric, 8},
        {width / 2, "Middle", ColumnKind::numeric, 4}, {1234, "W1234", ColumnKind::character, 2},
        {width - 1, "Last", ColumnKind::character, 9}, {width - 2, "W2998", ColumnKind::numeric, 8},
    };
    for (const Expected& each : expected) {
        // Puts the column's name into the message of a failure in this round of the loop.
        SCOPED_TRACE(each.name);
        EXPECT_EQ(layout.columns[static_cast<size_t>(each.column)].name, each.name);
        EXPECT_EQ(layout.columns[static_cast<size_t>(each.column)].kind, each.kind);
        EXPECT_EQ(layout.columns[static_cast<size_t>(each.column)].length, each.length);
    }
}

// Case is ignored for ASCII letters and for no others. ë (C3 AB) and Ë (C3 8B) differ, so the two
// names do not clash, and the schema's name matches the first column although its O is a capital.
// The second keeps the inferred length 8.
TEST_F(InputLayoutTest, NamesDifferingBeyondAsciiAreDifferentColumns) {
    // "Zoë" and "ZOË": two columns; the schema's "ZOë" is the first of them.
    InputLayout layout = scan("Zo\xC3\xAB,ZO\xC3\x8B\n1,2\n", "ZO\xC3\xAB numeric 4\n");
    ASSERT_EQ(layout.columns.size(), 2u);
    EXPECT_EQ(layout.columns[0].length, 4);
    EXPECT_EQ(layout.columns[1].length, 8);
}

// ---- Faults found before any row is sent -----------------------------------------------

struct FaultCase {
    const char* title;
    std::string text;
    // Empty when the fault shows without a schema.
    std::string schema;
    std::string message;  // a part of the error
};

TEST_F(InputLayoutTest, FaultyInputIsRejectedNamingLineAndColumn) {
    using namespace std::string_literals;  // cells with a NUL byte in them
    // The literals with a NUL need the s suffix, since a string made from a plain literal would
    // end at the first NUL. The literal with \xFF is split in two because the d after it would be
    // read as another hex digit. In the last case W2999 is the final column of the file, so it is
    // the schema's second line that fails.
    const std::vector<FaultCase> cases = {
        {"a row with a cell too few", "A,B\n1,2\n3\n", "", "line 3: the record has 1 cells, but the header names 2"},
        {"a row with a cell too many", "A,B\n1,2,3\n", "", "line 2: the record has 3 cells"},
        {"invalid UTF-8", "A,B\nok,ok\nok,b\xFF" "d\n", "", "line 3, column 2 (B): the text is not valid UTF-8"},
        {"a truncated UTF-8 sequence", "A\nab\xC3\n", "", "line 2, column 1 (A): the text is not valid UTF-8"},
        {"invalid UTF-8 in the header", "A,\xC0\xAF\n", "", "line 1, column 2 (the name)"},
        {"a header without a name", "A,,C\n", "", "line 1, column 2: the column has no name"},
        {"two columns of one name", "Name,NAME\n", "", "line 1, column 2: the name NAME is taken"},
        {"a cell longer than its column", "A,B\nx,abc\nx,abcdef\n", "B character 5\n",
         "line 3, column 2 (B): the cell is 6 bytes long, longer than the column's length 5"},
        {"a multi-byte cell counted in bytes", "A\nZoëy\n", "A character 4\n", "line 2, column 1 (A): the cell is 5 bytes"},
        {"a number that does not read", "A,B\n1,2\n3,4x\n", "B numeric\n", "line 3, column 2 (B): \"4x\" does not read as a number"},
        {"a date-time that does not read", "A\n2024-03-05T10:00\n05/03/2024\n", "A numeric DATETIME\n",
         "line 3, column 1 (A): \"05/03/2024\" does not read as an ISO 8601 date-time"},
        {"the line of a cell after a multi-line cell", "A,B\n\"x\ny\",1\nz,q\n", "B numeric\n", "line 4, column 2 (B)"},
        {"a schema column the file lacks", "A\n1\n", "NOPE numeric\n", "describes column NOPE"},
        {"an empty file", "", "", "the file is empty"},
        {"a NUL byte in a cell", "A,B\nx,y\nx,ab\0cd\n"s, "",
         "line 3, column 2 (B): the text holds a NUL byte (at byte 3)"},
        {"a NUL byte in a quoted cell of a numeric column", "A\n1\n\"2\0\"\n"s, "",
         "line 3, column 1 (A): the text holds a NUL byte (at byte 2)"},
        {"a NUL byte in a character column of the schema", "A\n\0\n"s, "A character 5\n",
         "line 2, column 1 (A): the text holds a NUL byte (at byte 1)"},
        {"a NUL byte in a name", "A,B\0\n"s, "", "line 1, column 2 (the name): the text holds a NUL"},
        {"a wide header repeating its first name at the end", wideText(3000, {{0, "Key"}, {2999, "KEY"}}), "",
         "line 1, column 3000: the name KEY is taken by an earlier column"},
        {"a wide header repeating a middle name", wideText(3000, {{2000, "w1500"}}), "",
         "line 1, column 2001: the name w1500 is taken by an earlier column"},
        {"a schema column a wide file lacks", wideText(3000, {}), "W2999 numeric\nW3000 numeric\n",
         "the schema's line 2 describes column W3000, which"},
    };
    for (const FaultCase& test : cases) {
        // An accepted input gives an empty failure, in which no message is found, so a fault that
        // goes unnoticed fails the test as well.
        std::string failure = scanFailure(test.text, test.schema);
        EXPECT_NE(failure.find(test.message), std::string::npos) << test.title << ": \"" << failure << "\"";
    }
}

// Lengths are those of the text in the host's encoding, not in the file's: José takes 5 bytes in
// the UTF-8 file and 4 in the host. A character outside Latin-1 is rejected during this pass, not
// replaced.
TEST_F(InputLayoutTest, ALatin1HostCountsBytesInLatin1AndRefusesWhatItCannotHold) {
    zxhost::HostSettings settings;
    settings.encoding = zxhost::HostEncoding::latin1;
    zxhost::Host latin1Host(settings);
    zxrun::TextCodec latin1{*latin1Host.gcb()->locale};

    // Calls scanInput directly, because scan would use the fixture's codec; the empty braces stand
    // for no schema columns.
    InputLayout layout = zxrun::scanInput(files.write("a.csv", "NAME\nJosé\nZoë\n"), {}, latin1);
    EXPECT_EQ(layout.columns[0].length, 4);  // é is one byte in Latin-1

    try {
        zxrun::scanInput(files.write("b.csv", "NAME,CITY\nJosé,Köln\nŁukasz,Łódź\n"), {}, latin1);
        // Reached when the scan throws nothing, which would otherwise let the test pass unnoticed.
        ADD_FAILURE() << "no error";
    } catch (const InputError& error) {
        EXPECT_NE(std::string(error.what()).find("line 3, column 1 (NAME): the text holds a character that the host "
                                                 "encoding (Latin-1) cannot hold"),
                  std::string::npos)
            << error.what();
    }
}

// ---- Host table columns -----------------------------------------------------------------

TEST_F(InputLayoutTest, TableColumnsCarryKindLengthAndTheDatetimeFormat) {
    // One column of each kind. The date-time has its time written out, since a date alone would be
    // inferred as text.
    InputLayout layout = scan("S,N,D\nab,1,2024-03-05T00:00:00\n");
    std::vector<zxhost::TableColumn> columns = zxrun::tableColumns(layout, codec);
    ASSERT_EQ(columns.size(), 3u);
    EXPECT_EQ(columns[0].kind, zxhost::TableColumn::kindCharacterColumn);
    EXPECT_EQ(columns[0].length, 2);
    EXPECT_EQ(columns[1].kind, zxhost::TableColumn::kindNumericColumn);
    EXPECT_EQ(columns[1].format, "");
    // The host table has no kind for date-times: such a column is numeric, and its format is what
    // tells it from the plain number before it, whose format is empty.
    EXPECT_EQ(columns[2].kind, zxhost::TableColumn::kindNumericColumn);
    EXPECT_EQ(columns[2].format, "DATETIME");
}

}  // namespace
}  // namespace zxtest
