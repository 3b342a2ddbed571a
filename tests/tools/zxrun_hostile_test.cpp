// zxrun as a child process under hostile conditions: runs that fail (no
// server, an unknown service, a block refused mid-run, an input changed
// under it, SIGINT and SIGTERM) never leave the user's output worse and
// keep the whole rows written as OUT.partial; planted symbolic links are not
// followed; texts from outside are shown escaped; a NUL byte in a cell is
// refused before anything is sent. The servers that misbehave are the
// test's own (tests/tools/scripted_http_server.h), on loopback.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/deadline.h"
#include "tests/support/unused_port.h"
#include "tests/tools/scripted_http_server.h"
#include "tests/tools/csv_tables.h"
#include "tests/tools/temp_directory.h"
#include "tools/csv_parser.h"

namespace zxtest {
namespace {

using namespace std::chrono_literals;
using Table = std::vector<std::vector<std::string>>;

// Given both to ScriptedHttpServer's constructor and to zxrun as --service, so the name served and
// the name asked for stay the same.
constexpr const char* scriptedService = "scripted";
// Put at out.csv before a run that has to fail and compared as a whole afterwards, so a
// truncation, an append or a replacement all show.
constexpr const char* oldOutput = "NAME\r\nthe rows of an earlier run\r\n";

bool contains(const std::string& text, const std::string& fragment) { return text.find(fragment) != std::string::npos; }

// Trailing newlines are cut first, so "a\nb\n\n" becomes "a\nb" and gives "b". The searches may
// find nothing: npos + 1 wraps to 0, so text without a newline comes back whole, and empty text or
// text of newlines only gives an empty string.
std::string lastLine(const std::string& text) {
    std::string trimmed = text.substr(0, text.find_last_not_of('\n') + 1);
    return trimmed.substr(trimmed.find_last_of('\n') + 1);
}

// The files of the directory besides the ones named: a temporary output left behind shows here.
std::vector<std::string> otherFiles(const TempDirectory& files, const std::vector<std::string>& known) {
    std::vector<std::string> others;
    // Subdirectories are listed but not entered. The order of entries is unspecified, which does
    // no harm while the caller compares the result with an empty list.
    for (const auto& entry : std::filesystem::directory_iterator(files.path(""))) {
        std::string name = entry.path().filename().string();
        if (std::find(known.begin(), known.end(), name) == known.end()) others.push_back(name);
    }
    return others;
}

// GoogleTest builds a new fixture for each test, so tests do not see each other's files. Cases
// looped over inside one test do share the directory, and have to reset out.csv and
// out.csv.partial themselves where they check them.
class HostileRunTest : public ::testing::Test {
protected:
    std::vector<std::string> runArguments(const std::string& service, const std::string& input,
                                          std::vector<std::string> extra) const {
        // The row counts expected of failed runs rest on the blocks being taken in order: with
        // block 3 refused, exactly the rows of blocks 1 and 2 may be in the partial file.
        std::vector<std::string> arguments = {"run", "--service", service, "--input", input, "--output", output,
                                              "--module", ZXRUN_MODULE, "--jobs", "1"};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        return arguments;
    }

    // The port is read from a running server, so the server has to exist before the flags are
    // built. With blockSize 10, the rows ahead of block n number (n - 1) * 10, which is where the
    // expected partial counts come from.
    std::vector<std::string> scriptedFlags(const ScriptedHttpServer& server, int blockSize) const {
        return {"--server", "http://127.0.0.1", "--port", std::to_string(server.port()), "--block-size",
                std::to_string(blockSize), "--timeout", "30"};
    }

    // Returns only with the outcome of a finished child, so a test that has to act in the middle
    // of a run uses WaitingRunTest::startWaitingAt instead.
    ProcessOutcome run(const std::string& service, const std::string& input, std::vector<std::string> extra = {}) {
        return runProcess(ZXRUN_PROGRAM, runArguments(service, input, std::move(extra)), environment);
    }

