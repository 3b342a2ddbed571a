// zxrun run --keep COL,... and --keep-all, as a user runs them: the kept input
// columns first in every output row, in the order given, their cells as the
// input wrote them, each beside the results of its own row whatever the
// format, the compression and the number of calls at once; names that do not
// hold refused before anything is sent; and a service that does not answer
// one row per row ending the run with only whole, rightly paired rows kept.
#include <gtest/gtest.h>

#include <rapidjson/document.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/tools/csv_tables.h"
#include "tests/tools/gunzip.h"
#include "tests/tools/scripted_http_server.h"
#include "tests/tools/temp_directory.h"

namespace zxtest {
namespace {

bool contains(const std::string& text, const std::string& piece) { return text.find(piece) != std::string::npos; }

// Nine rows for the echo service (ID and NOTE beside its six fields): ID
// with leading zeros, NOTE with commas, quotes and a line break, N1 with a
// trailing zero. S1 names the row, so that a kept ID beside another row's
// results shows.
std::string echoInput() {
    std::string text = "ID,S1,S2,N1,N2,B1,D1,NOTE\n";
    for (int row = 1; row <= 9; ++row) {
        std::string note = row % 3 == 0 ? "\"say \"\"hi\"\", " + std::to_string(row) + "\"" : "n" + std::to_string(row);
        if (row == 5) note = "\"two\nlines\"";
        std::string number = std::to_string(row);
        text += "00" + number + ",r" + number + ",," + number + ".50," + number + ",1,2024-03-0" + number + "," + note +
                "\n";
    }
    return text;
}

std::string noteOf(int row) {
    if (row == 5) return "two\nlines";
    return row % 3 == 0 ? "say \"hi\", " + std::to_string(row) : "n" + std::to_string(row);
}

// What the echo run writes for row: the kept cells asked for, as the input
// wrote them, then the echo's six fields.
std::vector<std::string> expectedRow(int row, const std::vector<std::string>& kept) {
    std::string number = std::to_string(row);
    std::vector<std::string> cells;
    for (const std::string& name : kept) {
        if (name == "ID") cells.push_back("00" + number);
        if (name == "S1") cells.push_back("r" + number);
        if (name == "S2") cells.push_back("");
        if (name == "N1") cells.push_back(number + ".50");  // not the number 1.5
        if (name == "N2") cells.push_back(number);
        if (name == "B1") cells.push_back("1");
        if (name == "D1") cells.push_back("2024-03-0" + number);  // not the date-time
        if (name == "NOTE") cells.push_back(noteOf(row));
    }
    for (const std::string& echoed : {"r" + number, std::string(), number + ".5", number, std::string("1"),
                                      "2024-03-0" + number + "T00:00:00"}) {
        cells.push_back(echoed);
    }
    return cells;
}

class ZxrunKeepTest : public ::testing::Test {
protected:
    ProcessOutcome zxrun(const std::string& service, const std::string& input, const std::string& output,
                         std::vector<std::string> extra) {
        std::vector<std::string> arguments = {"run",      "--service", service, "--input", input, "--output",
                                              output,     "--module",  ZXRUN_MODULE};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        return runProcess(ZXRUN_PROGRAM, arguments, {{"ZXSRV_COMPRESSION", "never"}});
    }

    std::vector<std::string> scripted(const ScriptedHttpServer& server) {
        return {"--server", "http://127.0.0.1", "--port", std::to_string(server.port()), "--timeout", "30"};
    }

