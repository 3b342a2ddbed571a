// zxrun as a user runs it: a child process reading CSV files and writing
// one, against the reference services it starts in process and against a
// zxsrvd on loopback (plain HTTP and wireline, with and without users),
// with the exit status of every outcome.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <tuple>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/tools/server_process.h"
#include "tests/tools/csv_tables.h"
#include "tests/tools/temp_directory.h"
#include "tools/csv_parser.h"

namespace zxtest {
namespace {

using Cells = std::vector<std::string>;
using Table = std::vector<Cells>;

// Rows for the echo service: S1, S2 (text), N1 (real), N2 (integer), B1
// (boolean), D1 (datetime), each cell already in the form zxrun writes, so
// that the output must equal the input.
Table echoRows(int count) {
    // The four hand-written rows hold the awkward texts: a comma, quotes, a line break inside a
    // cell, letters beyond Latin-1, leading blanks and a real in exponent form. The third leaves
    // every cell empty except B1, because echo cannot give back an empty boolean:
    // EveryOutcomeHasItsExitStatus shows such a row ending with status 20.
    Table table = {{"S1", "S2", "N1", "N2", "B1", "D1"},
                   {"Smith, Ann", "say \"hi\"", "1.5", "42", "1", "2024-03-05T14:30:15.25"},
                   {"two\nlines", "Zoë Łukasz 日本", "-0.25", "-7", "0", "1999-12-31T23:59:59"},
                   {"", "", "", "", "1", ""},
                   {"  leading blanks", "x", "1e+21", "0", "0", "1970-01-01T00:00:00"}};
    // The table already has 5 entries here, the header and four rows, so numbering goes on at 5
    // and a count of 20 gives 21 entries. A count below 4 still gives the four rows above.
    for (int row = static_cast<int>(table.size()); row <= count; ++row) {
        // Row 5 becomes "r5", "text, 5", "5.5", "5000", "1" and "2024-01-05T12:00:00"; the added
        // zero keeps the day at two digits for rows 5 to 9.
        table.push_back({"r" + std::to_string(row), "text, " + std::to_string(row), std::to_string(row) + ".5",
                         std::to_string(row * 1000), std::to_string(row % 2),
                         "2024-01-" + std::string(row < 10 ? "0" : "") + std::to_string(row) + "T12:00:00"});
    }
    return table;
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// GoogleTest builds a new fixture object for each test, so tests share neither files nor output.
// Runs within one test do share the output path, and a test that compares two runs has to read the
// first result before it starts the second.
class ZxrunTest : public ::testing::Test {
protected:
    // zxrun with the subcommand first, then the given arguments and the module
    // (a run as one procedure call, whatever the machine's cores).
    ProcessOutcome zxrun(std::vector<std::string> arguments, const std::map<std::string, std::string>& environment = {}) {
        // The subcommand has to be the first argument, and the list must not be empty, since
        // front() is read unchecked. Only "run" is given --jobs; "list" goes through without it.
        if (arguments.front() == "run") arguments.insert(arguments.end(), {"--jobs", "1"});
        // The module is appended to whatever the caller passed, so a test that names its own
        // module, or none, has to call runProcess directly.
        arguments.push_back("--module");
        arguments.push_back(ZXRUN_MODULE);
        return runProcess(ZXRUN_PROGRAM, arguments, environment);
    }

    // Extra flags follow the fixed ones and the output is always the fixture's path. A test that
    // needs another output path or an environment variable builds its own argument list and calls
    // zxrun().
    ProcessOutcome runService(const std::string& service, const std::string& input, std::vector<std::string> extra = {}) {
        std::vector<std::string> arguments = {"run", "--service", service, "--input", input, "--output", output};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        return zxrun(arguments);
    }

    // Must stay declared before output, whose initializer calls files.path(): members are
    // initialized in the order of their declaration.
    TempDirectory files;
    std::string output = files.path("out.csv");
};

// ---- Rows through the service and back, wherever the server is --------------------------

enum class Where { embedded, zxsrvdHttp, zxsrvdWireline };

// The names become part of the generated test names, where GoogleTest accepts no blanks or
// punctuation, so a new enumerator needs a plain word here too.
std::string whereName(Where where) {
    switch (where) {
        case Where::embedded:
            return "Embedded";
        case Where::zxsrvdHttp:
            return "ZxsrvdHttp";
        case Where::zxsrvdWireline:
            return "ZxsrvdWireline";
    }
    // Reached only for a value outside the enumerators; it gives the function a result on every
    // path.
    return "";
}

// Runs one test body for each pair of server place and block size. The pairs share one zxsrvd,
// which keeps no users file, so the flags need no user or password.
class RoundTripTest : public ZxrunTest, public ::testing::WithParamInterface<std::tuple<Where, int>> {
protected:
    // Runs once before the first pair, not once per test. GoogleTest calls it without a fixture
    // object, which is why the server is held in a static member and deleted by hand after the
    // last pair.
    static void SetUpTestSuite() { server = new ServerProcess({}); }
    static void TearDownTestSuite() {
        delete server;
        server = nullptr;
    }

    // An empty list means no --server, and zxrun then starts the reference services in its own
    // process.
    std::vector<std::string> connectionFlags(Where where) const {
        switch (where) {
            case Where::embedded:
                return {};
            case Where::zxsrvdHttp:
                return {"--server", "127.0.0.1", "--port", std::to_string(server->httpPort())};
            case Where::zxsrvdWireline:
                // The port and the protocol option belong together: zxsrvd listens for wireline on
                // a port of its own, and without the option the client would speak HTTP to it.
                return {"--server", "127.0.0.1", "--port", std::to_string(server->wirelinePort()), "--option",
                        "ZXOPTIONS=(zxsrvprotocol=wireline)"};
        }
        return {};
    }

    static ServerProcess* server;
};

ServerProcess* RoundTripTest::server = nullptr;

// Sends 20 rows through echo and expects the same table back, cell for cell, then checks the
// closing messages for the row and block counts, the output path and the place where the services
// ran.
TEST_P(RoundTripTest, EveryValueComesBackAsItWentIn) {
    auto [where, blockSize] = GetParam();
    constexpr int rows = 20;
    Table input = echoRows(rows);
    std::string inputPath = files.write("echo.csv", csvText(input));
    std::vector<std::string> flags = connectionFlags(where);
    flags.insert(flags.end(), {"--block-size", std::to_string(blockSize)});

    ProcessOutcome outcome = runService("echo", inputPath, flags);
    ASSERT_EQ(outcome.status, 0) << outcome.errors;
    Table result = readCsv(output);
    // Has to be fatal: the loop below indexes result by the input's row numbers and would read
    // past its end if rows were missing. Row 0 is the header.
    ASSERT_EQ(result.size(), input.size());
    for (size_t row = 0; row < input.size(); ++row) EXPECT_EQ(result[row], input[row]) << "row " << row;

    // Rounds up, so that a last, partly filled block counts: 20 rows in blocks of 7 give (20 + 6)
    // / 7 = 3, and blocks of 1 give 20. Size 0 sends all the rows as one block.
    int blocks = blockSize == 0 ? 1 : (rows + blockSize - 1) / blockSize;
    // The expected text stops at "block" and so matches both "1 block" and "3 blocks".
    EXPECT_TRUE(contains(outcome.errors, "20 rows in, 20 rows out, " + std::to_string(blocks) + " block"))
        << outcome.errors;
    EXPECT_TRUE(contains(outcome.errors, "output in " + output)) << outcome.errors;
    // Comparing the two truth values checks both directions: the message must appear for the
    // embedded services and must be missing when a zxsrvd is used.
    EXPECT_EQ(contains(outcome.errors, "reference services run in process"), where == Where::embedded);
}

// Three places times three block sizes make nine tests. Size 7 does not divide the 20 rows, so its
// last block holds only 6.
INSTANTIATE_TEST_SUITE_P(BlockSizes, RoundTripTest,
                         ::testing::Combine(::testing::Values(Where::embedded, Where::zxsrvdHttp, Where::zxsrvdWireline),
                                            ::testing::Values(1, 7, 0)),
                         [](const ::testing::TestParamInfo<std::tuple<Where, int>>& info) {
                             // Gives names such as ZxsrvdHttpBlock7. They must differ from pair to
                             // pair, because GoogleTest refuses duplicate test names in a suite.
                             return whereName(std::get<0>(info.param)) + "Block" +
                                    std::to_string(std::get<1>(info.param));
                         });

// ---- The reference services on the samples ------------------------------------------------

TEST_F(ZxrunTest, TheSamplesRunThroughTheirServices) {
    // Each sample feeds two services, and only row counts are compared, so the samples can change
    // as long as they keep at least 200 rows.
    const std::vector<std::pair<std::string, std::string>> runs = {
        {"name_standardize", "people.csv"}, {"email_check", "people.csv"},
        {"amount_score", "amounts.csv"},    {"date_parse", "amounts.csv"}};
    for (const auto& [service, sample] : runs) {
        std::string samplePath = std::string(ZXRUN_SAMPLES) + "/" + sample;
        ProcessOutcome outcome = runService(service, samplePath, {"--block-size", "64"});
        ASSERT_EQ(outcome.status, 0) << service << ": " << outcome.errors;
        Table input = readCsv(samplePath);
        Table result = readCsv(output);
        // 201 is the header and 200 rows. With blocks of 64 that takes at least four calls, so the
        // rows have to be joined again across blocks.
        EXPECT_GE(input.size(), 201u) << sample;
        EXPECT_EQ(result.size(), input.size()) << service;
    }
}

TEST_F(ZxrunTest, AWrittenDateComesBackAsADatetime) {
    // The last date is quoted because it holds a comma. 31 April is no calendar date: its row
    // still comes back, with an empty VALUE and OK 0, while a date without a time gets midnight
    // and 2:30 pm becomes 14:30.
    std::string input = files.write("dates.csv", "TEXT\n5 March 2024\n31 April 2024\n\"Tuesday, 5 March 2024 at 2:30 pm\"\n");
    ProcessOutcome outcome = runService("date_parse", input);
    ASSERT_EQ(outcome.status, 0) << outcome.errors;
    EXPECT_EQ(readCsv(output), (Table{{"VALUE", "OK"},
                                      {"2024-03-05T00:00:00", "1"},
                                      {"", "0"},
                                      {"2024-03-05T14:30:00", "1"}}));
}

TEST_F(ZxrunTest, MacrosReachEveryBlock) {
    // With blocks of one row each row travels in its own block. The totals are 250 * 2 = 500 and
    // 2500 * 1 = 2500, and without a macro only the second is LARGE.
    std::string input = files.write("amounts.csv", "AMOUNT,COUNT\n250,2\n2500,1\n");
    ASSERT_EQ(runService("amount_score", input, {"--block-size", "1"}).status, 0);
    EXPECT_EQ(readCsv(output), (Table{{"TOTAL", "COUNT_SQ", "LARGE"}, {"500", "4", "0"}, {"2500", "1", "1"}}));
    // A LIMIT of 100 lies below both totals, so the row with 500 turns LARGE as well; TOTAL and
    // COUNT_SQ stay as they were.
    ASSERT_EQ(runService("amount_score", input, {"--block-size", "1", "--macros", "'LIMIT'='100'"}).status, 0);
    EXPECT_EQ(readCsv(output), (Table{{"TOTAL", "COUNT_SQ", "LARGE"}, {"500", "4", "1"}, {"2500", "1", "1"}}));
}

TEST_F(ZxrunTest, ALatin1HostGivesTheSameResultsForWhatLatin1Holds) {
    std::string input = files.write("names.csv", "NAME\nJOSÉ GARCÍA\nzoë o'brien\n\"Müller, Jürgen\"\n");
    ASSERT_EQ(runService("name_standardize", input).status, 0);
    // Read before the second run, which writes to the same output path.
    Table utf8 = readCsv(output);
    // --encoding sets the host's encoding, not the file's: the input stays UTF-8 and is converted,
    // which works because Latin-1 has every letter in these names.
    ProcessOutcome outcome = runService("name_standardize", input, {"--encoding", "latin1"});
    ASSERT_EQ(outcome.status, 0) << outcome.errors;
    EXPECT_EQ(readCsv(output), utf8);
    // Two runs could agree on a wrong result, so the names themselves are checked too: capitals
    // are lowered without losing the accents, and "Müller, Jürgen" is turned around.
    EXPECT_EQ(utf8[1][0], "José García");
    EXPECT_EQ(utf8[3][0], "Jürgen Müller");
}

TEST_F(ZxrunTest, ALatin1HostRefusesTextItCannotHoldBeforeAnythingIsSent) {
    std::string input = files.write("names.csv", "NAME,EMAIL\nAnn,a@example.com\nŁukasz Nowak,l@example.com\n");
    ProcessOutcome outcome = runService("name_standardize", input, {"--encoding", "latin1"});
    EXPECT_EQ(outcome.status, 2);
    EXPECT_TRUE(contains(outcome.errors, "line 3, column 1 (NAME)")) << outcome.errors;
    // This message would show that the services had been started; its absence proves that the text
    // was refused earlier.
    EXPECT_FALSE(contains(outcome.errors, "reference services run in process")) << outcome.errors;
    EXPECT_FALSE(std::filesystem::exists(output));
}

TEST_F(ZxrunTest, TheDefaultModuleIsTheBuiltOne) {
    std::string input = files.write("in.csv", "EMAIL\nAnn@Example.COM\n");
    // Calls runProcess directly, because the fixture's zxrun() would add --module and the default
    // would go untested.
    ProcessOutcome outcome = runProcess(ZXRUN_PROGRAM, {"run", "--service", "email_check", "--input", input,
                                                        "--output", output});
    ASSERT_EQ(outcome.status, 0) << outcome.errors;
    EXPECT_EQ(readCsv(output), (Table{{"EMAIL_STD", "DOMAIN", "VALID"}, {"Ann@example.com", "example.com", "1"}}));
}

// ---- List mode -------------------------------------------------------------------------------

TEST_F(ZxrunTest, TheListingGoesToAFileAndToTheLog) {
    ProcessOutcome outcome = zxrun({"list", "--service", "date_parse", "--output", output});
    ASSERT_EQ(outcome.status, 0) << outcome.errors;
    EXPECT_EQ(readCsv(output), (Table{{"NAME", "TYPE", "LENGTH", "CLASS"},
                                      {"TEXT", "C", "160", "INPUT"},
                                      {"VALUE", "N", "8", "OUTPUT"},
                                      {"OK", "N", "8", "OUTPUT"}}));
    // The log pads names to the longest one listed, here VALUE with five letters, so the blanks in
    // the expected text depend on the service's field names.
    EXPECT_TRUE(contains(outcome.errors, "              1 TEXT  C    160 INPUT")) << outcome.errors;
    EXPECT_TRUE(contains(outcome.errors, "              3 OK    N      8 OUTPUT")) << outcome.errors;
    EXPECT_TRUE(contains(outcome.errors, "listed 3 fields; output in " + output)) << outcome.errors;
}

TEST_F(ZxrunTest, QuietListsOnlyToTheFile) {
    ProcessOutcome outcome = zxrun({"list", "--service", "echo", "--output", output, "--quiet"});
    ASSERT_EQ(outcome.status, 0) << outcome.errors;
    EXPECT_EQ(readCsv(output).size(), 13u);  // header, 6 inputs, 6 outputs
    // The leading blank matches the log's listing, where blanks separate the columns; the file
    // separates them with commas.
    EXPECT_FALSE(contains(outcome.errors, " INPUT")) << outcome.errors;
}

TEST_F(ZxrunTest, WithoutAnOutputTheListingGoesToStandardOutputAndToTheLog) {
    ProcessOutcome outcome = zxrun({"list", "--service", "amount_score"});
    ASSERT_EQ(outcome.status, 0) << outcome.errors;
    // Standard output carries the CSV form with CRLF line ends, while the padded listing goes to
    // standard error, so the two can be redirected apart.
    EXPECT_TRUE(contains(outcome.out, "NAME,TYPE,LENGTH,CLASS\r\n")) << outcome.out;
    EXPECT_TRUE(contains(outcome.out, "\r\nLARGE,N,8,OUTPUT\r\n")) << outcome.out;
    EXPECT_TRUE(contains(outcome.errors, "              5 LARGE    N      8 OUTPUT")) << outcome.errors;
    // The line end directly after "fields" shows that no output file is named when none was asked
    // for.
    EXPECT_TRUE(contains(outcome.errors, "zxrun: listed 5 fields\n")) << outcome.errors;
    EXPECT_FALSE(std::filesystem::exists(output));
}

// ---- Users and passwords ----------------------------------------------------------------------

class UsersTest : public ZxrunTest {
protected:
    // The order matters: passwd has to store ann in the users file before the server is started
    // with it. A failed ASSERT in SetUp keeps GoogleTest from running the test body, so no test
    // goes on without a server.
    void SetUp() override {
        std::string usersFile = files.path("users");
        std::string passwordInput = files.write("typed", password + "\n");
        ProcessOutcome stored = runProcess(ZXSRVD_PROGRAM, {"passwd", "ann", "--users", usersFile}, {}, passwordInput);
        ASSERT_EQ(stored.status, 0) << stored.errors;
        // The vector type is spelled out because make_unique cannot deduce a type from a bare
        // braced list.
        server = std::make_unique<ServerProcess>(std::vector<std::string>{"--users", usersFile});
        input = files.write("in.csv", "EMAIL\nann@example.com\n");
    }

    // Returns everything but the password, so that each test can choose how to give it.
    // NoUserNameGivenIsSaidToBeWhatIsMissing cuts "--user" and "ann" out again and relies on the
    // two standing side by side.
    std::vector<std::string> serverFlags(bool wireline) const {
        std::vector<std::string> flags = {"--server", "http://127.0.0.1", "--port",
                                          std::to_string(wireline ? server->wirelinePort() : server->httpPort()),
                                          "--user", "ann"};
        if (wireline) flags.insert(flags.end(), {"--option", "ZXOPTIONS=(zxsrvprotocol=wireline)"});
        return flags;
    }

    std::string password = "correct horse 42";
    // A member of the derived class, so it is destroyed before the base's temporary directory,
    // which holds the server's users file.
    std::unique_ptr<ServerProcess> server;
    std::string input;
};

TEST_F(UsersTest, ThePasswordComesFromAFileOrAVariableAndIsNeverShown) {
    for (bool wireline : {false, true}) {
        std::vector<std::string> flags = serverFlags(wireline);
        // The file ends with a line end and the variable used below does not, yet both must log
        // in: the line end is not part of the password.
        std::string passwordFile = files.write("password", password + "\n");
        flags.insert(flags.end(), {"--password-file", passwordFile});
        ProcessOutcome outcome = runService("email_check", input, flags);
        EXPECT_EQ(outcome.status, 0) << outcome.errors;
        EXPECT_EQ(readCsv(output).size(), 2u);

        // Built anew so that --password-file from the first run is not passed along with
        // --password-env.
        flags = serverFlags(wireline);
        flags.insert(flags.end(), {"--password-env", "ZXRUN_TEST_PASSWORD"});
        std::vector<std::string> arguments = {"run", "--service", "email_check", "--input", input, "--output", output};
        arguments.insert(arguments.end(), flags.begin(), flags.end());
        outcome = zxrun(arguments, {{"ZXRUN_TEST_PASSWORD", password}});
        EXPECT_EQ(outcome.status, 0) << outcome.errors;
        EXPECT_FALSE(contains(outcome.errors, password));
    }
}

TEST_F(UsersTest, AWrongPasswordEndsWith12AndIsNotShown) {
    for (bool wireline : {false, true}) {
        std::vector<std::string> flags = serverFlags(wireline);
        flags.insert(flags.end(), {"--password-env", "ZXRUN_TEST_PASSWORD"});
        std::vector<std::string> arguments = {"run", "--service", "email_check", "--input", input, "--output", output};
        arguments.insert(arguments.end(), flags.begin(), flags.end());
        ProcessOutcome outcome = zxrun(arguments, {{"ZXRUN_TEST_PASSWORD", "wrong guess 17"}});
        // The exit status and the return code go together: 12 comes with 1012 here, as 20 comes
        // with 1020 in EveryOutcomeHasItsExitStatus.
        EXPECT_EQ(outcome.status, 12) << outcome.errors;
        EXPECT_TRUE(contains(outcome.errors, "return code 1012")) << outcome.errors;
        EXPECT_FALSE(contains(outcome.errors, "wrong guess 17")) << outcome.errors;
        // A user name was given, so the hint about a missing one would mislead.
        EXPECT_FALSE(contains(outcome.errors, "the server needs a user name")) << outcome.errors;
    }
}

// Without --user the server's refusal is the same as for a wrong password:
// zxrun says what is missing.
TEST_F(UsersTest, NoUserNameGivenIsSaidToBeWhatIsMissing) {
    for (bool wireline : {false, true}) {
        std::vector<std::string> flags = serverFlags(wireline);
        // Removes the flag and its value, the range ending one past "ann". Both searches finish
        // before erase() changes the vector, so their iterators are still valid when it uses them.
        flags.erase(std::find(flags.begin(), flags.end(), "--user"), std::find(flags.begin(), flags.end(), "ann") + 1);
        ProcessOutcome outcome = runService("email_check", input, flags);
        EXPECT_EQ(outcome.status, 12) << outcome.errors;
        EXPECT_TRUE(contains(outcome.errors, "zxrun: the server needs a user name, and none was given: add --user NAME"))
            << outcome.errors;
    }
}

// ---- Exit statuses -----------------------------------------------------------------------------

struct ExitCase {
    const char* title;
    std::vector<std::string> arguments;  // after "run --output OUT"
    // The cases use four values: 0 for a finished run, 2 for a fault in the flags, the module or
    // the input file, 12 when the server or service cannot be used, and 20 when the service's
    // fields or values do not fit the data.
    int status;
    std::string message;  // a part of standard error
};

TEST_F(ZxrunTest, EveryOutcomeHasItsExitStatus) {
    std::string people = files.write("people.csv", "NAME,EMAIL\nAnn Smith,ann@example.com\n");
    std::string header = files.write("header.csv", "NAME\n");
    std::string ragged = files.write("ragged.csv", "NAME,EMAIL\nAnn,a@example.com\nBo\n");
    // B1 is left empty: echo returns it as a value that cannot be stored, which gives the case
    // with return code 1020.
    std::string noBoolean = files.write("echo.csv", "S1,S2,N1,N2,B1,D1\na,b,1,2,,2024-03-05T00:00:00\n");
    // Lacks the COUNT that amount_score reads, for the two cases about absent inputs; counted.csv
    // has both columns, so the macro cases can fail on their macro text alone.
    std::string amounts = files.write("amounts.csv", "AMOUNT\n12.5\n");
    std::string counted = files.write("counted.csv", "AMOUNT,COUNT\n12.5,2\n");
    // The case with both a ragged input and a missing module fixes which fault is told first, the
    // input's. The case without a listening server relies on port 1 of the loopback address being
    // closed.
    const std::vector<ExitCase> cases = {
        {"a run that finishes", {"--service", "name_standardize", "--input", people}, 0, "1 row in, 1 row out"},
        {"an input of a header alone", {"--service", "name_standardize", "--input", header}, 0,
         "0 rows in, 0 rows out, 0 blocks"},
        {"a ragged input", {"--service", "name_standardize", "--input", ragged}, 2,
         "line 3: the record has 1 cells, but the header names 2"},
        {"an unknown flag", {"--service", "echo", "--input", people, "--colour"}, 2, "--colour"},
        {"no such module", {"--service", "echo", "--input", people, "--module", "/no/such/libzxsrv.so"}, 2,
         "the module cannot be loaded"},
        {"a library that is not the module", {"--service", "echo", "--input", people, "--module", ZXRUN_NOT_THE_MODULE},
         2, std::string(ZXRUN_NOT_THE_MODULE) + " is not the procedure module: it has no mcn_main"},
        {"a ragged input and no module: the input is told",
         {"--service", "echo", "--input", ragged, "--module", "/no/such/libzxsrv.so"}, 2,
         "line 3: the record has 1 cells, but the header names 2"},
        {"a password variable that is not set", {"--service", "echo", "--input", people, "--password-env", "ZXRUN_UNSET"},
         2, "ZXRUN_UNSET is not set"},
        {"a port without a server", {"--service", "echo", "--input", people, "--port", "4000"}, 2, "--port"},
        {"an unknown service", {"--service", "nosuch", "--input", people}, 12, "no service is called nosuch"},
        {"a misspelt service", {"--service", "emial_check", "--input", people}, 12,
         "no service is called emial_check; did you mean email_check?"},
        {"no server listening", {"--service", "echo", "--input", people, "--server", "127.0.0.1", "--port", "1"}, 12,
         "return code 1012"},
        {"a server too old", {"--service", "echo", "--input", people, "--min-version", "10"}, 12, "return code 1012"},
        {"macro text without an assignment", {"--service", "amount_score", "--input", counted, "--macros", "LIMIT"},
         2, "--macros: no assignment ('=') in the text"},
        {"macro text without quotes", {"--service", "amount_score", "--input", counted, "--macros", "LIMIT=5"}, 2,
         "write it as 'LIMIT'='5'"},
        {"a service input the file lacks", {"--service", "amount_score", "--input", amounts}, 20, "COUNT"},
        {"... accepted when absent inputs are allowed", {"--service", "amount_score", "--input", amounts,
                                                         "--allow-absent"},
         0, "1 row in, 1 row out"},
        {"a returned value that cannot be stored", {"--service", "echo", "--input", noBoolean}, 20,
         "return code 1020"},
    };
    for (const ExitCase& test : cases) {
        std::vector<std::string> arguments = {"run", "--output", output};
        arguments.insert(arguments.end(), test.arguments.begin(), test.arguments.end());
        // The fixture's zxrun() would append a second --module and override or clash with the one
        // the case is about, so these cases start the program directly.
        bool ownModule = std::find(arguments.begin(), arguments.end(), "--module") != arguments.end();
        ProcessOutcome outcome = ownModule ? runProcess(ZXRUN_PROGRAM, arguments) : zxrun(arguments);
        EXPECT_EQ(outcome.status, test.status) << test.title << ": " << outcome.errors;
        EXPECT_TRUE(contains(outcome.errors, test.message)) << test.title << ": " << outcome.errors;
    }
}

TEST_F(ZxrunTest, TheOutputMayNotOverwriteTheInput) {
    std::string input = files.write("people.csv", "NAME\nAnn\n");
    // "./people.csv" is spelled differently from the input path but names the same file, so
    // comparing the two paths as text would not catch it.
    ProcessOutcome outcome = zxrun({"run", "--service", "name_standardize", "--input", input, "--output",
                                    files.path("./people.csv")});
    EXPECT_EQ(outcome.status, 2);
    EXPECT_TRUE(contains(outcome.errors, "the output would overwrite the input")) << outcome.errors;
    EXPECT_EQ(TempDirectory::read(input), "NAME\nAnn\n");
}

// A full disk: the run stops sending once the output cannot be written, and
// says so instead of naming the output as written.
TEST_F(ZxrunTest, AnOutputThatCannotBeWrittenStopsTheRun) {
    // With blocks of 100 this makes 200 blocks, which leaves many still to send when the first
    // failed write is noticed.
    constexpr int rows = 20000;
    std::string input = files.write("echo.csv", csvText(echoRows(rows)));
    // On Linux every write to /dev/full fails as if the disk were full, while opening it succeeds,
    // so the fault shows only during the run.
    ProcessOutcome outcome = zxrun({"run", "--service", "echo", "--input", input, "--output", "/dev/full",
                                    "--block-size", "100"});
    EXPECT_EQ(outcome.status, 2);
    EXPECT_TRUE(contains(outcome.errors, "/dev/full: cannot be written")) << outcome.errors;
    EXPECT_FALSE(contains(outcome.errors, "output in /dev/full")) << outcome.errors;
    std::smatch sent;
    // Has to be fatal, since the captured number is read next. The match refers into
    // outcome.errors, which therefore must stay alive and unchanged until then.
    ASSERT_TRUE(std::regex_search(outcome.errors, sent, std::regex("zxrun: (\\d+) rows? in"))) << outcome.errors;
    EXPECT_LT(std::stoi(sent[1]), rows) << outcome.errors;
}

TEST_F(ZxrunTest, AnInputErrorStopsBeforeAnythingIsStartedOrWritten) {
    std::string bad = files.write("bad.csv", "N\n1\n\"open\n");
    ProcessOutcome outcome = runService("echo", bad);
    EXPECT_EQ(outcome.status, 2);
    EXPECT_TRUE(contains(outcome.errors, "line 3: a quoted cell is not closed")) << outcome.errors;
    EXPECT_FALSE(contains(outcome.errors, "reference services run in process"));
    EXPECT_FALSE(std::filesystem::exists(output));
}

}  // namespace
}  // namespace zxtest
