// The CSV input of zxrun: records as RFC 4180 has them, the first pass that
// settles the columns (inferred or from a schema) and rejects faulty input
// with its line and column, and the second pass that fills host rows.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "host/host.h"
#include "host/host_statuses.h"
#include "host/number_text.h"
#include "tests/tools/temp_directory.h"
#include "tools/csv_reader.h"

namespace zxtest {
namespace {

using zxrun::ColumnKind;
using zxrun::CsvParser;
using zxrun::CsvRecord;
using zxrun::InputError;
using zxrun::InputLayout;
using zxrun::SchemaColumn;

// Follows CSV input from raw text to the bytes of host rows. parseSchema turns a schema text into
// columns, and scanInput reads the whole file once to check it and to settle each column's kind
// and length in an InputLayout. RowFeeder then reads the same path again and fills rows by that
// layout, while tableColumns describes the layout to the host. The scan must come first, and the
// same TextCodec serves both passes, because lengths are counted in the host's encoding. Faults in
// a schema or in the scanned file surface as InputError, those of the second pass through
// feeder.error().
class CsvReaderTest : public ::testing::Test {
protected:
    std::vector<CsvRecord> records(std::string_view text) {
        CsvParser parser(files.write("in.csv", text));
        std::vector<CsvRecord> all;
        CsvRecord record;
        while (parser.next(record)) all.push_back(record);
        return all;
    }

    InputLayout scan(std::string_view text, std::string_view schema = {}) {
        // The second argument is only the name that messages give the schema; the schema text
        // itself is passed in, and no file of that name is written.
        std::vector<SchemaColumn> columns = zxrun::parseSchema(schema, "schema.txt");
        return zxrun::scanInput(files.write("in.csv", text), columns, codec);
    }

    // The message of the InputError that scanning gives, or "" when none.
    std::string scanFailure(std::string_view text, std::string_view schema = {}) {
        // The schema is parsed inside scan, so a mistake in it is returned here as well, not just
        // a fault in the data.
        try {
            scan(text, schema);
        } catch (const InputError& error) {
            return error.what();
        }
        return {};
    }

    TempDirectory files;
    // Declared before codec because members are initialised in order of declaration: the codec
    // takes its locale from this host's control block.
    zxhost::Host host;
    zxrun::TextCodec codec{*host.gcb()->locale};
};

using Cells = std::vector<std::string>;

// ---- Records -------------------------------------------------------------------

struct RecordCase {
    const char* title;
    std::string text;
    std::vector<Cells> expected;
};

TEST_F(CsvReaderTest, RecordsFollowRfc4180) {
    const std::vector<RecordCase> cases = {
        {"plain cells, LF", "a,b\n1,2\n", {{"a", "b"}, {"1", "2"}}},
        {"CRLF line ends", "a,b\r\n1,2\r\n", {{"a", "b"}, {"1", "2"}}},
        {"no line end after the last record", "a,b\n1,2", {{"a", "b"}, {"1", "2"}}},
        {"a comma inside quotes", "\"Smith, Ann\",x\n", {{"Smith, Ann", "x"}}},
        {"a doubled quote", "\"say \"\"hi\"\"\",x\n", {{"say \"hi\"", "x"}}},
        {"a line break inside quotes", "\"one\ntwo\",x\n", {{"one\ntwo", "x"}}},
        {"a CRLF inside quotes stays", "\"one\r\ntwo\",x\r\n", {{"one\r\ntwo", "x"}}},
        {"empty cells", ",,\n\"\",x,\n", {{"", "", ""}, {"", "x", ""}}},
        {"blanks belong to the cell", " a , b \n", {{" a ", " b "}}},
        {"a UTF-8 byte-order mark is dropped", "\xEF\xBB\xBFNAME,X\n", {{"NAME", "X"}}},
        {"empty lines are skipped", "a\n\n\r\nb\n", {{"a"}, {"b"}}},
        {"UTF-8 text passes unchanged", "Zoë,Łukasz,日本\n", {{"Zoë", "Łukasz", "日本"}}},
    };
    for (const RecordCase& test : cases) {
        std::vector<Cells> cells;
        for (const CsvRecord& record : records(test.text)) cells.push_back(record.cells);
        EXPECT_EQ(cells, test.expected) << test.title;
    }
}

TEST_F(CsvReaderTest, RecordsKnowTheLineTheyStartOn) {
    // The lines are h1,h2 on 1, the quoted record on 2 to 4, the empty line on 5 and the last
    // record on 6 to 7.
    std::vector<CsvRecord> all = records("h1,h2\n\"multi\nline\ncell\",x\n\nlast,\"two\nlines\"\n");
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0].line, 1);
    EXPECT_EQ(all[1].line, 2);
    EXPECT_EQ(all[2].line, 6);  // after the three-line record and an empty line
    EXPECT_EQ((std::vector<int64_t>{all[2].cellLine(0), all[2].cellLine(1)}), (std::vector<int64_t>{6, 6}));
    EXPECT_EQ((std::vector<int64_t>{all[1].cellLine(0), all[1].cellLine(1)}), (std::vector<int64_t>{2, 4}));
}

