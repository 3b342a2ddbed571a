// zxrun run --jobs 1 with its input read ahead on a thread of its own, as a
// user runs it (a child process): an input fault many batches into a file or
// a FIFO is told with its line, after the rows before it are sent and kept;
// a run ended early (a signal, a refused block, an output that cannot be
// written) while the reader waits for room ends as it would without the
// read-ahead, and within a hang guard.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/deadline.h"
#include "tests/tools/scripted_http_server.h"
#include "tests/tools/csv_tables.h"
#include "tests/tools/temp_directory.h"
#include "tools/csv_parser.h"

namespace zxtest {
namespace {

using namespace std::chrono_literals;
using Table = std::vector<std::vector<std::string>>;

// A header and rows 1 to count in the form the echo service writes them
// back, so that the output equals the input.
Table echoRows(int count) {
    Table table = {{"S1", "S2", "N1", "N2", "B1", "D1"}};
    for (int row = 1; row <= count; ++row) {
        table.push_back({"r, " + std::to_string(row), "x", std::to_string(row) + ".5", std::to_string(row * 7),
                         std::to_string(row % 2), "2024-03-" + std::to_string(10 + row % 18) + "T12:00:00"});
    }
    return table;
}

bool contains(const std::string& text, const std::string& fragment) { return text.find(fragment) != std::string::npos; }

// Writes text into the FIFO once the child has opened it for reading; gives
// up when the child ends first, and a child that stops reading makes the
// write fail, not the test.
void writeOnceOpened(const std::string& fifo, const std::string& text, ChildProcess& child) {
    int descriptor = -1;
    auto giveUp = std::chrono::steady_clock::now() + 60s;
    while ((descriptor = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) < 0) {
        if (errno != ENXIO || std::chrono::steady_clock::now() > giveUp) return;
        if (child.exitStatus(10ms)) return;
    }
    ::fcntl(descriptor, F_SETFL, ::fcntl(descriptor, F_GETFL) & ~O_NONBLOCK);
    std::signal(SIGPIPE, SIG_IGN);
    for (size_t at = 0; at < text.size();) {
        ssize_t count = ::write(descriptor, text.data() + at, std::min<size_t>(8192, text.size() - at));
        if (count <= 0) break;
        at += static_cast<size_t>(count);
    }
    ::close(descriptor);
}

class ReadAheadRunTest : public ::testing::Test {
protected:
    std::vector<std::string> runArguments(const std::string& service, const std::string& input,
                                          const std::string& target, std::vector<std::string> extra) const {
        std::vector<std::string> arguments = {"run",      "--service", service, "--input", input, "--output",
                                              target,     "--module",  ZXRUN_MODULE, "--jobs", "1",
                                              "--sample-rows", "100"};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        return arguments;
    }

