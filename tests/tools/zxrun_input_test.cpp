// zxrun reading its input once, as a user runs it (a child process with the
// reference services in process): a record after the sample that
// contradicts the columns ends the run with exit status 2, naming its line
// and column, with the rows before it kept in OUT.partial; input no longer
// than the sample is refused whole before any row is sent; a FIFO and a
// pipe on standard input are read once; --sample-rows 0 reads a regular
// file whole first, and anything else through a copy of it.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/tools/csv_tables.h"
#include "tests/tools/temp_directory.h"
#include "tools/csv_parser.h"

namespace zxtest {
namespace {

using namespace std::chrono_literals;
using Table = std::vector<std::vector<std::string>>;

// A header and rows 1 to count in the form the echo service writes them
// back, so that the output equals the input.
Table rows(int count) {
    Table table = {{"S1", "S2", "N1", "N2", "B1", "D1"}};
    for (int row = 1; row <= count; ++row) {
        table.push_back({"r, " + std::to_string(row), "x", std::to_string(row) + ".5", std::to_string(row * 7),
                         std::to_string(row % 2), "2024-03-" + std::to_string(10 + row % 18) + "T12:00:00"});
    }
    return table;
}

bool contains(const std::string& text, const std::string& fragment) {
    return text.find(fragment) != std::string::npos;
}

class ZxrunInputTest : public ::testing::Test {
protected:
    std::vector<std::string> arguments(const std::string& input, std::vector<std::string> extra = {}) const {
        std::vector<std::string> all = {"run", "--service", "echo", "--input", input, "--output", output,
                                        "--module", ZXRUN_MODULE, "--jobs", "1"};
        all.insert(all.end(), extra.begin(), extra.end());
        return all;
    }

    ProcessOutcome run(const std::string& input, std::vector<std::string> extra = {}) const {
        return runProcess(ZXRUN_PROGRAM, arguments(input, std::move(extra)), {});
    }