TEST_F(CsvReaderTest, LongFilesAreReadAcrossBufferBoundaries) {
    std::string text = "N,T\n";
    std::string longCell(70000, 'x');  // longer than one read of the file
    text += "1,\"" + longCell + "\"\n";
    for (int row = 2; row <= 3000; ++row) text += std::to_string(row) + ",\"a,b\"\n";
    std::vector<CsvRecord> all = records(text);
    ASSERT_EQ(all.size(), 3001u);
    EXPECT_EQ(all[1].cells[1], longCell);
    EXPECT_EQ(all[3000].cells, (Cells{"3000", "a,b"}));
    EXPECT_EQ(all[3000].line, 3001);
}

// The reader takes the file in chunks of 64 KiB: a doubled quote, a line
// end or a cell's end that falls across the seam is read as a whole.
TEST_F(CsvReaderTest, RecordsAcrossTheSeamOfTwoReadsAreWhole) {
    constexpr size_t chunk = 64 * 1024;
    for (size_t shift = 0; shift < 4; ++shift) {
        std::string head = "A,B\n\"";
        // The filler leaves the doubled quote at offset 65534 + shift, so the four shifts put it
        // before, across, right after and one byte beyond the 64 KiB seam.
        std::string filler(chunk - head.size() - 2 + shift, 'x');
        std::string text = head + filler + "\"\"q\",2\r\n\"\"\"\",\"\"\r\n3,\"4\"";
        std::vector<CsvRecord> all = records(text);
        ASSERT_EQ(all.size(), 4u) << shift;
        EXPECT_EQ(all[1].cells, (Cells{filler + "\"q", "2"})) << shift;
        EXPECT_EQ(all[2].cells, (Cells{"\"", ""})) << shift;
        EXPECT_EQ(all[3].cells, (Cells{"3", "4"})) << shift;
        EXPECT_EQ(all[3].line, 4) << shift;
    }
}

struct MalformedCase {
    const char* title;
    std::string text;
    std::string where;
};

TEST_F(CsvReaderTest, MalformedQuotingIsAnErrorNamingTheLine) {
    const std::vector<MalformedCase> cases = {
        {"a quote inside an unquoted cell", "a,b\nx,ab\"c\n", "line 2"},
        {"text after a closing quote", "a,b\n\"x\"y,z\n", "line 2"},
        {"a quoted cell never closed", "a,b\n1,2\n\"open,\nstill\nopen\n", "line 3"},
    };
    for (const MalformedCase& test : cases) {
        try {
            records(test.text);
            // This failure does not end the test, so the remaining cases still run and one run
            // shows all the faulty ones.
            ADD_FAILURE() << test.title << ": no error";
        } catch (const InputError& error) {
            EXPECT_NE(std::string(error.what()).find(test.where), std::string::npos) << test.title << ": " << error.what();
        }
    }
}

