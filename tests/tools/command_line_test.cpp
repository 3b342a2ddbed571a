// zxrun's command line: the flags of both commands, what counts as a usage
// error, and where the password comes from.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/tools/temp_directory.h"
#include "tools/command_line.h"
#include "tools/input_error.h"

namespace zxtest {
namespace {

// Feeds argument lists to zxrun's parser and checks the settings, exit status and messages that
// come out, then how the password is read from a finished line. A parse gives either a line, or no
// line and a status: 0 after help or version, 2 after a usage error. Both captured streams are
// emptied before each parse, so a test may parse repeatedly and still match messages to the latest
// call. The input file is really written to disk, because naming one that does not exist is itself
// a usage error.
class CommandLineTest : public ::testing::Test {
protected:
    // Callers leave out the program name, which is put in front here as argument zero. The vector
    // is taken by value so that this does not touch the caller's list.
    zxrun::ParsedCommandLine parse(std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), "zxrun");
        // Collected after the insert, since growing the vector may move its strings and leave
        // earlier pointers dangling. The pointers end with this call, so nothing in the returned
        // line may refer to them.
        std::vector<const char*> pointers;
        for (const std::string& argument : arguments) pointers.push_back(argument.c_str());
        out.str("");
        errors.str("");
        return zxrun::parseCommandLine(static_cast<int>(pointers.size()), pointers.data(), out, errors);
    }

    // Stands before the two paths because members are initialised in order of declaration and both
    // initialisers write through it.
    TempDirectory files;
    std::string input = files.write("in.csv", "A\n1\n");
    // The carriage return, the second line and the inner space are deliberate: a reader has to
    // drop the first two and keep the third.
    std::string secret = files.write("secret", "pa55 word\r\nsecond line\n");
    std::ostringstream out;
    std::ostringstream errors;
};

TEST_F(CommandLineTest, RunTakesEveryFlag) {
    zxrun::ParsedCommandLine parsed =
        parse({"run", "--service", "echo", "--input", input, "--output", "out.csv", "--server", "https://srv",
               "--port", "8443", "--block-size", "0", "--timeout", "30", "--user", "ann", "--password-file", secret,
               "--trim", "--allow-absent", "--macros", "'A'='1'", "--min-version", "8", "--option",
               "ZXOPTIONS=(transcode=warn)", "--option", "ZXSRVHOST=", "--schema", input, "--encoding", "LATIN1",
               "--module", "/lib/m.so"});
    // Stops the test here on failure, since the next line dereferences the optional. The parser's
    // own message is shown as the reason.
    ASSERT_TRUE(parsed.line.has_value()) << errors.str();
    const zxrun::CommandLine& line = *parsed.line;
    const zxrun::RequestFlags& request = line.request;
    EXPECT_FALSE(request.listFields);
    EXPECT_EQ(request.service, "echo");
    EXPECT_EQ(request.server, "https://srv");
    EXPECT_EQ(request.port, 8443);
    // Zero is a value in its own right and must not be replaced by the default of 1000.
    EXPECT_EQ(request.blockSize, 0);
    EXPECT_EQ(request.timeout, 30);
    EXPECT_EQ(request.user, "ann");
    EXPECT_TRUE(request.trimText);
    EXPECT_TRUE(request.allowAbsentColumns);
    EXPECT_EQ(request.macros, "'A'='1'");
    EXPECT_EQ(request.minServerVersion, 8);
    EXPECT_EQ(line.input, input);
    EXPECT_EQ(line.output, "out.csv");
    EXPECT_EQ(line.schema, input);
    EXPECT_EQ(line.encoding, zxhost::HostEncoding::latin1);
    EXPECT_EQ(line.modulePath, "/lib/m.so");
    EXPECT_EQ(line.passwordFile, secret);
    EXPECT_FALSE(line.passwordVariable.has_value());
    using Setting = std::pair<std::string, std::string>;
    // Repeated options are kept in the order given and split at the first equals sign, so the
    // value (transcode=warn) keeps its own. An empty value is stored as well, not dropped.
    EXPECT_EQ(line.options, (std::vector<Setting>{{"ZXOPTIONS", "(transcode=warn)"}, {"ZXSRVHOST", ""}}));
}

