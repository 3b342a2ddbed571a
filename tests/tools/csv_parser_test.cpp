// CSV records as RFC 4180 has them: cells, quoting, line ends, the line a
// record and a cell start on, and malformed quoting named by its line.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>
#include <thread>

#include "tests/tools/libcsv_records.h"
#include "tests/tools/temp_directory.h"
#include "tools/csv_parser.h"
#include "tools/input_dialect.h"
#include "tools/input_error.h"
#include "tools/input_source.h"

namespace zxtest {
namespace {

using zxrun::CsvParser;
using zxrun::CsvRecord;
using zxrun::InputError;
using zxtest::ReferenceRead;
using zxtest::ReferenceRecord;

// Checks CsvParser from outside: a text is written to a temporary file, the parser reads it back,
// and the records are compared with a hand-written table or with what libcsvRecords makes of the
// same text. The parser is driven in two ways: next refills one CsvRecord, and appendRecord adds
// to a RecordBatch that batchRecords cuts back into records. Both show the end of the file by a
// false or zero result and malformed input by an InputError. Small read sizes and measured fillers
// move the end of a read through the delicate places of a text.
class CsvParserTest : public ::testing::Test {
protected:
    // An InputError passes through uncaught, and the records gathered so far are lost with it; the
    // malformed cases catch it outside. The name in.csv is used on each call, so a later text
    // takes the place of an earlier one.
    std::vector<CsvRecord> records(std::string_view text) {
        CsvParser parser(files.write("in.csv", text));
        std::vector<CsvRecord> all;
        // push_back copies the record, so next can refill this one object without touching the
        // records already kept.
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
        // Whole vectors are compared, so a record too many or too few fails just as a wrong cell
        // does.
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
    // A row takes one line, so row n is the record at index n, after the header at 0, and stands
    // on line n + 1. The comma in quotes would split the cell if the quoting state were lost
    // between two reads.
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
        // head is 5 bytes long, so the doubled quote starts at offset 65534 + shift. With shift 0
        // it is the last two bytes of the first chunk, with 1 the seam parts its two quotes, with
        // 2 it opens the second chunk, and with 3 one x stands before it there.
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

// Records read into one batch per file, appended one after another: the
// arena's cell ends must find every cell of every record.
ReferenceRead batchRecords(const std::string& path, size_t readSize) {
    ReferenceRead read;
    zxrun::RecordBatch batch;
    // cellEnds runs through the whole batch with no mark between records, so the cell count of
    // each record is kept here to cut it up afterwards. A count of 0 ends the reading loop.
    std::vector<size_t> counts;
    try {
        CsvParser parser(path, readSize);
        while (size_t cells = parser.appendRecord(batch)) counts.push_back(cells);
    } catch (const InputError&) {
        // Records read before the fault stay in counts and are still built below, so a malformed
        // result may hold records too.
        read.malformed = true;
    }
    size_t cell = 0;
    for (size_t record = 0; record < counts.size(); ++record) {
        ReferenceRecord built{batch.lines[record], {}};
        for (size_t index = 0; index < counts[record]; ++index, ++cell) {
            // A cell begins where the one before it ends, and the first begins at 0. For the cells
            // ab and c the bytes are abc and the ends 2 and 3, so the second cell is substr(2, 1).
            // The ends are offsets into the whole batch, which is why cell is not reset between
            // records.
            size_t begin = cell == 0 ? 0 : batch.cellEnds[cell - 1];
            built.cells.push_back(batch.bytes.substr(begin, batch.cellEnds[cell] - begin));
        }
        read.records.push_back(std::move(built));
    }
    return read;
}

std::string fileText(const std::filesystem::path& path) {
    // Binary mode and the unformatted iterators keep CR, LF and blanks as they are stored; the
    // line-end cases among the files depend on these bytes.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The texts zxrun has always read with libcsv: the fixtures of these tests,
// the samples, the fuzzer's corpus and the corners of quoting and line ends.
std::vector<std::string> referenceTexts() {
    // The text with a NUL inside is given with its length, since a plain literal would end at that
    // NUL. Its 7 bytes are the six written ones and the literal's own closing NUL, which follows
    // the LF.
    std::vector<std::string> texts = {
        "a,b\n1,2\n", "a,b\r\n1,2\r\n", "a,b\n1,2", "\"Smith, Ann\",x\n", "\"say \"\"hi\"\"\",x\n",
        "\"one\ntwo\",x\n", "\"one\r\ntwo\",x\r\n", ",,\n\"\",x,\n", " a , b \n", "\xEF\xBB\xBFNAME,X\n",
        "a\n\n\r\nb\n", "Zo\xC3\xAB,x\n", "h1,h2\n\"multi\nline\ncell\",x\n\nlast,\"two\nlines\"\n",
        "a,b\nx,ab\"c\n", "a,b\n\"x\"y,z\n", "a,b\n1,2\n\"open,\nstill\nopen\n",
        "a\rb\rc", "a,b\r\r\n\r1,2\n", "\"\"\n\"\"\"\"\n", "x,\n,\n", "\"a\",\"b\"", "\"a\"\r\n", "\"\"", ",",
        "\"a\" ,b\n", "a, \"b\"\n", "\"a\nb\"\"\nc\",\"\"\"\"\"\"\n2,3\n", "\xEF\xBB", "\xEF\xBB\xBF", "\n\n", "",
        std::string("a\0b,c\n", 7), "\"unclosed", "a\"", "\"a\"\"", "\"a\"\"\"",
    };
    for (const char* directory : {ZXRUN_SAMPLES, ZXRUN_CSV_CORPUS}) {
        for (const auto& entry : std::filesystem::directory_iterator(directory)) {
            // The extension is tested only to leave out Python scripts; other regular files count
            // as CSV texts whatever they are called. Subdirectories are not entered.
            if (entry.is_regular_file() && entry.path().extension() != ".py") texts.push_back(fileText(entry.path()));
        }
    }
    return texts;
}

// Every text read with reads of 1 to 9 bytes puts a seam of two reads at
// every byte of it, and 64 KiB reads none: the records are libcsv's.
TEST_F(CsvParserTest, RecordsAreLibcsvsWhereverTheReadsEnd) {
    std::vector<std::string> texts = referenceTexts();
    for (size_t index = 0; index < texts.size(); ++index) {
        const std::string& text = texts[index];
        std::string path = files.write("in.csv", text);
        ReferenceRead expected = libcsvRecords(text);
        for (size_t readSize : {size_t{1}, size_t{2}, size_t{3}, size_t{5}, size_t{9}, size_t{64} << 10}) {
            if (readSize < 16 && text.size() > 4096) continue;  // the samples: seams of small reads are covered above
            ReferenceRead read = batchRecords(path, readSize);
            EXPECT_EQ(read.malformed, expected.malformed) << "text " << index << ", reads of " << readSize;
            // For a malformed text only the verdict is compared, not the records that came before
            // the fault.
            if (!expected.malformed) {
                EXPECT_EQ(read.records, expected.records) << "text " << index << ", reads of " << readSize;
            }
        }
    }
}

// A quoted cell with line breaks and doubled quotes, placed so that each
// of its bytes in turn is the last of the first 64 KiB read.
TEST_F(CsvParserTest, AQuotedCellAcrossA64KiBReadIsWhole) {
    constexpr size_t chunk = 64 * 1024;
    const std::string quoted = "\"x\"\"\r\ny\n\"\"\"\"z\"";
    const std::string cell = "x\"\r\ny\n\"\"z";
    for (size_t seam = 0; seam <= quoted.size(); ++seam) {
        // head is 65537 - seam bytes long, so a full first read takes in seam - 1 bytes of the
        // quoted cell: none at seam 1, the opening quote at 2, and 13 of its 14 bytes at 14. At
        // seam 0 the read ends just before the LF of the row above.
        std::string head = "A,B\n" + std::string(chunk - 4 - 2 - seam, 'w') + ",1\n";
        std::string text = head + quoted + ",2\r\nlast,3\n";
        std::string path = files.write("in.csv", text);
        ReferenceRead read = batchRecords(path, chunk);
        ASSERT_FALSE(read.malformed) << seam;
        ASSERT_EQ(read.records.size(), 4u) << seam;
        EXPECT_EQ(read.records[2].cells, (Cells{cell, "2"})) << seam;
        EXPECT_EQ(read.records[2].line, 3) << seam;
        EXPECT_EQ(read.records[3].line, 6) << seam;
    }
}

TEST_F(CsvParserTest, AFifoIsReadOnceToItsEnd) {
    std::string path = files.path("in.fifo");
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    std::string text = "A,B\n";
    for (int row = 1; row <= 20000; ++row) text += std::to_string(row) + ",\"x\ny\"\n";
    // Opening a FIFO for writing waits until a reader opens it, so the writer needs a thread of
    // its own. When the lambda ends, out is closed, and that is what gives the reader its end of
    // file.
    std::thread writer([&] {
        std::ofstream out(path, std::ios::binary);
        for (size_t at = 0; at < text.size(); at += 1000) {  // in pieces, each flushed: reads come short
            out.write(text.data() + at, static_cast<std::streamsize>(std::min<size_t>(1000, text.size() - at)));
            out.flush();
        }
    });
    ReferenceRead read = batchRecords(path, CsvParser::defaultReadSize);
    // The thread reads text by reference and must be joined before text goes away; destroying a
    // std::thread that is still joinable ends the program.
    writer.join();
    ReferenceRead expected = libcsvRecords(text);
    EXPECT_FALSE(read.malformed);
    EXPECT_EQ(read.records, expected.records);
}

// The dialect's options, read with small reads too, so that a skipped line,
// a comment or a delimiter falls across the seam of two reads.
struct DialectCase {
    const char* title;
    std::string text;
    zxrun::InputDialect dialect;
    std::vector<ReferenceRecord> expected;  // each record's line and cells
};

zxrun::InputDialect delimitedBy(char delimiter) {
    zxrun::InputDialect dialect;
    dialect.delimiter = delimiter;
    return dialect;
}

// Without a comment character the option stays empty and '#' is ordinary text. A count of 0 leaves
// the first line to be read as a record.
zxrun::InputDialect skipping(int64_t lines, std::optional<char> comment = std::nullopt) {
    zxrun::InputDialect dialect;
    dialect.skipLines = lines;
    dialect.comment = comment;
    return dialect;
}

TEST_F(CsvParserTest, DialectOptionsShapeTheRecords) {
    const std::vector<DialectCase> cases = {
        {"TAB cells keep their commas", "a\tb\n1,5\t\"x\ty\"\n", delimitedBy('\t'),
         {{1, {"a", "b"}}, {2, {"1,5", "x\ty"}}}},
        {"';' with CRLF and a BOM", "\xEF\xBB\xBF" "CODE;NAME\r\n7;\"a;b\"\r\n;\r\n", delimitedBy(';'),
         {{1, {"CODE", "NAME"}}, {2, {"7", "a;b"}}, {3, {"", ""}}}},
        {"'|', a quote closed before it", "\"p\"|q\n", delimitedBy('|'), {{1, {"p", "q"}}}},
        {"lines skipped whatever they hold", "Report of \"May\nsecond, line\nA,B\n1,2\n", skipping(2),
         {{3, {"A", "B"}}, {4, {"1", "2"}}}},
        {"a BOM before the skipped line", "\xEF\xBB\xBF" "title\nA\n1\n", skipping(1), {{2, {"A"}}, {3, {"1"}}}},
        {"more lines skipped than there are", "A\n1\n", skipping(5), {}},
        {"a last skipped line without LF", "title", skipping(1), {}},
        {"comment lines anywhere a record begins", "#top\nA,B\n# x,y\n1,2\n#\n\n3,4\n#end", skipping(0, '#'),
         {{2, {"A", "B"}}, {4, {"1", "2"}}, {7, {"3", "4"}}}},
        {"a comment character inside a quoted cell or later in a line", "A,B\n\"x\n#y\",#z\n", skipping(0, '#'),
         {{1, {"A", "B"}}, {2, {"x\n#y", "#z"}}}},
        {"a quoted cell that begins with it", "\"#a\",b\n", skipping(0, '#'), {{1, {"#a", "b"}}}},
        {"lines skipped, then comments", "title\n#c\nA\n1\n", skipping(1, '#'), {{3, {"A"}}, {4, {"1"}}}},
        {"no comment character: '#' is text", "#A\n1\n", skipping(0), {{1, {"#A"}}, {2, {"1"}}}},
    };
    for (const DialectCase& test : cases) {
        std::string path = files.write("in.csv", test.text);
        // Reads of one byte put a seam between the bytes of a BOM and of a CRLF as well.
        for (size_t readSize : {size_t{1}, size_t{17}, CsvParser::defaultReadSize}) {
            CsvParser parser(zxrun::InputSource(path), test.dialect, readSize);
            std::vector<ReferenceRecord> read;
            CsvRecord record;
            while (parser.next(record)) read.push_back({record.line, record.cells});
            EXPECT_EQ(read, test.expected) << test.title << ", reads of " << readSize;
        }
    }
}

TEST_F(CsvParserTest, AForeignDelimiterAfterAClosingQuoteIsMalformed) {
    std::string path = files.write("in.csv", "A;B\n\"x\",y;z\n");
    CsvParser parser(zxrun::InputSource(path), delimitedBy(';'));
    CsvRecord record;
    // The header must still come out: the fault belongs to the second record and is raised when
    // that record is asked for. There the comma is plain text after a closing quote, because ';'
    // is the delimiter.
    ASSERT_TRUE(parser.next(record));
    EXPECT_THROW(parser.next(record), InputError);
}

// A comment line longer than a read is skipped whole, its line counted once.
TEST_F(CsvParserTest, ACommentLongerThanTheBlockIsSkippedWhole) {
    std::string path = files.write("in.csv", "#" + std::string(300000, 'c') + "\nA\n1\n");
    CsvParser parser(zxrun::InputSource(path), skipping(0, '#'));
    CsvRecord record;
    ASSERT_TRUE(parser.next(record));
    EXPECT_EQ(record.cells, Cells{"A"});
    EXPECT_EQ(record.line, 2);
}

TEST_F(CsvParserTest, AMissingFileIsAnInputError) {
    // The constructor itself is expected to throw, before a record is asked for.
    EXPECT_THROW(CsvParser(files.path("absent.csv")), InputError);
}

}  // namespace
}  // namespace zxtest