TEST_F(CsvReaderTest, AMissingFileIsAnInputError) {
    EXPECT_THROW(CsvParser(files.path("absent.csv")), InputError);
}

// ---- Inference -----------------------------------------------------------------------

struct InferenceCase {
    const char* title;
    std::string cells;  // one cell per line, under the header "C"
    ColumnKind kind;
    // A character column gets the byte length of its longest cell, with 1 as the least; numeric
    // and date-time columns get 8.
    int32_t length;
};

TEST_F(CsvReaderTest, KindsAndLengthsAreInferredFromEveryCell) {
    // One cell that does not fit turns the whole column into text: 1, 2 and three give a character
    // column of length 5. Empty cells do not weigh on the kind. A date-time needs a time of day,
    // so plain dates stay text of 10 bytes.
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
        size_t start = 0;
        while (start < test.cells.size()) {
            size_t end = test.cells.find('\n', start);
            text += test.cells.substr(start, end - start) + ",k\n";
            start = end + 1;
        }
        InputLayout layout = scan(text);
        ASSERT_EQ(layout.columns.size(), 2u) << test.title;
        EXPECT_EQ(layout.columns[0].name, "C");
        EXPECT_EQ(layout.columns[0].kind, test.kind) << test.title;
        EXPECT_EQ(layout.columns[0].length, test.length) << test.title;
    }
}

TEST_F(CsvReaderTest, AFileWithOnlyAHeaderHasNoRows) {
    InputLayout layout = scan("A,B\n");
    EXPECT_EQ(layout.rowCount, 0);
    EXPECT_EQ(layout.columns.size(), 2u);
    // Three records make two rows, since the header is not counted.
    EXPECT_EQ(scan("A,B\n1,2\n3,4\n").rowCount, 2);
}

// ---- Schema --------------------------------------------------------------------------

TEST_F(CsvReaderTest, TheSchemaSetsKindsAndLengthsAndLeavesTheRestInferred) {
    // The schema goes against what inference would choose: 02134 reads as a number but is kept as
    // text with its leading zero, and a plain date, otherwise text, is taken as a date-time. The
    // schema's zip finds the column ZIP, so case does not matter in names.
    InputLayout layout = scan("ZIP,NAME,WHEN,AMOUNT,COUNT\n02134,Ann,2024-03-05,1.5,3\n",
                              "# kinds of the input\n"
                              "zip character 10\n"
                              "\n"
                              "NAME character\n"
                              "WHEN numeric DATETIME\n"
                              "AMOUNT numeric 4\n");
    ASSERT_EQ(layout.columns.size(), 5u);
    EXPECT_EQ(layout.columns[0].kind, ColumnKind::character);
    // The schema's length stands although the only cell is 5 bytes long.
    EXPECT_EQ(layout.columns[0].length, 10);
    EXPECT_EQ(layout.columns[1].kind, ColumnKind::character);
    EXPECT_EQ(layout.columns[1].length, 3);  // no length given: inferred
    EXPECT_EQ(layout.columns[2].kind, ColumnKind::dateTime);
    EXPECT_EQ(layout.columns[3].kind, ColumnKind::numeric);
    EXPECT_EQ(layout.columns[3].length, 4);
    EXPECT_EQ(layout.columns[4].kind, ColumnKind::numeric);  // not in the schema
}

TEST_F(CsvReaderTest, SchemaNamesMayBeQuoted) {
    // Quotes let a name hold a blank, which would otherwise end it, and a doubled quote inside
    // them stands for one quote, as in CSV cells.
    std::vector<SchemaColumn> columns = zxrun::parseSchema("\"FULL NAME\" character 20\n\"A\"\"B\" numeric\n", "s");
    ASSERT_EQ(columns.size(), 2u);
    EXPECT_EQ(columns[0].name, "FULL NAME");
    EXPECT_EQ(columns[0].length, 20);
    EXPECT_EQ(columns[1].name, "A\"B");
    EXPECT_FALSE(columns[1].length.has_value());
}