TEST_F(CommandLineTest, UnsetFlagsStayUnset) {
    zxrun::ParsedCommandLine parsed = parse({"run", "--service", "echo", "--input", input, "--output", "o.csv"});
    ASSERT_TRUE(parsed.line.has_value()) << errors.str();
    const zxrun::RequestFlags& request = parsed.line->request;
    // An empty optional lets later code tell a flag that was not given from one given with some
    // value.
    EXPECT_FALSE(request.server.has_value());
    EXPECT_FALSE(request.port.has_value());
    EXPECT_FALSE(request.timeout.has_value());
    EXPECT_FALSE(request.minServerVersion.has_value());
    EXPECT_FALSE(request.macros.has_value());
    // Block size and encoding are plain values with defaults, so here an absent flag looks the
    // same as one that names the default.
    EXPECT_EQ(request.blockSize, 1000);
    EXPECT_EQ(parsed.line->encoding, zxhost::HostEncoding::utf8);
}

TEST_F(CommandLineTest, ListTakesItsOutputAndQuiet) {
    zxrun::ParsedCommandLine parsed = parse({"list", "--service", "echo", "--quiet", "--password-env", "PW"});
    ASSERT_TRUE(parsed.line.has_value()) << errors.str();
    EXPECT_TRUE(parsed.line->request.listFields);
    EXPECT_TRUE(parsed.line->request.quiet);
    // Without --output a list has an empty output name, which is accepted and not a usage error.
    EXPECT_EQ(parsed.line->output, "");
    EXPECT_EQ(parsed.line->passwordVariable, "PW");

    parsed = parse({"list", "--service", "echo", "--output", "fields.csv"});
    ASSERT_TRUE(parsed.line.has_value());
    EXPECT_EQ(parsed.line->output, "fields.csv");
    // The earlier parse set quiet; a second parse must start from fresh settings.
    EXPECT_FALSE(parsed.line->request.quiet);
}

// Both commands take the output flags; without them the name decides (tools/output_choice.h).
TEST_F(CommandLineTest, BothCommandsTakeTheOutputFlags) {
    struct FlagCase {
        std::vector<std::string> arguments;
        std::optional<zxrun::OutputFormat> format;
        bool gzip;
    };
    // The format stays empty unless its flag is given, and gzip does not set it. In the third case
    // the flag says CSV while the file is named o.jsonl: the flag wins, and its value is read
    // without regard to case.
    const std::vector<FlagCase> cases = {
        {{"run", "--service", "echo", "--input", input, "--output", "-"}, std::nullopt, false},
        {{"run", "--service", "echo", "--input", input, "--output", "-", "--output-format", "jsonl", "--gzip-output"},
         zxrun::OutputFormat::jsonLines, true},
        {{"run", "--service", "echo", "--input", input, "--output", "o.jsonl", "--output-format", "CSV"},
         zxrun::OutputFormat::csv, false},
        {{"list", "--service", "echo", "--output-format", "jsonl"}, zxrun::OutputFormat::jsonLines, false},
        {{"list", "--service", "echo", "--gzip-output"}, std::nullopt, true},
    };
    for (const FlagCase& test : cases) {
        zxrun::ParsedCommandLine parsed = parse(test.arguments);
        ASSERT_TRUE(parsed.line.has_value()) << errors.str();
        EXPECT_EQ(parsed.line->outputFormat, test.format) << test.arguments.back();
        EXPECT_EQ(parsed.line->gzipOutput, test.gzip) << test.arguments.back();
    }
}

TEST_F(CommandLineTest, UsageErrorsEndWithStatus2) {
    // Each run case departs from a valid command in a single point, so the refusal can be laid to
    // it. For example, 70000 is above the highest TCP port, 65535; NOEQUALS has no equals sign,
    // and =value has no name before it.
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"run", "--input", input, "--output", "o.csv"},                                     // no service
        {"run", "--service", "echo", "--output", "o.csv"},                                  // no input
        {"run", "--service", "echo", "--input", "/no/such/file.csv", "--output", "o.csv"},  // input missing
        {"run", "--service", "echo", "--input", input, "--output", "o.csv", "--password", "x"},
        {"run", "--service", "echo", "--input", input, "--output", "o.csv", "--password-env", "P", "--password-file",
         secret},
        {"run", "--service", "echo", "--input", input, "--output", "o.csv", "--block-size", "-1"},
        {"run", "--service", "echo", "--input", input, "--output", "o.csv", "--port", "70000"},
        {"run", "--service", "echo", "--input", input, "--output", "o.csv", "--encoding", "ebcdic"},
        {"run", "--service", "echo", "--input", input, "--output", "o.csv", "--option", "NOEQUALS"},
        {"run", "--service", "echo", "--input", input, "--output", "o.csv", "--option", "=value"},
        {"run", "--service", "echo", "--input", input, "--output", "o.csv", "--output-format", "xml"},
        {"list", "--service", "echo", "--macros", "'A'='1'"},
        {"walk", "--service", "echo"},
        {"services", "--service", "echo"},  // the catalog is of the whole server
        {"services", "--input", input},
        {"services", "--password-env", "P", "--password-file", secret},
        {"services", "--port", "0"},
    };
    for (const std::vector<std::string>& arguments : cases) {
        zxrun::ParsedCommandLine parsed = parse(arguments);
        // The cases have no titles, so the joined arguments identify the one that failed.
        std::string shown;
        for (const std::string& argument : arguments) shown += argument + " ";
        EXPECT_FALSE(parsed.line.has_value()) << shown;
        EXPECT_EQ(parsed.exitStatus, 2) << shown;
        // The status alone is not enough: the user must also be told something on the error
        // stream.
        EXPECT_FALSE(errors.str().empty()) << shown;
    }
}

