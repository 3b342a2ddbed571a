// The parts a resumable run is made of, on their own: where output lines
// end, which block boundary a failed run can go on from, the user
// information kept out of a fingerprint, and the record read back.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "tools/covered_rows.h"
#include "tools/partial_output.h"
#include "tools/resume_fingerprint.h"
#include "tools/resume_record.h"

namespace zxrun {
namespace {

// The offsets just after every line end, the bytes handed over in pieces of pieceSize.
std::vector<size_t> lineEnds(OutputFormat format, std::string_view bytes, size_t pieceSize) {
    LineEndScanner scanner(format);
    std::vector<size_t> ends;
    for (size_t start = 0; start < bytes.size(); start += pieceSize) {
        std::string_view piece = bytes.substr(start, pieceSize);
        for (size_t end = scanner.next(piece, 0); end != std::string_view::npos; end = scanner.next(piece, end)) {
            ends.push_back(start + end);
        }
    }
    return ends;
}

TEST(LineEndScannerTest, FindsTheEndsOfWholeLinesOnly) {
    struct Case {
        const char* title;
        OutputFormat format;
        std::string bytes;
        std::vector<size_t> ends;
    };
    const std::vector<Case> cases = {
        {"CSV rows", OutputFormat::csv, "A,B\r\n1,2\r\n", {5, 10}},
        {"a quoted line break", OutputFormat::csv, "A\r\n\"x\r\ny\"\r\nz\r\n", {3, 11, 14}},
        {"a quote written twice in a quoted cell", OutputFormat::csv, "\"a\"\"\r\nb\"\r\nc\r\n", {10, 13}},
        {"a lone empty cell", OutputFormat::csv, "\"\"\r\n\"\"\r\n", {4, 8}},
        {"JSON Lines: a quote in a string does not hide a line end", OutputFormat::jsonLines,
         "{\"A\":\"say \\\"\"}\n{\"A\":1}\n", {15, 23}},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.title);
        for (size_t pieceSize : {size_t{1}, size_t{3}, test.bytes.size()}) {
            EXPECT_EQ(lineEnds(test.format, test.bytes, pieceSize), test.ends) << "pieces of " << pieceSize;
        }
    }
}

TEST(CoveredRowsTest, GoesOnFromTheLastWholeBlockWhoseResultsAreAllInTheFile) {
    // Blocks of 2 rows; block 1 answers 3 rows, block 2 one row, block 3 (cut short) two rows.
    CoveredRows covered(2);
    auto block = [&](int rows, int results, int firstLine) {
        for (int row = 0; row < rows; ++row) {
            covered.beforeRow(row == 0);
            covered.rowSent(firstLine + row);
        }
        for (int result = 0; result < results; ++result) covered.rowReceived();
    };
    covered.beforeRow(false);
    block(2, 3, 2);
    block(2, 1, 4);
    block(1, 2, 6);
    covered.finished();  // the last block was cut short: it is no boundary
    struct Case {
        int64_t rowsInFile;
        int64_t inputRows;
        int64_t outputRows;
        int64_t lastLine;
    };
    for (const Case& test : {Case{0, 0, 0, 0}, Case{2, 0, 0, 0}, Case{3, 2, 3, 3}, Case{4, 4, 4, 5},
                             Case{6, 4, 4, 5}}) {
        SCOPED_TRACE(test.rowsInFile);
        CoveredPoint point = covered.coveredBy(test.rowsInFile);
        EXPECT_EQ(point.inputRows, test.inputRows);
        EXPECT_EQ(point.outputRows, test.outputRows);
        EXPECT_EQ(point.lastLine, test.lastLine);
    }
}

TEST(CoveredRowsTest, OneBlockOfAllRowsIsCoveredOnlyWhenNothingIsSent) {
    CoveredRows covered(0);
    covered.beforeRow(false);
    covered.rowSent(2);
    covered.rowReceived();
    covered.finished();
    EXPECT_EQ(covered.coveredBy(1).inputRows, 0);
}

TEST(ResumeFingerprintTest, KeepsNoUserInformation) {
    struct Case {
        const char* text;
        const char* kept;
    };
    for (const Case& test : {Case{"http://ann:secret@db.example:21036/x", "http://db.example:21036/x"},
                             Case{"https://ann@db.example", "https://db.example"},
                             Case{"ann:secret@db.example", "db.example"},
                             Case{"db.example", "db.example"},
                             Case{"(zxsrvprotocol=wireline)", "(zxsrvprotocol=wireline)"},
                             Case{"a http://u:p@one b http://two/p@th", "a http://one b http://two/p@th"}}) {
        EXPECT_EQ(withoutUserInformation(test.text), test.kept) << test.text;
    }
}

TEST(ResumeFingerprintTest, NamesTheSettingsThatDiffer) {
    std::vector<SettingFingerprint> recorded = {{"--service", "a"}, {"--macros", "b"}, {"--trim", "c"}};
    std::vector<SettingFingerprint> now = {{"--service", "a"}, {"--macros", "x"}, {"--gzip", "d"}};
    EXPECT_EQ(changedSettings(recorded, now), (std::vector<std::string>{"--macros", "--trim", "--gzip"}));
    EXPECT_TRUE(changedSettings(recorded, recorded).empty());
}

TEST(ResumeRecordTest, ReadsBackWhatItWritesAndRefusesWhatIsNotARecord) {
    ResumeRecord record;
    record.settings = {{"--service", "0a"}, {"--block-size", "1b"}};
    record.inputColumns = "c0";
    record.inputRecords = "d1";
    record.coveredRows = 4100;
    record.coveredLine = 4101;
    record.outputRows = 12300;
    record.outputBytes = 987654;
    record.outputDigest = "e2";
    std::string why;
    std::optional<ResumeRecord> read = parseRecordJson(recordJson(record), why);
    ASSERT_TRUE(read.has_value()) << why;
    EXPECT_EQ(read->settings, record.settings);
    EXPECT_EQ(read->inputColumns, record.inputColumns);
    EXPECT_EQ(read->inputRecords, record.inputRecords);
    EXPECT_EQ(read->coveredRows, 4100);
    EXPECT_EQ(read->coveredLine, 4101);
    EXPECT_EQ(read->outputRows, 12300);
    EXPECT_EQ(read->outputBytes, 987654);
    EXPECT_EQ(read->outputDigest, "e2");

    struct Case {
        const char* text;
        const char* why;
    };
    for (const Case& test :
         {Case{"", "not JSON"}, Case{"[1]", "not JSON"}, Case{R"({"zxrun-resume":2,"settings":{}})", "not a record"},
          Case{R"({"zxrun-resume":1})", "no settings"},
          Case{R"({"zxrun-resume":1,"settings":{},"coveredRows":-1,"coveredLine":0,"outputRows":0,)"
               R"("outputBytes":0,"outputDigest":""})",
               "a count"}}) {
        why.clear();
        EXPECT_FALSE(parseRecordJson(test.text, why).has_value()) << test.text;
        EXPECT_NE(why.find(test.why), std::string::npos) << test.text << ": " << why;
    }
}

}  // namespace
}  // namespace zxrun