    TempDirectory files;
    std::string output = files.path("out.csv");
};

struct ContradictionCase {
    const char* title;
    std::string line;   // line 12, after ten rows
    std::string place;  // what the error names
};

TEST_F(ZxrunInputTest, AContradictionAfterTheSampleEndsTheRunKeepingTheRowsBefore) {
    const std::vector<ContradictionCase> cases = {
        {"a number that is not", "x,y,seven,1,0,2024-03-05T12:00:00\n", "in.csv: line 12, column 3 (N1): \"seven\""},
        {"a date-time that is not", "x,y,1,1,0,soon\n", "in.csv: line 12, column 6 (D1): \"soon\""},
        {"a text longer than its column", std::string(65, 'x') + ",y,1,1,0,\n",
         "in.csv: line 12, column 1 (S1): the cell is 65"},
        {"a cell count", "x,1\n", "in.csv: line 12: the record has 2 cells"},
        {"malformed CSV", "\"x\"y,y,1,1,0,\n", "in.csv: line 12: a quote inside an unquoted cell"},
        {"invalid UTF-8", "\xC3,y,1,1,0,\n", "in.csv: line 12, column 1 (S1): the text is not valid UTF-8"},
        {"a NUL byte", std::string("a\0,y,1,1,0,\n", 12), "in.csv: line 12, column 1 (S1): the text holds a NUL byte"},
    };
    Table before = rows(10);
    for (const ContradictionCase& test : cases) {
        std::filesystem::remove(output + ".partial");
        std::string input = files.write("in.csv", csvText(before) + test.line + "z,y,2,2,1,\n");
        ProcessOutcome outcome = run(input, {"--sample-rows", "4", "--block-size", "3"});
        EXPECT_EQ(outcome.status, 2) << test.title << ": " << outcome.errors;
        EXPECT_TRUE(contains(outcome.errors, test.place)) << test.title << ": " << outcome.errors;
        EXPECT_FALSE(std::filesystem::exists(output)) << test.title;
        ASSERT_TRUE(std::filesystem::exists(output + ".partial")) << test.title << ": " << outcome.errors;
        SCOPED_TRACE(test.title);
        expectSameTable(readCsv(output + ".partial"), before);
    }
}

// The fault on the last line (invalid UTF-8, refused whatever the column)
// is found before the service sees a row: no output, not even a partial one.
struct RefusalCase {
    const char* title;
    int rows;
    std::vector<std::string> flags;
};

TEST_F(ZxrunInputTest, InputReadWholeFirstIsRefusedBeforeAnyRowIsSent) {
    const std::vector<RefusalCase> cases = {
        {"shorter than the default sample", 300, {}},
        {"shorter than a given sample", 300, {"--sample-rows", "301"}},
        {"longer than the default sample, read whole first", 10050, {"--sample-rows", "0"}},
    };
    for (const RefusalCase& test : cases) {
        Table table = rows(test.rows);
        std::string input = files.write("in.csv", csvText(table) + "l\xC3st,y,1,1,0,2024-03-05T12:00:00\n");
        ProcessOutcome outcome = run(input, test.flags);
        EXPECT_EQ(outcome.status, 2) << test.title << ": " << outcome.errors;
        std::string place =
            "in.csv: line " + std::to_string(test.rows + 2) + ", column 1 (S1): the text is not valid UTF-8";
        EXPECT_TRUE(contains(outcome.errors, place)) << test.title << ": " << outcome.errors;
        EXPECT_FALSE(std::filesystem::exists(output)) << test.title;
        EXPECT_FALSE(std::filesystem::exists(output + ".partial")) << test.title;
    }
}

// Written into the FIFO in pieces while zxrun reads it: nothing can be read
// twice, and the row count is unknown to the host past the sample.
TEST_F(ZxrunInputTest, AFifoIsReadOnce) {
    std::string fifo = files.path("in.fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    Table table = rows(25000);
    std::string text = csvText(table);
    ChildSetup setup;
    setup.arguments = arguments(fifo, {"--block-size", "1000"});
    ChildProcess child(ZXRUN_PROGRAM, setup);
    ASSERT_TRUE(child.started());
    {
        std::ofstream out(fifo, std::ios::binary);
        for (size_t at = 0; at < text.size(); at += 10000) {
            out.write(text.data() + at, static_cast<std::streamsize>(std::min<size_t>(10000, text.size() - at)));
            out.flush();
        }
    }
    std::optional<int> status = child.exitStatus(120s);  // a hang guard only
    EXPECT_EQ(status, 0) << child.errors();
    expectSameTable(readCsv(output), table);
}

TEST_F(ZxrunInputTest, APipeOnStandardInputIsRead) {
    Table table = rows(300);
    ChildSetup setup;
    setup.arguments = arguments("/dev/stdin");
    setup.input = csvText(table);
    ChildProcess child(ZXRUN_PROGRAM, setup);
    ASSERT_TRUE(child.started());
    std::optional<int> status = child.exitStatus(60s);
    EXPECT_EQ(status, 0) << child.errors();
    expectSameTable(readCsv(output), table);
}

// Read whole first, the FIFO is read once, into a private copy that both
// passes read.
TEST_F(ZxrunInputTest, AFifoReadWholeFirstIsReadOnceThroughACopy) {
    std::string fifo = files.path("in.fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    Table table = rows(3000);
    ChildSetup setup;
    setup.arguments = arguments(fifo, {"--sample-rows", "0"});
    ChildProcess child(ZXRUN_PROGRAM, setup);
    ASSERT_TRUE(child.started());
    {
        std::ofstream out(fifo, std::ios::binary);
        out << csvText(table);
    }
    std::optional<int> status = child.exitStatus(120s);  // a hang guard only
    EXPECT_EQ(status, 0) << child.errors();
    expectSameTable(readCsv(output), table);
}

}  // namespace
}  // namespace zxtest