    TempDirectory files;
    // Initialised from files, which must stay declared above it: members are initialised in the
    // order of declaration.
    std::string output = files.path("out.csv");
    // Reaches the child by both ways of starting it, run and startWaitingAt.
    std::map<std::string, std::string> environment = {{"ZXSRV_COMPRESSION", "never"}};
};

// ---- A failed run leaves the output as it was --------------------------------------------------

struct FailedRunCase {
    const char* title;
    int failingBlock;  // the scripted server refuses this block (0: the run does not use it)
    std::vector<std::string> flags;  // for a run without the scripted server
    const char* service;
    int status;
    int partialRows;  // whole rows expected in out.csv.partial (0: no partial file)
};

TEST_F(HostileRunTest, AFailedRunLeavesTheOutputAsItWasAndKeepsTheWholeRowsAsPartial) {
    // Fifty rows make five blocks of 10, so refusing block 3 leaves 20 rows done and shows that
    // the run does not go on to the later blocks.
    std::string input = files.write("in.csv", textRows(50));
    const std::vector<FailedRunCase> cases = {
        {"no server listening", 0, {"--server", "127.0.0.1", "--port", std::to_string(unusedPort())}, "echo", 12, 0},
        {"an unknown service", 0, {}, "nosuch", 12, 0},
        {"the first block refused", 1, {}, scriptedService, 12, 0},
        {"the third block refused", 3, {}, scriptedService, 12, 20},
    };
    for (const FailedRunCase& test : cases) {
        files.write("out.csv", oldOutput);
        // A partial file from an earlier case would upset the check that none exists. Removing a
        // name that is not there is no error, so the first pass is fine too.
        std::filesystem::remove(output + ".partial");
        // Scoped to one pass of the loop: each scripted case gets a fresh server with its own
        // block count, and the other cases start none.
        std::optional<ScriptedHttpServer> server;
        std::vector<std::string> flags = test.flags;
        if (test.failingBlock > 0) {
            server.emplace(scriptedService);
            server->answerBlockWith(test.failingBlock,
                                    {500, R"({"error":{"message":"Service failed","detail":"a block refused"}})"});
            flags = scriptedFlags(*server, 10);
        }
        ProcessOutcome outcome = run(test.service, input, flags);

        EXPECT_EQ(outcome.status, test.status) << test.title << ": " << outcome.errors;
        EXPECT_EQ(TempDirectory::read(output), oldOutput) << test.title;
        EXPECT_TRUE(contains(outcome.errors, "; " + output + " is left as it was")) << test.title << outcome.errors;
        // "output in" belongs to the closing summary of a run that delivered its output; a failed
        // run must not print it.
        EXPECT_FALSE(contains(outcome.errors, "output in")) << test.title << ": " << outcome.errors;
        if (test.partialRows > 0) {
            EXPECT_EQ(readCsv(output + ".partial"), echoedRows(test.partialRows)) << test.title;
            // Compared with the last line as a whole, not searched for, so the place of the kept
            // rows has to be the final thing the user reads.
            EXPECT_EQ(lastLine(outcome.errors), "zxrun: the " + std::to_string(test.partialRows) +
                                                    " whole rows written before the failure are in " + output +
                                                    ".partial")
                << test.title;
        } else {
            EXPECT_FALSE(std::filesystem::exists(output + ".partial")) << test.title;
        }
        // The partial and resume files are allowed here, not required; any other name, such as a
        // temporary file, fails the check.
        std::vector<std::string> known = {"in.csv", "out.csv", "out.csv.partial", "out.csv.zxrun-resume"};
        EXPECT_EQ(otherFiles(files, known), std::vector<std::string>{}) << test.title;
    }
}

TEST_F(HostileRunTest, APlantedLinkAtThePartialNameIsReplacedNotFollowed) {
    std::string input = files.write("in.csv", textRows(30));
    std::string victim = files.write("victim.txt", "not to be written\n");
    // out.csv itself is not created in this test, which is why the message expected below is "was
    // not written" and not "is left as it was".
    std::filesystem::create_symlink(victim, output + ".partial");
    ScriptedHttpServer server(scriptedService);
    server.answerBlockWith(2, {500, R"({"error":{"message":"Service failed","detail":"refused"}})"});
    ProcessOutcome outcome = run(scriptedService, input, scriptedFlags(server, 10));

    EXPECT_EQ(outcome.status, 12) << outcome.errors;
    EXPECT_EQ(TempDirectory::read(victim), "not to be written\n");
    // is_symlink looks at the name itself, where exists and the reading of the file would follow a
    // link. Together with the unchanged victim it shows that the link was replaced by a file of
    // its own.
    EXPECT_FALSE(std::filesystem::is_symlink(output + ".partial"));
    EXPECT_EQ(readCsv(output + ".partial"), echoedRows(10));
    EXPECT_FALSE(std::filesystem::exists(output));
    EXPECT_TRUE(contains(outcome.errors, output + " was not written")) << outcome.errors;
}

// ---- Changes and signals while zxrun waits for a block ---------------------------------------

class WaitingRunTest : public HostileRunTest {
protected:
    // zxrun started against the scripted server, which holds the reply to
    // block heldBlock; true once zxrun waits for it.
    bool startWaitingAt(int heldBlock, int rows, int blockSize, std::vector<std::string> extra = {}) {
        input = files.write("in.csv", textRows(rows));
        // The child goes before the server it talks to. The declaration order of the members gives
        // the same order when the fixture is destroyed, since child comes last.
        child.reset();
        server.reset();
        server.emplace(scriptedService);
        // Set before the child starts; otherwise the block could be answered before the hold is in
        // place.
        server->holdBlock(heldBlock);
        ChildSetup setup;
        std::vector<std::string> flags = scriptedFlags(*server, blockSize);
        flags.insert(flags.end(), extra.begin(), extra.end());
        setup.arguments = runArguments(scriptedService, input, std::move(flags));
        setup.environment = environment;
        child.emplace(ZXRUN_PROGRAM, setup);
        // A child that did not start ends the check at once instead of waiting out the 60 seconds.
        return child->started() && server->waitForBlock(heldBlock, 60s);
    }