// The input's dialect flags, named as the CSV tools users know name them.
struct DialectFlagsCase {
    const char* title;
    std::vector<std::string> flags;
    char delimiter;
    bool header;
    int64_t skipLines;
    // Holds no value when no comment character was asked for, which differs from holding some
    // default character.
    std::optional<char> comment;
    // An empty text stands for no --input-encoding flag.
    std::string encoding;
    bool gzip;
};

TEST_F(CommandLineTest, DialectFlagsSetTheInputsDialect) {
    // A tab can be asked for in four ways: by --tab, by a backslash followed by t (two
    // characters), by the name TAB, or by the character itself. The four must end as the same
    // single character.
    const std::vector<DialectFlagsCase> cases = {
        {"none", {}, ',', true, 0, std::nullopt, "", false},
        {"--tab", {"--tab"}, '\t', true, 0, std::nullopt, "", false},
        {"a backslash and t", {"--delimiter", "\\t"}, '\t', true, 0, std::nullopt, "", false},
        {"TAB by name", {"--delimiter", "TAB"}, '\t', true, 0, std::nullopt, "", false},
        {"a TAB itself", {"--delimiter", "\t"}, '\t', true, 0, std::nullopt, "", false},
        {"';'", {"--delimiter", ";"}, ';', true, 0, std::nullopt, "", false},
        {"semicolon by name", {"--delimiter", "semicolon"}, ';', true, 0, std::nullopt, "", false},
        {"the rest",
         {"--no-header", "--skip-lines", "3", "--comment", "#", "--input-encoding", "windows-1252", "--gzip"},
         ',', false, 3, '#', "windows-1252", true},
    };
    for (const DialectFlagsCase& test : cases) {
        // A complete, valid command comes first, so a failure can only be due to the dialect flags
        // appended to it.
        std::vector<std::string> arguments = {"run", "--service", "echo", "--input", input, "--output", "o.csv"};
        arguments.insert(arguments.end(), test.flags.begin(), test.flags.end());
        zxrun::ParsedCommandLine parsed = parse(arguments);
        ASSERT_TRUE(parsed.line.has_value()) << test.title << ": " << errors.str();
        const zxrun::InputDialect& dialect = parsed.line->dialect;
        EXPECT_EQ(dialect.delimiter, test.delimiter) << test.title;
        // The expectation is derived from the delimiter, which works because no case passes a
        // comma explicitly. A case that does would need an expected value of its own.
        EXPECT_EQ(dialect.delimiterGiven, test.delimiter != ',') << test.title;
        EXPECT_EQ(dialect.header, test.header) << test.title;
        EXPECT_EQ(dialect.skipLines, test.skipLines) << test.title;
        EXPECT_EQ(dialect.comment, test.comment) << test.title;
        EXPECT_EQ(dialect.encoding, test.encoding) << test.title;
        EXPECT_EQ(dialect.gzip, test.gzip) << test.title;
    }
}

// "-" is standard input, not a file that must exist; reading it whole
// first is no usage error (it is copied first).
TEST_F(CommandLineTest, StandardInputIsADash) {
    zxrun::ParsedCommandLine parsed =
        parse({"run", "--service", "echo", "--input", "-", "--output", "o.csv", "--sample-rows", "0"});
    ASSERT_TRUE(parsed.line.has_value()) << errors.str();
    EXPECT_EQ(parsed.line->input, "-");
}

