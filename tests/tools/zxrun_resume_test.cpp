// zxrun run --resume as a user runs it: a run against the scripted server
// fails midway (a block refused), and the run with --resume goes on from
// its kept rows; the output must be byte for byte the output of one run that
// succeeded, and a resume whose record, input, settings or kept rows do not
// match must be refused before anything is sent.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/tools/gunzip.h"
#include "tests/tools/scripted_http_server.h"
#include "tests/tools/temp_directory.h"

namespace zxtest {
namespace {

constexpr const char* scriptedService = "scripted";
constexpr int blockSize = 100;

bool contains(const std::string& text, const std::string& piece) { return text.find(piece) != std::string::npos; }

// The data of a gzip file of one member or more, one after another; nothing
// when any member is not whole.
std::optional<std::string> gunzipMembers(const std::string& bytes) {
    std::string data;
    z_stream stream{};
    if (inflateInit2(&stream, 15 + 16) != Z_OK) return std::nullopt;
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    stream.avail_in = static_cast<uInt>(bytes.size());
    int status = Z_OK;
    while (stream.avail_in > 0) {
        char piece[16384];
        stream.next_out = reinterpret_cast<Bytef*>(piece);
        stream.avail_out = sizeof piece;
        status = inflate(&stream, Z_NO_FLUSH);
        data.append(piece, sizeof piece - stream.avail_out);
        if (status == Z_STREAM_END) {
            if (stream.avail_in > 0) inflateReset(&stream);
        } else if (status != Z_OK) {
            break;
        }
    }
    inflateEnd(&stream);
    if (status != Z_STREAM_END) return std::nullopt;
    return data;
}

class ResumeTest : public ::testing::Test {
protected:
    ProcessOutcome run(const ScriptedHttpServer& server, const std::string& input, const std::string& out, int jobs,
                       std::vector<std::string> extra = {}, const std::string& standardInput = {}) {
        std::vector<std::string> arguments = {"run",      "--service", scriptedService, "--input",
                                              input,      "--output",  out,             "--jobs",
                                              std::to_string(jobs),    "--module",      ZXRUN_MODULE,
                                              "--server", "http://127.0.0.1",           "--port",
                                              std::to_string(server.port()),            "--timeout",
                                              "30",       "--connections",              "1"};
        if (std::find(extra.begin(), extra.end(), "--block-size") == extra.end()) {
            arguments.insert(arguments.end(), {"--block-size", std::to_string(blockSize)});
        }
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        return runProcess(ZXRUN_PROGRAM, arguments, environment, standardInput);
    }

    // What one run that succeeds writes, against a server of its own.
    std::string cleanOutput(const std::string& input, const std::string& name, int echoes,
                            std::vector<std::string> extra = {}) {
        ScriptedHttpServer server(scriptedService);
        server.echoEachRow(echoes);
        std::string out = files.path("clean-" + name);
        ProcessOutcome outcome = run(server, input, out, 1, std::move(extra));
        EXPECT_EQ(outcome.status, 0) << outcome.errors;
        return TempDirectory::read(out);
    }

