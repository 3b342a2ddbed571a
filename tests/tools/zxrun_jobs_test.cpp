// zxrun run --jobs N as a user runs it: the input cut into chunks, one
// procedure call per chunk, several at once; the output must be the one a
// single call gives, and a failure must leave a prefix of it in order.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/deadline.h"
#include "tests/tools/scripted_http_server.h"
#include "tests/tools/server_process.h"
#include "tests/tools/temp_directory.h"

namespace zxtest {
namespace {

using namespace std::chrono_literals;

constexpr const char* scriptedService = "scripted";

bool contains(const std::string& text, const std::string& piece) { return text.find(piece) != std::string::npos; }

// The lines of a file as written (CRLF), each without its line end; a last
// line without its end is kept with a marker, so that half a row shows.
std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find("\r\n", start);
        if (end == std::string::npos) {
            lines.push_back(text.substr(start) + "<no line end>");
            break;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 2;
    }
    return lines;
}

// Rows for the echo service: S1, S2 (texts, some quoted), N1 (real), N2
// (integer), B1 (boolean), D1 (datetime).
std::string echoInput(int count) {
    std::string text = "S1,S2,N1,N2,B1,D1\n";
    for (int row = 1; row <= count; ++row) {
        std::string cell = row % 7 == 0 ? "\"text, " + std::to_string(row) + "\"" : "r" + std::to_string(row);
        std::string day = (row % 28 < 9 ? "0" : "") + std::to_string(row % 28 + 1);
        text += cell + ",s" + std::to_string(row % 13) + "," + std::to_string(row) + ".25," + std::to_string(row * 3) +
                "," + std::to_string(row % 2) + ",2024-01-" + day + "T12:00:00\n";
    }
    return text;
}

// The sample's records repeated until there are at least count rows.
std::string repeatedSample(const std::string& sample, int count) {
    std::string text = TempDirectory::read(std::string(ZXRUN_SAMPLES) + "/" + sample);
    std::size_t headerEnd = text.find('\n') + 1;
    std::string header = text.substr(0, headerEnd);
    std::string records = text.substr(headerEnd);
    if (!records.empty() && records.back() != '\n') records += '\n';
    int perCopy = static_cast<int>(std::count(records.begin(), records.end(), '\n'));
    std::string result = header;
    for (int rows = 0; rows < count; rows += perCopy) result += records;
    return result;
}

// "... complete up to input row N, line L of FILE": N and L.
std::optional<std::pair<int, int>> completeUpTo(const std::string& errors) {
    std::smatch found;
    if (!std::regex_search(errors, found, std::regex("complete up to input row (\\d+), line (\\d+) of"))) {
        return std::nullopt;
    }
    return std::make_pair(std::stoi(found[1]), std::stoi(found[2]));
}

class JobsTest : public ::testing::Test {
protected:
    std::vector<std::string> runArguments(const std::string& service, const std::string& input,
                                          const std::string& out, int jobs, std::vector<std::string> extra) const {
        std::vector<std::string> arguments = {"run",    "--service", service, "--input",       input,
                                              "--output", out,       "--jobs", std::to_string(jobs), "--module",
                                              ZXRUN_MODULE};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        return arguments;
    }

    ProcessOutcome run(const std::string& service, const std::string& input, const std::string& out, int jobs,
                       std::vector<std::string> extra = {}) {
        return runProcess(ZXRUN_PROGRAM, runArguments(service, input, out, jobs, std::move(extra)), environment);
    }

    static std::vector<std::string> scriptedFlags(const ScriptedHttpServer& server, int blockSize) {
        return {"--server",     "http://127.0.0.1",        "--port",    std::to_string(server.port()),
                "--block-size", std::to_string(blockSize), "--timeout", "30"};
    }

