// CSV records as RFC 4180 has them: cells, quoting, line ends, the line a
// record and a cell start on, and malformed quoting named by its line.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "tests/tools/temp_directory.h"
#include "tools/csv_parser.h"
#include "tools/input_error.h"

namespace zxtest {
namespace {

using zxrun::CsvParser;
using zxrun::CsvRecord;
using zxrun::InputError;

class CsvParserTest : public ::testing::Test {
protected:
    std::vector<CsvRecord> records(std::string_view text) {
        CsvParser parser(files.write("in.csv", text));
        std::vector<CsvRecord> all;
        CsvRecord record;
        while (parser.next(record)) all.push_back(record);
        return all;
    }

    TempDirectory files;
};

using Cells = std::vector<std::string>;

struct RecordCase {
    const char* title;
    std::string text;
    std::vector<Cells> expected;
};

TEST_F(CsvParserTest, RecordsFollowRfc4180) {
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

TEST_F(CsvParserTest, RecordsKnowTheLineTheyStartOn) {
    std::vector<CsvRecord> all = records("h1,h2\n\"multi\nline\ncell\",x\n\nlast,\"two\nlines\"\n");
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0].line, 1);
    EXPECT_EQ(all[1].line, 2);
    EXPECT_EQ(all[2].line, 6);  // after the three-line record and an empty line
    EXPECT_EQ((std::vector<int64_t>{all[2].cellLine(0), all[2].cellLine(1)}), (std::vector<int64_t>{6, 6}));
    EXPECT_EQ((std::vector<int64_t>{all[1].cellLine(0), all[1].cellLine(1)}), (std::vector<int64_t>{2, 4}));
}

TEST_F(CsvParserTest, LongFilesAreReadAcrossBufferBoundaries) {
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
TEST_F(CsvParserTest, RecordsAcrossTheSeamOfTwoReadsAreWhole) {
    constexpr size_t chunk = 64 * 1024;
    for (size_t shift = 0; shift < 4; ++shift) {
        std::string head = "A,B\n\"";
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

TEST_F(CsvParserTest, MalformedQuotingIsAnErrorNamingTheLine) {
    const std::vector<MalformedCase> cases = {
        {"a quote inside an unquoted cell", "a,b\nx,ab\"c\n", "line 2"},
        {"text after a closing quote", "a,b\n\"x\"y,z\n", "line 2"},
        {"a quoted cell never closed", "a,b\n1,2\n\"open,\nstill\nopen\n", "line 3"},
    };
    for (const MalformedCase& test : cases) {
        try {
            records(test.text);
            ADD_FAILURE() << test.title << ": no error";
        } catch (const InputError& error) {
            EXPECT_NE(std::string(error.what()).find(test.where), std::string::npos) << test.title << ": " << error.what();
        }
    }
}

TEST_F(CsvParserTest, AMissingFileIsAnInputError) {
    EXPECT_THROW(CsvParser(files.path("absent.csv")), InputError);
}

}  // namespace
}  // namespace zxtest