    std::optional<ScriptedHttpServer> server;
    std::string input;
    std::optional<ChildProcess> child;
};

// Read once past its sample, or read whole first (--sample-rows 0), the
// file is found changed at its end: its size is not the one it had.
struct TruncationCase {
    const char* title;
    std::vector<std::string> flags;
    std::string message;
};

TEST_F(WaitingRunTest, AnInputTruncatedDuringTheRunFails) {
    const std::vector<TruncationCase> cases = {
        {"read once", {}, "its size went from"},
        {"read whole first", {"--sample-rows", "0"}, "its size went from"},
    };
    for (const TruncationCase& test : cases) {
        ASSERT_TRUE(startWaitingAt(1, 20000, 100, test.flags)) << test.title;
        // Done while the reply to block 1 is held, so the file shrinks in the middle of the run.
        // The 20000 rows take well over 4000 bytes, so this cuts the file and never extends it.
        ASSERT_EQ(::truncate(input.c_str(), 4000), 0);
        server->release();
        // Empty if the child has not ended in time; an empty optional is not equal to 2, so a hang
        // fails the comparison below.
        std::optional<int> status = child->exitStatus(60s);
        std::string errors = child->errors();
        EXPECT_EQ(status, 2) << test.title << ": " << errors;
        EXPECT_TRUE(contains(errors, "in.csv: the input changed during the run")) << test.title << ": " << errors;
        EXPECT_TRUE(contains(errors, test.message)) << test.title << ": " << errors;
        EXPECT_FALSE(std::filesystem::exists(output)) << test.title << ": " << errors;
        EXPECT_FALSE(contains(errors, "output in")) << test.title << ": " << errors;
    }
}

struct SignalCase {
    const char* name;
    int signal;
    // The shell's convention of 128 plus the signal number: SIGINT is 2 and gives 130, SIGTERM is
    // 15 and gives 143.
    int status;
};

TEST_F(WaitingRunTest, ASignalStopsTheRunAtARowBoundaryWithAMessage) {
    for (const SignalCase& test : {SignalCase{"SIGINT", SIGINT, 130}, SignalCase{"SIGTERM", SIGTERM, 143}}) {
        files.write("out.csv", oldOutput);
        std::filesystem::remove(output + ".partial");
        ASSERT_TRUE(startWaitingAt(2, 200, 10)) << test.name;
        child->signal(test.signal);
        // The signal is taken while block 2 waits, and told; the reply then lets the run end.
        std::string told = std::string("zxrun: ") + test.name + ": stopping after the block under way";
        // The reply is released only after this message: released earlier, the run could move on
        // before the signal was taken.
        EXPECT_TRUE(waitUntil([&] { return contains(child->errors(), told); }, 60s)) << child->errors();
        server->release();
        std::optional<int> status = child->exitStatus(60s);
        std::string errors = child->errors();
        EXPECT_EQ(status, test.status) << test.name << ": " << errors;
        EXPECT_TRUE(contains(errors, std::string("zxrun: stopped by ") + test.name + "\n")) << errors;
        EXPECT_EQ(TempDirectory::read(output), oldOutput) << test.name;
        std::smatch sent;
        // An assertion, since the conversion below needs the captured digits. The match refers
        // into errors, which therefore has to outlive it.
        ASSERT_TRUE(std::regex_search(errors, sent, std::regex("zxrun: (\\d+) rows in"))) << errors;
        int rows = std::stoi(sent[1]);
        // Block 1 was answered and block 2 is finished after the signal, so at least 20 rows went
        // in; fewer than 200 shows that the run stopped early. The exact count is left open, and
        // the partial file has to agree with the one reported.
        EXPECT_GE(rows, 20) << errors;
        EXPECT_LT(rows, 200) << errors;
        EXPECT_EQ(readCsv(output + ".partial"), echoedRows(rows)) << test.name;
        EXPECT_TRUE(contains(lastLine(errors), "written before the failure are in " + output + ".partial")) << errors;
    }
}

// ---- What zxrun shows --------------------------------------------------------------------------

TEST_F(HostileRunTest, TextsFromOutsideAreShownWithTheirControlCharactersEscaped) {
    ScriptedHttpServer server(scriptedService);
    server.answerDescribeWith(
        {404, R"({"error":{"message":"Unknown \u001b[2J\u001b[H service",)"
              R"("detail":"gone\nzxrun: 999 rows in, 999 rows out, 1 block, 0.01 s; output in forged.csv"}})"});
    std::string input = files.write("in.csv", textRows(3));
    ProcessOutcome fromServer = run(scriptedService, input, scriptedFlags(server, 10));
    EXPECT_EQ(fromServer.status, 12) << fromServer.errors;
    EXPECT_TRUE(contains(fromServer.errors, "Unknown \\x1b[2J\\x1b[H service")) << fromServer.errors;
    EXPECT_TRUE(contains(fromServer.errors, "gone\\nzxrun: 999 rows in")) << fromServer.errors;

    // A cell of the input quoted in an error message.
    std::string schema = files.write("schema.txt", "TEXT numeric\n");
    // The cell is quoted, so its CR and LF are part of the text and do not end the record. It is
    // not numeric as the schema demands, which makes the error message quote it.
    std::string badCell = files.write("bad.csv", "TEXT\n1\n\"\x1b]0;owned\x07\r\nzxrun: 5 rows in\"\n");
    ProcessOutcome fromInput = run("echo", badCell, {"--schema", schema});
    EXPECT_EQ(fromInput.status, 2) << fromInput.errors;
    EXPECT_TRUE(contains(fromInput.errors, "\\x1b]0;owned\\x07\\r\\nzxrun: 5 rows in")) << fromInput.errors;

    for (const ProcessOutcome* outcome : {&fromServer, &fromInput}) {
        EXPECT_FALSE(contains(outcome->errors, "\x1b")) << outcome->errors;
        EXPECT_FALSE(contains(outcome->errors, "\r")) << outcome->errors;
        // The imitated text may appear inside a message, as checked above, but must not begin a
        // line, where it would read as zxrun's own report.
        EXPECT_FALSE(std::regex_search(outcome->errors, std::regex("(^|\n)zxrun: (999|5) rows in"))) << outcome->errors;
    }
}

TEST_F(HostileRunTest, ANulByteInACellIsRefusedBeforeAnythingIsSent) {
    ScriptedHttpServer server(scriptedService);
    // The length is given because a plain literal would end at the NUL: 5 bytes for the header, 5
    // for "fine" and 6 for the last line make 16.
    std::string input = files.write("in.csv", std::string("TEXT\nfine\nab\0cd\n", 16));
    ProcessOutcome outcome = run(scriptedService, input, scriptedFlags(server, 10));
    EXPECT_EQ(outcome.status, 2) << outcome.errors;
    EXPECT_TRUE(contains(outcome.errors, "in.csv: line 3, column 1 (TEXT): the text holds a NUL byte (at byte 3)"))
        << outcome.errors;
    // The server is up and reachable, so a count of zero means that zxrun refused the input before
    // its first request.
    EXPECT_EQ(server.requests(), 0);
    EXPECT_FALSE(std::filesystem::exists(output));
}

}  // namespace
}  // namespace zxtest