TEST_F(CommandLineTest, DialectFlagsThatCannotBeAreUsageErrors) {
    // A delimiter is a single byte: the C3 A9 pair is one character in UTF-8 but two bytes, so it
    // is refused like ab. The quote and the line feed already have a role in CSV. Giving both
    // --tab and --delimiter is refused rather than letting one win.
    const std::vector<std::vector<std::string>> cases = {
        {"--delimiter", "ab"}, {"--delimiter", "\""}, {"--delimiter", "\n"}, {"--delimiter", ""},
        {"--delimiter", "\xC3\xA9"}, {"--tab", "--delimiter", ";"}, {"--comment", "\""}, {"--comment", "##"},
        {"--skip-lines", "-1"},
    };
    for (const std::vector<std::string>& flags : cases) {
        std::vector<std::string> arguments = {"run", "--service", "echo", "--input", input, "--output", "o.csv"};
        arguments.insert(arguments.end(), flags.begin(), flags.end());
        zxrun::ParsedCommandLine parsed = parse(arguments);
        EXPECT_FALSE(parsed.line.has_value()) << flags[0] << " " << flags.back();
        EXPECT_EQ(parsed.exitStatus, 2) << flags[0] << " " << flags.back();
    }
}

TEST_F(CommandLineTest, HelpIsNoError) {
    // The command lacks the service and input that run otherwise requires, so help has to be
    // answered before required flags are checked.
    zxrun::ParsedCommandLine parsed = parse({"run", "--help"});
    EXPECT_FALSE(parsed.line.has_value());
    EXPECT_EQ(parsed.exitStatus, 0);
    // Help goes to the output stream, not to the one for errors.
    EXPECT_NE(out.str().find("--password-file"), std::string::npos);
}

TEST_F(CommandLineTest, VersionIsNoError) {
    // The second list puts a command without its required flags after --version, which must still
    // be answered as a version request.
    for (const std::vector<std::string>& arguments : {std::vector<std::string>{"--version"},
                                                      std::vector<std::string>{"--version", "run"}}) {
        zxrun::ParsedCommandLine parsed = parse(arguments);
        EXPECT_FALSE(parsed.line.has_value());
        EXPECT_EQ(parsed.exitStatus, 0);
        // Compares the whole output, so an extra line before or after the version would fail.
        EXPECT_EQ(out.str(), std::string("zxrun ") + ZXSRV_VERSION + "\n");
    }
}

TEST_F(CommandLineTest, ServicesTakesTheConnectionFlags) {
    zxrun::ParsedCommandLine parsed = parse({"services", "--server", "https://srv", "--port", "8443", "--timeout", "3",
                                             "--user", "ann", "--password-file", secret});
    ASSERT_TRUE(parsed.line.has_value()) << errors.str();
    const zxrun::CommandLine& line = *parsed.line;
    EXPECT_TRUE(line.listServices);
    // Listing services and listing one service's fields are separate settings, and only the first
    // may be set here.
    EXPECT_FALSE(line.request.listFields);
    EXPECT_EQ(line.request.server, "https://srv");
    EXPECT_EQ(line.request.port, 8443);
    EXPECT_EQ(line.request.timeout, 3);
    EXPECT_EQ(line.request.user, "ann");
    EXPECT_EQ(line.passwordFile, secret);
    // The connection flags are optional: the bare command parses, and the server stays unset
    // instead of being filled in by the parser.
    zxrun::ParsedCommandLine bare = parse({"services"});
    ASSERT_TRUE(bare.line.has_value()) << errors.str();
    EXPECT_TRUE(bare.line->listServices);
    EXPECT_FALSE(bare.line->request.server.has_value());
}

TEST_F(CommandLineTest, ThePasswordComesFromAVariableOrAFilesFirstLine) {
    zxrun::CommandLine line;
    // With neither source named the password is empty, and that is no error.
    EXPECT_EQ(zxrun::readPassword(line), "");

    line.passwordFile = secret;
    EXPECT_EQ(zxrun::readPassword(line), "pa55 word");

    // Cleared before the variable is set, because the parser refuses a line naming both sources
    // and this one should stay a line it could have produced.
    line.passwordFile.reset();
    line.passwordVariable = "ZXRUN_TEST_PASSWORD";
    // Changes the environment of the whole test process; the last argument lets it replace a value
    // already there.
    setenv("ZXRUN_TEST_PASSWORD", "from the environment", 1);
    EXPECT_EQ(zxrun::readPassword(line), "from the environment");
    // Cleans up and also sets the scene for the next check: a variable that is named but not set
    // must throw, so that a mistyped name is not taken for an empty password.
    unsetenv("ZXRUN_TEST_PASSWORD");
    EXPECT_THROW(zxrun::readPassword(line), zxrun::InputError);
}

}  // namespace
}  // namespace zxtest