    TempDirectory files;
    std::string output = files.path("out.csv");
};

// 5,100 rows before the fault: five batches and more of the read-ahead, and
// five whole blocks of 1,000 and a last short one, all sent before the
// fault is told.
struct InputFaultCase {
    const char* title;
    std::string line;     // line 5102
    std::string message;  // after the input's path
};

TEST_F(ReadAheadRunTest, AnInputFaultManyBatchesInIsToldWithItsLineAfterTheRowsBefore) {
    constexpr int rowsBefore = 5100;
    const std::vector<InputFaultCase> cases = {
        {"malformed CSV, found by the reader", "\"x\"y,y,1,1,0,\n", "line 5102: a quote inside an unquoted cell"},
        {"a cell count, found by the reader", "x,1\n", "line 5102: the record has 2 cells"},
        {"a number that is not, found converting", "x,y,seven,1,0,2024-03-05T12:00:00\n",
         "line 5102, column 3 (N1): \"seven\""},
    };
    Table before = echoRows(rowsBefore);
    std::string text = csvText(before);
    for (bool fromFifo : {false, true}) {
        for (const InputFaultCase& test : cases) {
            std::string source = fromFifo ? "in.fifo" : "in.csv";
            SCOPED_TRACE(std::string(test.title) + ", from " + source);
            std::filesystem::remove(output + ".partial");
            std::string all = text + test.line + "z,y,2,2,1,\n";
            std::string input = files.path(source);
            std::filesystem::remove(input);
            if (fromFifo) {
                ASSERT_EQ(::mkfifo(input.c_str(), 0600), 0);
            } else {
                files.write(source, all);
            }
            ChildSetup setup;
            setup.arguments = runArguments("echo", input, output, {"--block-size", "1000"});
            ChildProcess child(ZXRUN_PROGRAM, setup);
            ASSERT_TRUE(child.started());
            if (fromFifo) writeOnceOpened(input, all, child);
            std::optional<int> status = child.exitStatus(120s);  // a hang guard only
            std::string errors = child.errors();
            EXPECT_EQ(status, 2) << errors;
            EXPECT_TRUE(contains(errors, "error: " + input + ": " + test.message)) << errors;
            EXPECT_TRUE(contains(errors, output + " was not written")) << errors;
            EXPECT_FALSE(std::filesystem::exists(output));
            ASSERT_TRUE(std::filesystem::exists(output + ".partial")) << errors;
            expectSameTable(readCsv(output + ".partial"), before);
        }
    }
}

// Each run ends long before the reader has read its 50,000 rows: the reader
// is left waiting for room in its queue, and must be ended with the run.
struct EarlyEndCase {
    const char* title;
    int heldBlock;      // the scripted server holds this block, and a SIGINT comes meanwhile (0: none)
    int refusedBlock;   // the scripted server refuses this block (0: none)
    bool fullDisk;      // the output is /dev/full
    int status;
    std::string told;   // in the errors
    int partialRows;    // whole rows in out.csv.partial; -1: as many as the summary's rows in; 0: not looked at
};

TEST_F(ReadAheadRunTest, ARunEndedEarlyEndsItsReaderAndKeepsWholeRows) {
    constexpr int rows = 50000;
    std::string input = files.write("in.csv", textRows(rows));
    const std::vector<EarlyEndCase> cases = {
        {"a signal while a block waits", 3, 0, false, 130, "zxrun: stopped by SIGINT\n", -1},
        {"the third block refused", 0, 3, false, 12, "the procedure ended with return code", 20},
        {"an output that cannot be written", 0, 0, true, 2, "/dev/full: cannot be written", 0},
    };
    for (const EarlyEndCase& test : cases) {
        SCOPED_TRACE(test.title);
        std::filesystem::remove(output + ".partial");
        ScriptedHttpServer server("scripted");
        if (test.heldBlock > 0) server.holdBlock(test.heldBlock);
        if (test.refusedBlock > 0) {
            server.answerBlockWith(test.refusedBlock,
                                   {500, R"({"error":{"message":"Service failed","detail":"a block refused"}})"});
        }
        ChildSetup setup;
        setup.arguments = runArguments("scripted", input, test.fullDisk ? "/dev/full" : output,
                                       {"--server", "http://127.0.0.1", "--port", std::to_string(server.port()),
                                        "--block-size", "10", "--timeout", "30"});
        setup.environment = {{"ZXSRV_COMPRESSION", "never"}};
        ChildProcess child(ZXRUN_PROGRAM, setup);
        ASSERT_TRUE(child.started());
        if (test.heldBlock > 0) {
            ASSERT_TRUE(server.waitForBlock(test.heldBlock, 60s)) << child.errors();
            child.signal(SIGINT);
            EXPECT_TRUE(waitUntil([&] { return contains(child.errors(), "SIGINT: stopping after the block"); }, 60s))
                << child.errors();
            server.release();
        }
        std::optional<int> status = child.exitStatus(60s);  // a hang guard only
        std::string errors = child.errors();
        EXPECT_EQ(status, test.status) << errors;
        EXPECT_TRUE(contains(errors, test.told)) << errors;
        std::smatch sent;
        ASSERT_TRUE(std::regex_search(errors, sent, std::regex("zxrun: (\\d+) rows? in"))) << errors;
        int rowsIn = std::stoi(sent[1]);
        EXPECT_LT(rowsIn, rows) << errors;
        if (test.partialRows != 0) {
            int expected = test.partialRows > 0 ? test.partialRows : rowsIn;
            EXPECT_EQ(readCsv(output + ".partial"), echoedRows(expected)) << errors;
        }
    }
}

}  // namespace
}  // namespace zxtest