struct SchemaErrorCase {
    const char* title;
    std::string schema;
    std::string message;
};

TEST_F(CsvReaderTest, SchemaMistakesNameTheirLine) {
    const std::vector<SchemaErrorCase> cases = {
        {"unknown kind", "A text 10\n", "schema: line 1: the kind is numeric or character"},
        {"character length 0", "# c\nA character 0\n", "schema: line 2: the length of a character column is 1 to 32767"},
        {"numeric length 9", "A numeric 9\n", "the length of a numeric column is 3 to 8"},
        {"format on character", "A character 5 DATETIME\n", "DATETIME is a format of numeric columns"},
        {"unknown format", "A numeric DATE9\n", "the only format is DATETIME"},
        {"twice the same column", "A numeric\na character 2\n", "line 2: column a is described already on line 1"},
        {"kind missing", "A\n", "NAME numeric|character"},
        {"unclosed quote", "\"A numeric\n", "a quoted name is not closed"},
    };
    for (const SchemaErrorCase& test : cases) {
        try {
            zxrun::parseSchema(test.schema, "schema");
            ADD_FAILURE() << test.title << ": no error";
        } catch (const InputError& error) {
            EXPECT_NE(std::string(error.what()).find(test.message), std::string::npos) << test.title << ": "
                                                                                       << error.what();
        }
    }
}

// ---- Faults found before any row is sent -----------------------------------------------

struct FaultCase {
    const char* title;
    std::string text;
    std::string schema;
    std::string message;  // a part of the error
};

TEST_F(CsvReaderTest, FaultyInputIsRejectedNamingLineAndColumn) {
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
    };
    for (const FaultCase& test : cases) {
        // A scan that finds no fault fails the case too, since the expected message is then not
        // found in the result.
        std::string failure = scanFailure(test.text, test.schema);
        EXPECT_NE(failure.find(test.message), std::string::npos) << test.title << ": \"" << failure << "\"";
    }
}

TEST_F(CsvReaderTest, ALatin1HostCountsBytesInLatin1AndRefusesWhatItCannotHold) {
    zxhost::HostSettings settings;
    settings.encoding = zxhost::HostEncoding::latin1;
    zxhost::Host latin1Host(settings);
    // This codec refers to the locale of latin1Host, not of the fixture's host, so the lengths
    // below are counted in Latin-1.
    zxrun::TextCodec latin1{*latin1Host.gcb()->locale};

    InputLayout layout = zxrun::scanInput(files.write("a.csv", "NAME\nJosé\nZoë\n"), {}, latin1);
    EXPECT_EQ(layout.columns[0].length, 4);  // é is one byte in Latin-1

    try {
        zxrun::scanInput(files.write("b.csv", "NAME,CITY\nJosé,Köln\nŁukasz,Łódź\n"), {}, latin1);
        ADD_FAILURE() << "no error";
    } catch (const InputError& error) {
        EXPECT_NE(std::string(error.what()).find("line 3, column 1 (NAME): the text holds a character that the host "
                                                 "encoding (Latin-1) cannot hold"),
                  std::string::npos)
            << error.what();
    }
}

// ---- Second pass -----------------------------------------------------------------------