    TempDirectory files;
    std::string output = files.path("out.csv");
    std::map<std::string, std::string> environment = {{"ZXSRV_COMPRESSION", "never"}};
};

// ---- The same output as one call ------------------------------------------------------------

enum class Server { embedded, zxsrvdHttp, zxsrvdWireline, scriptedTwoRowsPerBlock };

struct SameOutputCase {
    const char* title;
    const char* service;
    std::string input;
    Server server;
    int blockSize;
    std::vector<std::string> extra;
};

class SameOutputTest : public JobsTest {
protected:
    static void SetUpTestSuite() { zxsrvd = new ServerProcess({}); }
    static void TearDownTestSuite() {
        delete zxsrvd;
        zxsrvd = nullptr;
    }
    static ServerProcess* zxsrvd;
};

ServerProcess* SameOutputTest::zxsrvd = nullptr;

// A service that does not answer one row per input row: every block,
// whatever its rows, is answered with the same two rows.
void answerEveryBlockWithTwoRows(ScriptedHttpServer& server, int blocks) {
    for (int block = 1; block <= blocks; ++block) {
        server.answerBlockWith(block, {200, R"({"outputs":["ECHOED"],"rows":[["first"],["second"]]})"});
    }
}

// Chunks are whole blocks of at least a few thousand rows: the inputs of
// 9,000 rows and more make several chunks, the last one short.
TEST_F(SameOutputTest, FourJobsGiveTheOutputOfOneCall) {
    const std::vector<SameOutputCase> cases = {
        {"echo, several chunks, the last one short", "echo", echoInput(10007), Server::embedded, 100, {}},
        {"echo over HTTP to zxsrvd", "echo", echoInput(9001), Server::zxsrvdHttp, 250, {}},
        {"echo over wireline to zxsrvd", "echo", echoInput(9001), Server::zxsrvdWireline, 100, {}},
        {"names standardized", "name_standardize", repeatedSample("people.csv", 9000), Server::embedded, 64, {}},
        {"amounts scored with a macro", "amount_score", repeatedSample("amounts.csv", 9000), Server::embedded, 100,
         {"--macros", "'LIMIT'='5000'"}},
        {"written dates read", "date_parse", repeatedSample("amounts.csv", 9000), Server::embedded, 100, {}},
        {"two rows answered per block", scriptedService, textRows(9100), Server::scriptedTwoRowsPerBlock, 100, {}},
        {"a single row", "echo", echoInput(1), Server::embedded, 100, {}},
        {"a header alone", "echo", echoInput(0), Server::embedded, 100, {}},
    };
    for (const SameOutputCase& test : cases) {
        SCOPED_TRACE(test.title);
        std::string input = files.write("in.csv", test.input);
        std::map<int, std::string> outputs;
        for (int jobs : {1, 4}) {
            std::optional<ScriptedHttpServer> scripted;
            std::vector<std::string> flags = {"--block-size", std::to_string(test.blockSize), "--connections", "2"};
            switch (test.server) {
                case Server::embedded:
                    break;
                case Server::zxsrvdHttp:
                    flags.insert(flags.end(), {"--server", "127.0.0.1", "--port", std::to_string(zxsrvd->httpPort())});
                    break;
                case Server::zxsrvdWireline:
                    flags.insert(flags.end(), {"--server", "127.0.0.1", "--port",
                                               std::to_string(zxsrvd->wirelinePort()), "--option",
                                               "ZXOPTIONS=(zxsrvprotocol=wireline)"});
                    break;
                case Server::scriptedTwoRowsPerBlock:
                    scripted.emplace(scriptedService);
                    answerEveryBlockWithTwoRows(*scripted, 200);
                    flags = scriptedFlags(*scripted, test.blockSize);
                    break;
            }
            flags.insert(flags.end(), test.extra.begin(), test.extra.end());
            std::string out = files.path("out-" + std::to_string(jobs) + ".csv");
            ProcessOutcome outcome = run(test.service, input, out, jobs, flags);
            ASSERT_EQ(outcome.status, 0) << "--jobs " << jobs << ": " << outcome.errors;
            outputs[jobs] = TempDirectory::read(out);
            ASSERT_FALSE(outputs[jobs].empty()) << "--jobs " << jobs << ": the output has no header";
        }
        EXPECT_EQ(outputs[4], outputs[1]);
    }
}

// A small input is shared out over more calls than the jobs only when zxrun
// chose the jobs: --jobs is taken as given. Every call asks once for the
// version and once for the description, so the scripted server's requests
// beside the blocks count the calls. Without --jobs the calls depend on the
// machine's cores; the output is still the output of one call.
TEST_F(JobsTest, GivenJobsAreTheCallsForASmallInput) {
    std::string input = files.write("in.csv", textRows(2000));  // 20 blocks of 100 rows
    std::map<std::string, std::string> outputs;
    struct Case {
        const char* title;
        std::vector<std::string> jobs;
        std::optional<int> calls;
    };
    const std::vector<Case> cases = {
        {"one call", {"--jobs", "1"}, 1},
        {"four jobs: four calls of 5 blocks", {"--jobs", "4", "--connections", "1"}, 4},
        {"the jobs zxrun chooses", {}, std::nullopt},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.title);
        ScriptedHttpServer server(scriptedService);
        std::vector<std::string> arguments = {"run",    "--service", scriptedService, "--input", input,
                                              "--output", output,    "--module",      ZXRUN_MODULE};
        std::vector<std::string> flags = scriptedFlags(server, 100);
        arguments.insert(arguments.end(), flags.begin(), flags.end());
        arguments.insert(arguments.end(), test.jobs.begin(), test.jobs.end());
        ProcessOutcome outcome = runProcess(ZXRUN_PROGRAM, arguments, environment);
        ASSERT_EQ(outcome.status, 0) << outcome.errors;
        EXPECT_EQ(server.runRequests(), 20);
        if (test.calls) {
            EXPECT_EQ(server.requests() - server.runRequests(), 2 * *test.calls);
        }
        outputs[test.title] = TempDirectory::read(output);
    }
    EXPECT_EQ(outputs["four jobs: four calls of 5 blocks"], outputs["one call"]);
    EXPECT_EQ(outputs["the jobs zxrun chooses"], outputs["one call"]);
}

