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

class CommandLineTest : public ::testing::Test {
protected:
    zxrun::ParsedCommandLine parse(std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), "zxrun");
        std::vector<const char*> pointers;
        for (const std::string& argument : arguments) pointers.push_back(argument.c_str());
        out.str("");
        errors.str("");
        return zxrun::parseCommandLine(static_cast<int>(pointers.size()), pointers.data(), out, errors);
    }

    TempDirectory files;
    std::string input = files.write("in.csv", "A\n1\n");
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
    ASSERT_TRUE(parsed.line.has_value()) << errors.str();
    const zxrun::CommandLine& line = *parsed.line;
    const zxrun::RequestFlags& request = line.request;
    EXPECT_FALSE(request.listFields);
    EXPECT_EQ(request.service, "echo");
    EXPECT_EQ(request.server, "https://srv");
    EXPECT_EQ(request.port, 8443);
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
    EXPECT_EQ(line.options, (std::vector<Setting>{{"ZXOPTIONS", "(transcode=warn)"}, {"ZXSRVHOST", ""}}));
}

TEST_F(CommandLineTest, UnsetFlagsStayUnset) {
    zxrun::ParsedCommandLine parsed = parse({"run", "--service", "echo", "--input", input, "--output", "o.csv"});
    ASSERT_TRUE(parsed.line.has_value()) << errors.str();
    const zxrun::RequestFlags& request = parsed.line->request;
    EXPECT_FALSE(request.server.has_value());
    EXPECT_FALSE(request.port.has_value());
    EXPECT_FALSE(request.timeout.has_value());
    EXPECT_FALSE(request.minServerVersion.has_value());
    EXPECT_FALSE(request.macros.has_value());
    EXPECT_EQ(request.blockSize, 1000);
    EXPECT_EQ(parsed.line->encoding, zxhost::HostEncoding::utf8);
}

TEST_F(CommandLineTest, ListTakesItsOutputAndQuiet) {
    zxrun::ParsedCommandLine parsed = parse({"list", "--service", "echo", "--quiet", "--password-env", "PW"});
    ASSERT_TRUE(parsed.line.has_value()) << errors.str();
    EXPECT_TRUE(parsed.line->request.listFields);
    EXPECT_TRUE(parsed.line->request.quiet);
    EXPECT_EQ(parsed.line->output, "");
    EXPECT_EQ(parsed.line->passwordVariable, "PW");

    parsed = parse({"list", "--service", "echo", "--output", "fields.csv"});
    ASSERT_TRUE(parsed.line.has_value());
    EXPECT_EQ(parsed.line->output, "fields.csv");
    EXPECT_FALSE(parsed.line->request.quiet);
}

// Both commands take the output flags; without them the name decides (tools/output_choice.h).
TEST_F(CommandLineTest, BothCommandsTakeTheOutputFlags) {
    struct FlagCase {
        std::vector<std::string> arguments;
        std::optional<zxrun::OutputFormat> format;
        bool gzip;
    };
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
    };
    for (const std::vector<std::string>& arguments : cases) {
        zxrun::ParsedCommandLine parsed = parse(arguments);
        std::string shown;
        for (const std::string& argument : arguments) shown += argument + " ";
        EXPECT_FALSE(parsed.line.has_value()) << shown;
        EXPECT_EQ(parsed.exitStatus, 2) << shown;
        EXPECT_FALSE(errors.str().empty()) << shown;
    }
}

TEST_F(CommandLineTest, HelpIsNoError) {
    zxrun::ParsedCommandLine parsed = parse({"run", "--help"});
    EXPECT_FALSE(parsed.line.has_value());
    EXPECT_EQ(parsed.exitStatus, 0);
    EXPECT_NE(out.str().find("--password-file"), std::string::npos);
}

TEST_F(CommandLineTest, ThePasswordComesFromAVariableOrAFilesFirstLine) {
    zxrun::CommandLine line;
    EXPECT_EQ(zxrun::readPassword(line), "");

    line.passwordFile = secret;
    EXPECT_EQ(zxrun::readPassword(line), "pa55 word");

    line.passwordFile.reset();
    line.passwordVariable = "ZXRUN_TEST_PASSWORD";
    setenv("ZXRUN_TEST_PASSWORD", "from the environment", 1);
    EXPECT_EQ(zxrun::readPassword(line), "from the environment");
    unsetenv("ZXRUN_TEST_PASSWORD");
    EXPECT_THROW(zxrun::readPassword(line), zxrun::InputError);
}

}  // namespace
}  // namespace zxtest