    TempDirectory files;
};

// One call and three calls at once (in blocks of 2, so that the three
// calls each have chunks of their own) write the same bytes: every row
// after the kept cells of its own input row.
TEST_F(ZxrunKeepTest, KeptColumnsComeFirstAsWrittenBesideTheirOwnRowsWithAnyJobs) {
    std::string input = files.write("in.csv", echoInput());
    struct Case {
        std::vector<std::string> flags;
        std::vector<std::string> kept;   // the input columns expected first, in this order
        std::vector<std::string> names;  // their names in the header
    };
    const std::vector<Case> cases = {
        {{"--keep", "ID"}, {"ID"}, {"ID"}},
        {{"--keep", "NOTE,ID"}, {"NOTE", "ID"}, {"NOTE", "ID"}},
        {{"--keep", "note", "--keep", "id"}, {"NOTE", "ID"}, {"NOTE", "ID"}},  // found without regard to case
        {{"--keep-all", "--keep-prefix", "in_"},
         {"ID", "S1", "S2", "N1", "N2", "B1", "D1", "NOTE"},
         {"in_ID", "in_S1", "in_S2", "in_N1", "in_N2", "in_B1", "in_D1", "in_NOTE"}},
    };
    for (const Case& test : cases) {
        std::string title = test.flags[0] + " " + test.flags[1];
        CsvTable expected = {test.names};
        for (const char* echoed : {"S1", "S2", "N1", "N2", "B1", "D1"}) expected[0].push_back(echoed);
        for (int row = 1; row <= 9; ++row) expected.push_back(expectedRow(row, test.kept));
        std::string first;
        for (const char* jobs : {"1", "3"}) {
            std::string output = files.path(std::string("out-") + jobs + ".csv");
            std::vector<std::string> flags = {"--jobs", jobs, "--block-size", "2"};
            flags.insert(flags.end(), test.flags.begin(), test.flags.end());
            ProcessOutcome outcome = zxrun("echo", input, output, flags);
            ASSERT_EQ(outcome.status, 0) << title << " --jobs " << jobs << ": " << outcome.errors;
            expectSameTable(readCsv(output), expected);
            std::string bytes = TempDirectory::read(output);
            if (first.empty()) {
                first = bytes;
            } else {
                EXPECT_EQ(bytes, first) << title << ": --jobs 3 differs from --jobs 1";
            }
        }
    }
}

// JSON Lines: the kept columns are the first keys, their values JSON
// strings of the input's text (a number as written), escaped; gzip holds
// the same lines.
TEST_F(ZxrunKeepTest, JsonLinesAndGzipHoldTheKeptTextsAsStringsFirst) {
    std::string input = files.write("in.csv", echoInput());
    for (const char* jobs : {"1", "3"}) {
        for (const char* name : {"out.jsonl", "out.jsonl.gz"}) {
            std::string output = files.path(name);
            std::filesystem::remove(output);
            ProcessOutcome outcome = zxrun("echo", input, output,
                                           {"--jobs", jobs, "--block-size", "2", "--keep", "ID,NOTE"});
            ASSERT_EQ(outcome.status, 0) << name << " --jobs " << jobs << ": " << outcome.errors;
            std::string bytes = TempDirectory::read(output);
            std::string text = contains(name, ".gz") ? gunzipWhole(bytes).value_or("not one gzip stream") : bytes;
            size_t start = 0;
            for (int row = 1; row <= 9; ++row) {
                size_t end = text.find('\n', start);
                ASSERT_NE(end, std::string::npos) << name << " row " << row;
                std::string line = text.substr(start, end - start);
                start = end + 1;
                rapidjson::Document object;
                object.Parse<rapidjson::kParseValidateEncodingFlag>(line.data(), line.size());
                ASSERT_FALSE(object.HasParseError()) << line;
                ASSERT_TRUE(object.IsObject() && object.MemberCount() == 8) << line;
                auto member = object.MemberBegin();
                EXPECT_EQ(std::string(member->name.GetString()), "ID") << line;
                ASSERT_TRUE(member->value.IsString()) << line;
                EXPECT_EQ(std::string(member->value.GetString()), "00" + std::to_string(row)) << line;
                ++member;
                EXPECT_EQ(std::string(member->name.GetString()), "NOTE") << line;
                EXPECT_EQ(std::string(member->value.GetString()), noteOf(row)) << line;
                ++member;
                EXPECT_EQ(std::string(member->name.GetString()), "S1") << line;
                EXPECT_EQ(std::string(member->value.GetString()), "r" + std::to_string(row)) << line;
                EXPECT_TRUE(object["N1"].IsNumber()) << line;
            }
            EXPECT_EQ(start, text.size()) << name << ": more lines than rows";
        }
    }
}

// Without a header the columns are 1, 2, 3 ..., and a kept column is named
// as the input names it, not as --map offers it to the service.
TEST_F(ZxrunKeepTest, ColumnsAreNamedAsTheInputNamesThemBeforeAnyMap) {
    std::string input = files.write("in.csv", "row 1,007\nrow 2,008\n");
    ScriptedHttpServer server("scripted");
    std::string output = files.path("out.csv");
    std::vector<std::string> flags = scripted(server);
    flags.insert(flags.end(), {"--no-header", "--map", "TEXT=1", "--keep", "2,1", "--jobs", "1"});
    ProcessOutcome outcome = zxrun("scripted", input, output, flags);
    ASSERT_EQ(outcome.status, 0) << outcome.errors;
    expectSameTable(readCsv(output),
                    CsvTable{{"2", "1", "ECHOED"}, {"007", "row 1", "row 1"}, {"008", "row 2", "row 2"}});
}

// Names that cannot be kept end the run before any block is sent (the
// server sees no run request) with exit status 2 and a message saying why,
// with --check too; no output file is made.
TEST_F(ZxrunKeepTest, NamesThatCannotBeKeptAreRefusedBeforeAnythingIsSent) {
    std::string input = files.write("in.csv", "TEXT,ECHOED,Ident\nrow 1,a,1\nrow 2,b,2\n");
    struct Case {
        std::vector<std::string> flags;
        std::vector<std::string> said;  // pieces of the message
    };
    const std::vector<Case> cases = {
        {{"--keep", "Ident,Idnet"},
         {"has no column Idnet", "did you mean Ident?", "its columns are TEXT, ECHOED, Ident"}},
        {{"--keep", "Idnet", "--check"}, {"has no column Idnet", "did you mean Ident?"}},
        {{"--keep", "Ident,echoed"}, {"ECHOED has the name of an output of the service scripted", "--keep-prefix"}},
        {{"--keep-all", "--check"}, {"ECHOED has the name of an output"}},
        {{"--keep", "Ident", "--keep", "ident"}, {"the column Ident is named twice"}},
        {{"--keep-prefix", "in_"}, {"--keep-prefix needs --keep or --keep-all"}},
        {{"--keep", "Ident", "--keep-all"}, {"--keep", "excludes"}},
    };
    for (const Case& test : cases) {
        ScriptedHttpServer server("scripted");
        std::string output = files.path("refused.csv");
        std::vector<std::string> flags = scripted(server);
        flags.insert(flags.end(), test.flags.begin(), test.flags.end());
        ProcessOutcome outcome = zxrun("scripted", input, output, flags);
        std::string title = test.flags[0] + " " + test.flags[1];
        EXPECT_EQ(outcome.status, 2) << title << ": " << outcome.errors;
        for (const std::string& piece : test.said) {
            EXPECT_TRUE(contains(outcome.errors, piece)) << title << ": " << outcome.errors;
        }
        EXPECT_EQ(server.runRequests(), 0) << title;
        EXPECT_FALSE(std::filesystem::exists(output)) << title;
    }

    // Kept names that hold are checked by --check, and nothing is sent.
    ScriptedHttpServer server("scripted");
    std::vector<std::string> flags = scripted(server);
    flags.insert(flags.end(), {"--keep-all", "--keep-prefix", "in_", "--check"});
    ProcessOutcome checked = zxrun("scripted", input, files.path("checked.csv"), flags);
    EXPECT_EQ(checked.status, 0) << checked.errors;
    EXPECT_TRUE(contains(checked.errors, "nothing was sent")) << checked.errors;
    EXPECT_EQ(server.runRequests(), 0);
}

// A block answered with more or fewer rows than it was sent ends the run
// (exit 12) with an error naming the block and its input lines; the rows of
// the blocks before it stay, each beside its own kept cells, and no row of
// the uneven block is written. With jobs any call may meet the uneven
// reply: its number and lines must still be those of one block of the
// input, and the rows kept a prefix of the right ones.
TEST_F(ZxrunKeepTest, ABlockNotAnsweredRowForRowEndsTheRunKeepingWholeRows) {
    std::string rows = "TEXT,ID\n";
    for (int row = 1; row <= 12; ++row) rows += "row " + std::to_string(row) + ",id" + std::to_string(row) + "\n";
    std::string input = files.write("in.csv", rows);
    struct Case {
        const char* jobs;
        std::string reply;  // the rows of the uneven block's reply
        int answered;
    };
    const std::vector<Case> cases = {
        {"1", R"([["a"],["b"],["c"]])", 3},
        {"1", R"([["a"]])", 1},
        {"1", R"([])", 0},
        {"3", R"([["a"],["b"],["c"]])", 3},
        {"3", R"([["a"]])", 1},
    };
    for (const Case& test : cases) {
        std::string title = std::string("--jobs ") + test.jobs + " answered " + std::to_string(test.answered);
        ScriptedHttpServer server("scripted");
        server.answerBlockWith(3, {200, R"({"outputs":["ECHOED"],"rows":)" + test.reply + "}"});
        std::string output = files.path("uneven-" + std::to_string(&test - cases.data()) + ".csv");
        std::vector<std::string> flags = scripted(server);
        flags.insert(flags.end(), {"--keep", "ID", "--block-size", "2", "--jobs", test.jobs});
        ProcessOutcome outcome = zxrun("scripted", input, output, flags);
        EXPECT_EQ(outcome.status, 12) << title << ": " << outcome.errors;
        std::smatch found;
        std::regex said("--keep: block (\\d+) \\(input lines (\\d+) to (\\d+)\\) was answered with " +
                        std::to_string(test.answered) + " result rows? for its 2 rows");
        ASSERT_TRUE(std::regex_search(outcome.errors, found, said)) << title << ": " << outcome.errors;
        int block = std::stoi(found[1].str());
        // Block n holds rows 2n-1 and 2n, on lines 2n and 2n+1.
        EXPECT_EQ(std::stoi(found[2].str()), 2 * block) << title;
        EXPECT_EQ(std::stoi(found[3].str()), 2 * block + 1) << title;
        bool oneCall = std::string(test.jobs) == "1";
        if (oneCall) {
            EXPECT_EQ(block, 3) << title;
        }

        // With jobs the uneven block may be in the first chunk: then no row is kept, and no partial file made.
        EXPECT_FALSE(std::filesystem::exists(output)) << title;
        bool partial = std::filesystem::exists(output + ".partial");
        ASSERT_TRUE(partial || !oneCall) << title << ": " << outcome.errors;
        CsvTable kept = partial ? readCsv(output + ".partial") : CsvTable{{"ID", "ECHOED"}};
        ASSERT_FALSE(kept.empty()) << title;
        EXPECT_EQ(kept[0], (std::vector<std::string>{"ID", "ECHOED"})) << title;
        EXPECT_LE(kept.size() - 1, static_cast<size_t>(2 * (block - 1))) << title << ": a row of the uneven block";
        if (oneCall) {
            EXPECT_EQ(kept.size(), 5u) << title << ": the two blocks before the uneven one";
        }
        for (size_t row = 1; row < kept.size(); ++row) {
            EXPECT_EQ(kept[row], (std::vector<std::string>{"id" + std::to_string(row), "row " + std::to_string(row)}))
                << title;
        }
    }
}

// Without --keep a service may answer a block with any number of rows: the
// check is the kept columns' alone.
TEST_F(ZxrunKeepTest, WithoutKeepABlockMayBeAnsweredWithAnyNumberOfRows) {
    std::string input = files.write("in.csv", textRows(4));
    ScriptedHttpServer server("scripted");
    server.answerBlockWith(1, {200, R"({"outputs":["ECHOED"],"rows":[["a"],["b"],["c"]]})"});
    std::string output = files.path("out.csv");
    std::vector<std::string> flags = scripted(server);
    flags.insert(flags.end(), {"--block-size", "2", "--jobs", "1"});
    ProcessOutcome outcome = zxrun("scripted", input, output, flags);
    ASSERT_EQ(outcome.status, 0) << outcome.errors;
    expectSameTable(readCsv(output), CsvTable{{"ECHOED"}, {"a"}, {"b"}, {"c"}, {"row 3"}, {"row 4"}});
}

}  // namespace
}  // namespace zxtest