// Writes text into the FIFO once the child has opened it for reading; false
// when the child ends first (or the hang guard passes), so that the test
// never waits for a reader that will not come.
bool writeOnceOpened(const std::string& fifo, const std::string& text, ChildProcess& child) {
    int descriptor = -1;
    auto giveUp = std::chrono::steady_clock::now() + 60s;
    while ((descriptor = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) < 0) {
        if (errno != ENXIO || std::chrono::steady_clock::now() > giveUp) return false;
        if (child.exitStatus(10ms)) return false;  // ended without opening it
    }
    ::fcntl(descriptor, F_SETFL, ::fcntl(descriptor, F_GETFL) & ~O_NONBLOCK);
    std::signal(SIGPIPE, SIG_IGN);  // a reader that ends early makes the write fail, not the test
    bool whole = true;
    for (std::size_t at = 0; at < text.size() && whole;) {
        ssize_t count = ::write(descriptor, text.data() + at, text.size() - at);
        whole = count > 0;
        if (whole) at += static_cast<std::size_t>(count);
    }
    ::close(descriptor);
    return whole;
}

// The input is read once: a FIFO serves a run with jobs as the file does.
TEST_F(JobsTest, AFifoInputGivesTheOutputOfTheFile) {
    std::string text = echoInput(12000);
    std::string file = files.write("in.csv", text);
    std::string fifo = files.path("in.fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    ChildSetup setup;
    setup.arguments =
        runArguments("echo", fifo, files.path("piped.csv"), 4, {"--block-size", "100", "--connections", "1"});
    setup.environment = environment;
    ChildProcess piped(ZXRUN_PROGRAM, setup);
    ASSERT_TRUE(piped.started());
    EXPECT_TRUE(writeOnceOpened(fifo, text, piped)) << piped.errors();
    std::optional<int> status = piped.exitStatus(60s);  // a hang guard only
    ASSERT_EQ(status, 0) << piped.errors();
    ProcessOutcome whole = run("echo", file, files.path("whole.csv"), 1, {"--block-size", "100"});
    ASSERT_EQ(whole.status, 0) << whole.errors;
    EXPECT_EQ(TempDirectory::read(files.path("piped.csv")), TempDirectory::read(files.path("whole.csv")));
    EXPECT_TRUE(contains(piped.errors(), "12000 rows in, 12000 rows out")) << piped.errors();
}

// ---- Failures: a prefix of the results, in order --------------------------------------------

// The partial file holds the header and then the first rows of what a
// whole run gives, in order, each whole and once, as many as the summary's
// "complete up to" says (the echoing service answers one row per row, the
// input one line per row after its header).
void expectPrefixOfTheResults(const std::string& partialPath, const std::string& errors, int inputRows) {
    std::optional<std::pair<int, int>> upTo = completeUpTo(errors);
    ASSERT_TRUE(upTo) << errors;
    auto [rows, line] = *upTo;
    EXPECT_LT(rows, inputRows) << errors;
    if (rows == 0) {
        EXPECT_FALSE(std::filesystem::exists(partialPath)) << errors;
        return;
    }
    EXPECT_EQ(line, rows + 1) << "the line of the last complete row: " << errors;
    std::vector<std::string> lines = linesOf(TempDirectory::read(partialPath));
    ASSERT_FALSE(lines.empty()) << errors;
    EXPECT_EQ(lines[0], "ECHOED");
    std::vector<std::string> expected = {"ECHOED"};
    for (int row = 1; row <= rows; ++row) expected.push_back("row " + std::to_string(row));
    EXPECT_EQ(lines, expected) << errors;
    EXPECT_TRUE(contains(errors, "the " + std::to_string(rows) + " whole rows written before the failure are in " +
                                     partialPath))
        << errors;
}

class FailingJobsTest : public JobsTest {
protected:
    static constexpr int inputRows = 30000;
    static constexpr int blockSize = 100;

    // zxrun with four jobs against the scripted server, which holds the reply
    // to block heldBlock; true once zxrun waits for it.
    bool startWaitingAt(int heldBlock) {
        input = files.write("in.csv", textRows(inputRows));
        server.emplace(scriptedService);
        server->holdBlock(heldBlock);
        ChildSetup setup;
        std::vector<std::string> flags = scriptedFlags(*server, blockSize);
        flags.insert(flags.end(), {"--connections", "1"});
        setup.arguments = runArguments(scriptedService, input, output, 4, flags);
        setup.environment = environment;
        child.emplace(ZXRUN_PROGRAM, setup);
        return child->started() && server->waitForBlock(heldBlock, 60s);
    }

    std::optional<ScriptedHttpServer> server;
    std::string input;
    std::optional<ChildProcess> child;
};

// A block refused in the middle fails its call; the calls at once with it
// are stopped, and the file keeps the chunks before the first that did not
// complete.
TEST_F(FailingJobsTest, ABlockRefusedInTheMiddleLeavesAPrefix) {
    std::string in = files.write("in.csv", textRows(inputRows));
    for (int failing : {1, 60, 150}) {
        SCOPED_TRACE("block " + std::to_string(failing) + " refused");
        std::filesystem::remove(output + ".partial");
        ScriptedHttpServer refusing(scriptedService);
        refusing.answerBlockWith(failing, {400, R"({"error":{"message":"Bad request","detail":"a block refused"}})"});
        std::vector<std::string> flags = scriptedFlags(refusing, blockSize);
        flags.insert(flags.end(), {"--connections", "1"});
        ProcessOutcome outcome = run(scriptedService, in, output, 4, flags);
        EXPECT_EQ(outcome.status, 12) << outcome.errors;
        EXPECT_TRUE(contains(outcome.errors, "return code 1012")) << outcome.errors;
        EXPECT_FALSE(std::filesystem::exists(output)) << outcome.errors;
        expectPrefixOfTheResults(output + ".partial", outcome.errors, inputRows);
    }
}

// The server goes away while the calls wait for their blocks: every call
// fails, the run ends with 12 within the hang guard, and what completed
// before is a prefix.
TEST_F(FailingJobsTest, AServerGoneMidRunEndsWith12AndAPrefix) {
    ASSERT_TRUE(startWaitingAt(90));
    server.reset();  // every connection cut, nothing listening any more
    std::optional<int> status = child->exitStatus(60s);
    std::string errors = child->errors();
    ASSERT_EQ(status, 12) << errors;
    EXPECT_TRUE(contains(errors, "return code 1012")) << errors;
    expectPrefixOfTheResults(output + ".partial", errors, inputRows);
}

struct SignalCase {
    const char* name;
    int signal;
    int status;
};

TEST_F(FailingJobsTest, AStopSignalStopsEveryJob) {
    for (const SignalCase& test : {SignalCase{"SIGINT", SIGINT, 130}, SignalCase{"SIGTERM", SIGTERM, 143}}) {
        SCOPED_TRACE(test.name);
        std::filesystem::remove(output + ".partial");
        child.reset();
        server.reset();
        ASSERT_TRUE(startWaitingAt(70));
        child->signal(test.signal);
        std::string told = std::string("zxrun: ") + test.name + ": stopping after the block under way";
        EXPECT_TRUE(waitUntil([&] { return contains(child->errors(), told); }, 60s)) << child->errors();
        server->release();
        std::optional<int> status = child->exitStatus(60s);
        std::string errors = child->errors();
        EXPECT_EQ(status, test.status) << errors;
        EXPECT_TRUE(contains(errors, std::string("zxrun: stopped by ") + test.name + "\n")) << errors;
        EXPECT_FALSE(std::filesystem::exists(output)) << errors;
        expectPrefixOfTheResults(output + ".partial", errors, inputRows);
    }
}

}  // namespace
}  // namespace zxtest