TEST_F(CsvReaderTest, RowsAreFilledInTheTableLayout) {
    // The second row consists of empty cells, to show what each kind of column holds when there is
    // no value.
    std::string path = files.write("in.csv", "S,N,D,SHORT\n\"a,b\",1.5,2024-03-05T14:30:15.25,2\n,,,\n");
    std::vector<SchemaColumn> schema = zxrun::parseSchema("S character 6\nSHORT numeric 4\n", "s");
    InputLayout layout = zxrun::scanInput(path, schema, codec);
    zxrun::RowFeeder feeder(path, layout, codec);
    // The columns lie one after another without padding: S at 0, N at 6, D at 14 and SHORT at 22,
    // 26 bytes in all.
    std::vector<uint8_t> row(6 + 8 + 8 + 4);

    ASSERT_TRUE(feeder.fill(row.data()));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(row.data()), 6), "a,b   ");
    double number = 0;
    // The number starts at offset 6, which is not aligned for a double, so it is copied out rather
    // than read through a pointer.
    std::memcpy(&number, row.data() + 6, 8);
    EXPECT_EQ(number, 1.5);
    double moment = 0;
    std::memcpy(&moment, row.data() + 14, 8);
    // The value is seconds since 1970-01-01 with no zone shift: 19787 days of 86400 seconds are
    // 1709596800, and 14:30:15.25 adds 52215.25.
    EXPECT_DOUBLE_EQ(moment, 1709649015.25);
    double shortValue = 0;
    zxhost::loadShortNumeric(row.data() + 22, 4, shortValue);
    EXPECT_EQ(shortValue, 2);

    // Clearing the row makes sure that the blanks and missing values checked next come from the
    // second fill and not from the first row.
    std::fill(row.begin(), row.end(), 0);
    ASSERT_TRUE(feeder.fill(row.data()));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(row.data()), 6), "      ");
    std::memcpy(&number, row.data() + 6, 8);
    // Bits are compared because == is false for a NaN even against itself; this also pins the
    // exact pattern of the missing value.
    EXPECT_EQ(std::bit_cast<uint64_t>(number), zxhost::missingValueBits);
    std::memcpy(&moment, row.data() + 14, 8);
    EXPECT_TRUE(std::isnan(moment));

    EXPECT_FALSE(feeder.fill(row.data()));
    // fill returns false both at the end of the rows and on a fault, so a caller has to look at
    // error() to tell them apart.
    EXPECT_FALSE(feeder.error().has_value());
    EXPECT_EQ(feeder.rowsRead(), 2);
}

TEST_F(CsvReaderTest, AFileChangedAfterTheCheckEndsTheRowsWithAnError) {
    std::string path = files.write("in.csv", "N\n1\n2\n");
    InputLayout layout = zxrun::scanInput(path, {}, codec);
    // Writes to the same name after the scan, so the feeder meets a cell that the layout, settled
    // as numeric from 1 and 2, does not allow.
    files.write("in.csv", "N\n1\nnot a number\n");
    zxrun::RowFeeder feeder(path, layout, codec);
    std::vector<uint8_t> row(8);
    EXPECT_TRUE(feeder.fill(row.data()));
    EXPECT_FALSE(feeder.fill(row.data()));
    ASSERT_TRUE(feeder.error().has_value());
    EXPECT_NE(feeder.error()->find("line 3"), std::string::npos) << *feeder.error();
    // After a fault the feeder stays ended: another call gives no row.
    EXPECT_FALSE(feeder.fill(row.data()));
}

TEST_F(CsvReaderTest, TableColumnsCarryKindLengthAndTheDatetimeFormat) {
    InputLayout layout = scan("S,N,D\nab,1,2024-03-05T00:00:00\n");
    // The host has no date-time kind of its own here: a date-time column is passed as a numeric
    // one, and its DATETIME format is what sets it apart from a plain number.
    std::vector<zxhost::TableColumn> columns = zxrun::tableColumns(layout, codec);
    ASSERT_EQ(columns.size(), 3u);
    EXPECT_EQ(columns[0].kind, zxhost::TableColumn::kindCharacterColumn);
    EXPECT_EQ(columns[0].length, 2);
    EXPECT_EQ(columns[1].kind, zxhost::TableColumn::kindNumericColumn);
    EXPECT_EQ(columns[1].format, "");
    EXPECT_EQ(columns[2].kind, zxhost::TableColumn::kindNumericColumn);
    EXPECT_EQ(columns[2].format, "DATETIME");
}

}  // namespace
}  // namespace zxtest