    TempDirectory files;
    std::map<std::string, std::string> environment = {{"ZXSRV_COMPRESSION", "never"}};
};

// ---- A failed run, resumed ---------------------------------------------------------------------

struct ResumedCase {
    const char* title;
    const char* output;        // the name of the output file
    int rows;                  // input rows
    int jobs;
    int echoes;                // output rows per input row
    // The input rows whose blocks are refused, once each. With four jobs,
    // a chunk (41 blocks here) is read only once the chunk six before it is
    // written, so a block refused in the seventh chunk or later leaves at
    // least the first chunk kept.
    std::vector<int> refused;
};

// Each run but the last fails at a refused block; every --resume goes on
// from where the one before stopped, sending only the blocks not covered.
TEST_F(ResumeTest, AResumedRunWritesWhatOneRunThatSucceedsWrites) {
    const std::vector<ResumedCase> cases = {
        {"CSV, one call", "out.csv", 2000, 1, 1, {701}},
        {"CSV, one call, longer than the sample the columns settle from", "out.csv", 12000, 1, 1, {10950}},
        {"CSV, four jobs", "out.csv", 40000, 4, 1, {30050}},
        {"JSON Lines, one call", "out.jsonl", 2000, 1, 1, {450}},
        {"JSON Lines, four jobs", "out.jsonl", 40000, 4, 1, {28800}},
        {"gzip CSV, one call", "out.csv.gz", 2000, 1, 1, {1001}},
        {"gzip JSON Lines, four jobs", "out.jsonl.gz", 40000, 4, 1, {39999}},
        {"three rows per input row, one call", "out.csv", 2000, 1, 3, {555}},
        {"three rows per input row, four jobs", "out.csv.gz", 40000, 4, 3, {31000}},
        {"failing twice, one call", "out.csv", 2000, 1, 1, {301, 1250}},
        {"failing twice, four jobs", "out.jsonl", 40000, 4, 1, {29000, 39000}},
    };
    for (const ResumedCase& test : cases) {
        SCOPED_TRACE(test.title);
        TempDirectory directory;
        std::string input = directory.write("in.csv", textRows(test.rows));
        std::string out = directory.path(test.output);
        ScriptedHttpServer server(scriptedService);
        server.echoEachRow(test.echoes);
        for (int row : test.refused) server.refuseOnceTheBlockHolding("row " + std::to_string(row));

        std::vector<std::string> resume;
        int runs = 0;
        ProcessOutcome outcome;
        do {
            outcome = run(server, input, out, test.jobs, resume);
            ++runs;
            if (outcome.status == 0) break;
            ASSERT_EQ(outcome.status, 12) << outcome.errors;
            ASSERT_TRUE(std::filesystem::exists(out + ".zxrun-resume")) << outcome.errors;
            EXPECT_TRUE(contains(outcome.errors, "run the same command with --resume")) << outcome.errors;
            resume = {"--resume"};
        } while (runs <= static_cast<int>(test.refused.size()));
        ASSERT_EQ(outcome.status, 0) << outcome.errors;
        EXPECT_EQ(runs, static_cast<int>(test.refused.size()) + 1);

        // Only the blocks not covered were sent again: fewer than two whole runs' worth.
        int wholeRun = test.rows / blockSize;
        int sent = server.runRequests() - static_cast<int>(test.refused.size());
        EXPECT_LT(sent, 2 * wholeRun);
        EXPECT_GE(sent, wholeRun);

        std::string bytes = TempDirectory::read(out);
        std::string clean = cleanOutput(input, test.output, test.echoes);
        if (std::string(test.output).ends_with(".gz")) {
            std::optional<std::string> data = gunzipMembers(bytes);
            ASSERT_TRUE(data.has_value()) << "not whole gzip";
            EXPECT_EQ(*data, gunzipMembers(clean).value_or("clean run not gzip"));
        } else {
            EXPECT_EQ(bytes, clean);
        }
        EXPECT_FALSE(std::filesystem::exists(out + ".zxrun-resume"));
        EXPECT_FALSE(std::filesystem::exists(out + ".partial"));
    }
}

// Rows that reach the kept file after the boundary its record names (here
// added by hand) are dropped: the resumed output holds each row once.
TEST_F(ResumeTest, RowsKeptAfterTheRecordedBoundaryAreDropped) {
    for (const char* name : {"out.csv", "out.jsonl"}) {
        SCOPED_TRACE(name);
        std::string input = files.write("in.csv", textRows(1000));
        std::string out = files.path(name);
        ScriptedHttpServer server(scriptedService);
        server.refuseOnceTheBlockHolding("row 301");
        ASSERT_EQ(run(server, input, out, 1).status, 12);
        std::ofstream(out + ".partial", std::ios::app | std::ios::binary) << "row 301\r\n";
        ProcessOutcome outcome = run(server, input, out, 1, {"--resume"});
        ASSERT_EQ(outcome.status, 0) << outcome.errors;
        EXPECT_EQ(TempDirectory::read(out), cleanOutput(input, name, 1));
    }
}

// The input is read again on resume, so it may come on standard input: its
// covered rows are checked as they are read over.
TEST_F(ResumeTest, AResumeMayReadTheInputFromStandardInput) {
    std::string input = files.write("in.csv", textRows(1500));
    std::string out = files.path("out.csv");
    ScriptedHttpServer server(scriptedService);
    server.refuseOnceTheBlockHolding("row 555");
    ASSERT_EQ(run(server, input, out, 1).status, 12);
    ProcessOutcome outcome = run(server, "-", out, 1, {"--resume"}, input);
    ASSERT_EQ(outcome.status, 0) << outcome.errors;
    EXPECT_EQ(TempDirectory::read(out), cleanOutput(input, "out.csv", 1));
}

// ---- What is refused ---------------------------------------------------------------------------

struct RefusedCase {
    const char* title;
    // Changes what the failed run left (files: its directory, paths in it); may
    // set the flags and the standard input of the resume.
    std::function<void(const std::string& in, const std::string& out, std::vector<std::string>& flags,
                       std::string& standardInput)>
        change;
    std::string said;
    bool firstRunOnStandardInput = false;
};

void flipByte(const std::string& path, std::size_t at) {
    std::string bytes = TempDirectory::read(path);
    bytes[at] = static_cast<char>(bytes[at] ^ 1);
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

void cutTo(const std::string& path, std::size_t size) { std::filesystem::resize_file(path, size); }

TEST_F(ResumeTest, AResumeThatDoesNotMatchIsRefusedBeforeAnythingIsSent) {
    using Flags = std::vector<std::string>;
    const std::vector<RefusedCase> cases = {
        {"the record missing",
         [](const std::string&, const std::string& out, Flags&, std::string&) {
             std::filesystem::remove(out + ".zxrun-resume");
         },
         "is missing: there is no failed run to go on from"},
        {"the record unreadable",
         [](const std::string&, const std::string& out, Flags&, std::string&) {
             std::ofstream(out + ".zxrun-resume", std::ios::trunc) << "{\"zxrun-resume\":1,";
         },
         "is not a resume record: it is not JSON"},
        {"the run succeeded since",
         [&](const std::string& in, const std::string& out, Flags&, std::string&) {
             ScriptedHttpServer server(scriptedService);
             ASSERT_EQ(run(server, in, out, 1).status, 0);
         },
         "is missing: there is no failed run to go on from"},
        {"a covered input row changed",
         [](const std::string& in, const std::string&, Flags&, std::string&) {
             std::string text = TempDirectory::read(in);
             text.replace(text.find("row 17\n"), 7, "row 71\n");
             std::ofstream(in, std::ios::binary | std::ios::trunc) << text;
         },
         "are not those the failed run covered"},
        {"the input shorter than the covered rows",
         [](const std::string& in, const std::string&, Flags&, std::string&) {
             // As long a last row as before, so that the columns settle as they did.
             std::ofstream(in, std::ios::binary | std::ios::trunc) << textRows(250) << "row 9999\n";
         },
         "has 251 rows, fewer than the 400 the failed run covered"},
        {"the input's columns settle otherwise",
         [](const std::string& in, const std::string&, Flags&, std::string&) {
             std::string text = TempDirectory::read(in);
             std::ofstream(in, std::ios::binary | std::ios::trunc) << text << "a much longer row than any before it\n";
         },
         "do not settle as in the failed run"},
        {"another block size",
         [](const std::string&, const std::string&, Flags& flags, std::string&) {
             flags.insert(flags.end(), {"--block-size", "50"});
         },
         "--block-size differs from the failed run's"},
        {"macros and --trim added",
         [](const std::string&, const std::string&, Flags& flags, std::string&) {
             flags.insert(flags.end(), {"--macros", "'CASE'='upper'", "--trim"});
         },
         "--macros, --trim differ from the failed run's"},
        {"input columns kept now",
         [](const std::string&, const std::string&, Flags& flags, std::string&) {
             flags.insert(flags.end(), {"--keep-all", "--keep-prefix", "in_"});
         },
         "--keep-all, --keep-prefix differ from the failed run's"},
        {"another output format",
         [](const std::string&, const std::string&, Flags& flags, std::string&) {
             flags.insert(flags.end(), {"--output-format", "jsonl"});
         },
         "--output-format differs"},
        {"a kept row changed",
         [](const std::string&, const std::string& out, Flags&, std::string&) { flipByte(out + ".partial", 30); },
         "was changed since the failed run"},
        {"the kept rows cut short",
         [](const std::string&, const std::string& out, Flags&, std::string&) { cutTo(out + ".partial", 100); },
         "is shorter than its record says"},
        {"the kept rows missing",
         [](const std::string&, const std::string& out, Flags&, std::string&) {
             std::filesystem::remove(out + ".partial");
         },
         "the rows the failed run kept, is missing"},
        {"the failed run read standard input",
         [](const std::string& in, const std::string&, Flags&, std::string& standardInput) { standardInput = in; },
         "the failed run's input cannot be checked: it was read once", true},
    };
    for (const RefusedCase& test : cases) {
        SCOPED_TRACE(test.title);
        TempDirectory directory;
        std::string in = directory.write("in.csv", textRows(1000));
        std::string out = directory.path("out.csv");
        ScriptedHttpServer server(scriptedService);
        server.refuseOnceTheBlockHolding("row 401");
        ProcessOutcome failed = test.firstRunOnStandardInput ? run(server, "-", out, 1, {}, in) : run(server, in, out, 1);
        ASSERT_EQ(failed.status, 12) << failed.errors;
        std::vector<std::string> flags = {"--resume"};
        std::string standardInput;
        test.change(in, out, flags, standardInput);
        int sentBefore = server.requests();
        std::optional<std::string> outputBefore;
        if (std::filesystem::exists(out)) outputBefore = TempDirectory::read(out);
        ProcessOutcome outcome = run(server, standardInput.empty() ? in : "-", out, 1, flags, standardInput);
        EXPECT_EQ(outcome.status, 2) << outcome.errors;
        EXPECT_TRUE(contains(outcome.errors, test.said)) << outcome.errors;
        EXPECT_EQ(server.requests(), sentBefore) << "a refused resume asked the server";
        std::optional<std::string> outputAfter;
        if (std::filesystem::exists(out)) outputAfter = TempDirectory::read(out);
        EXPECT_EQ(outputAfter, outputBefore) << "a refused resume wrote the output";
    }
}

// A run that failed before its first block completed keeps nothing to go
// on from, and leaves no record: a resume is refused as having none.
TEST_F(ResumeTest, ARunThatKeptNoRowsLeavesNoRecord) {
    std::string in = files.write("in.csv", textRows(500));
    std::string out = files.path("out.csv");
    ScriptedHttpServer server(scriptedService);
    server.refuseOnceTheBlockHolding("row 1");
    ProcessOutcome failed = run(server, in, out, 1);
    ASSERT_EQ(failed.status, 12) << failed.errors;
    EXPECT_FALSE(contains(failed.errors, "--resume")) << failed.errors;
    EXPECT_FALSE(std::filesystem::exists(out + ".zxrun-resume"));
    ProcessOutcome resumed = run(server, in, out, 1, {"--resume"});
    EXPECT_EQ(resumed.status, 2) << resumed.errors;
    EXPECT_TRUE(contains(resumed.errors, "is missing: there is no failed run to go on from")) << resumed.errors;
}

TEST_F(ResumeTest, AnOutputThatKeepsNoRowsCannotBeResumed) {
    std::string in = files.write("in.csv", textRows(10));
    ScriptedHttpServer server(scriptedService);
    struct Case {
        const char* output;
        const char* said;
    };
    for (const Case& test : {Case{"-", "standard output cannot be resumed"},
                             Case{"/dev/null", "/dev/null is not a regular file"}}) {
        SCOPED_TRACE(test.output);
        ProcessOutcome outcome = run(server, in, test.output, 1, {"--resume"});
        EXPECT_EQ(outcome.status, 2) << outcome.errors;
        EXPECT_TRUE(contains(outcome.errors, test.said)) << outcome.errors;
        EXPECT_EQ(server.requests(), 0);
    }
    ProcessOutcome checked = run(server, in, files.path("out.csv"), 1, {"--resume", "--check"});
    EXPECT_EQ(checked.status, 2) << checked.errors;
}

// The record holds fingerprints and counts only: no password, no user name,
// no URL user information; it is the user's alone (0600).
TEST_F(ResumeTest, TheRecordHoldsNoSecretAndIsTheUsersAlone) {
    std::string in = files.write("in.csv", textRows(1000));
    std::string out = files.path("out.csv");
    ScriptedHttpServer server(scriptedService);
    server.refuseOnceTheBlockHolding("row 201");
    environment["ZXRUN_TEST_PASSWORD"] = "pass-phrase-42";
    std::vector<std::string> arguments = {"run",      "--service", scriptedService, "--input",  in,
                                          "--output", out,         "--module",      ZXRUN_MODULE, "--server",
                                          "http://someone:url-secret-7@127.0.0.1", "--port",
                                          std::to_string(server.port()), "--block-size", "100", "--user",
                                          "someone", "--password-env", "ZXRUN_TEST_PASSWORD", "--jobs", "1"};
    ProcessOutcome outcome = runProcess(ZXRUN_PROGRAM, arguments, environment);
    ASSERT_EQ(outcome.status, 12) << outcome.errors;
    std::string record = TempDirectory::read(out + ".zxrun-resume");
    for (const char* secret : {"pass-phrase-42", "url-secret-7", "someone"}) {
        EXPECT_FALSE(contains(record, secret)) << secret << " in " << record;
    }
    struct stat status {};
    ASSERT_EQ(::stat((out + ".zxrun-resume").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    EXPECT_TRUE(contains(record, "\"coveredRows\":200")) << record;
}

}  // namespace
}  // namespace zxtest
