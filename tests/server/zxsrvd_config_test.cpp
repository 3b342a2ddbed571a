// zxsrvd's configuration file (--config): the settings it gives, the command
// line winning over it, the settings logged at start, a bad file as a usage
// error, and the example shipped in packaging/ as a file zxsrvd takes.
#include <httplib.h>

#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "protocol/json_codec.h"
#include "tests/server/server_fixture.h"
#include "tests/server/service_blocks.h"
#include "tests/server/zxsrvd_child.h"
#include "tests/support/child_process.h"
#include "tests/support/test_certificates.h"

namespace {

using zxtest::ZxsrvdChild;

// The path of the example, set by the build; the text itself is read with fileText.
const std::string exampleConfig = ZXTEST_EXAMPLE_CONFIG;

// Posts rows copies of the same valid row, so only the number of rows changes from call to call.
// Gives the HTTP status, or 0 when no reply came, which no expected status can be mistaken for.
int runStatus(int port, std::size_t rows) {
    std::vector<zxtest::Row> block(rows, zxtest::Row{"ann@example.com"});
    httplib::Client client("127.0.0.1", port);
    auto result = client.Post("/v1/services/email_check/run",
                              zxprotocol::encodeJson(zxtest::makeBlock({{"EMAIL", 0, 254}}, block)), "application/json");
    return result ? result->status : 0;
}

// directory stays declared first: the initializers of errors and config call it, and members are
// built in order of declaration. gtest makes a new fixture for each test, so no test sees
// another's files.
class ZxsrvdConfig : public ::testing::Test {
protected:
    zxtest::ScratchDirectory directory;
    std::string errors = directory.file("stderr");
    std::string config = directory.file("zxsrvd.conf");
};

TEST_F(ZxsrvdConfig, TheFileGivesSettingsAndTheCommandLineWins) {
    zxtest::writeFile(config, "# a comment\n"
                              "http-port = 0\n"
                              "wireline-port = -1\n"
                              "max-rows = 2\n"
                              "server-version = \"8.0\"\n");
    // server-version is the one setting given in both places: 8.0 in the file, 7.3 here. The reply
    // below must therefore say major 7, minor 3.
    ZxsrvdChild program({"--config", config, "--server-version", "7.3"}, errors);
    ASSERT_TRUE(program.awaitListening());
    EXPECT_GT(program.port("http"), 0);
    // port() gives -1 for a form missing from the "listening" line, and its pattern takes digits
    // only, so this holds when no wireline port was announced.
    EXPECT_EQ(program.port("wireline"), -1) << "the file's wireline-port = -1";

    auto version = httplib::Client("127.0.0.1", program.port("http")).Get("/v1/version");
    ASSERT_TRUE(version);
    EXPECT_EQ(version->body, R"({"major":7,"minor":3})") << "the command line wins";
    EXPECT_EQ(runStatus(program.port("http"), 2), 200);
    EXPECT_EQ(runStatus(program.port("http"), 3), 413) << "the file's max-rows = 2";

    std::string log = program.log();
    std::smatch settings;
    // The first group is where the settings came from, the second the rest of that line with the
    // settings themselves.
    ASSERT_TRUE(std::regex_search(log, settings, std::regex("zxsrvd: settings \\(([^)]*)\\):([^\n]*)\n"))) << log;
    EXPECT_EQ(settings[1].str(), config + " and the command line");
    // grace-seconds and max-text are set neither in the file nor on the command line, so their
    // defaults have to be logged too. The leading space keeps a name from matching the tail of a
    // longer one.
    for (const char* shown : {" http-port=0", " wireline-port=-1", " max-rows=2", " server-version=7.3",
                              " grace-seconds=30", " max-text=32767"}) {
        EXPECT_NE(settings[2].str().find(shown), std::string::npos) << shown << " in " << settings[2];
    }
    program.signal(SIGTERM);
    EXPECT_EQ(program.exitStatus(), std::optional<int>(0));
}

// A bad file is a usage error: status 2, the file named, nothing served.
TEST_F(ZxsrvdConfig, ABadFileIsAUsageError) {
    struct Bad {
        const char* what;
        std::optional<std::string> text;  // none: no file there
        // Texts standard error must hold. The last two cases expect the flag's spelling, with its
        // dashes, though the file gives the name without them.
        std::vector<std::string> said;
    };
    std::vector<Bad> cases = {
        {"an unknown setting", "http-port = 0\nhttp-prot = 1\n", {config, "http-prot"}},
        {"not a setting line", "[[broken\n", {config, "[[broken"}},
        {"no file", std::nullopt, {config}},
        {"a value not of its kind", "http-port = \"many\"\n", {"--http-port", "many"}},
        {"a value its check refuses", "grace-seconds = -1\n", {"--grace-seconds"}},
    };
    for (const Bad& bad : cases) {
        SCOPED_TRACE(bad.what);
        // Without this the "no file" case would find the file the case before it wrote. Removing a
        // file that is not there, as in the first case, is no error.
        std::filesystem::remove(config);
        if (bad.text) zxtest::writeFile(config, *bad.text);
        ZxsrvdChild program({"--config", config, "--wireline-port", "0"}, errors);
        EXPECT_EQ(program.exitStatus(), std::optional<int>(2));
        std::string log = program.log();
        for (const std::string& text : bad.said) EXPECT_NE(log.find(text), std::string::npos) << text << " in " << log;
        EXPECT_EQ(log.find("zxsrvd: settings"), std::string::npos) << log;
    }
}

TEST_F(ZxsrvdConfig, PasswdWritesTheUsersFileTheConfigurationNames) {
    std::string configured = directory.file("configured-users"), other = directory.file("other-users");
    zxtest::writeFile(config, "users = \"" + configured + "\"\n");
    std::string password = directory.file("password");
    zxtest::writeFile(password, "a long passphrase\n");
    struct Store {
        const char* name;
        std::vector<std::string> passwdFlags;
        std::string written;
    };
    // Both runs read the same configuration: ann's has no --users and must write the configured
    // file, bob's names another file and must write that one.
    for (const Store& store : {Store{"ann", {}, configured}, Store{"bob", {"--users", other}, other}}) {
        std::vector<std::string> arguments = {"--config", config, "passwd", store.name};
        arguments.insert(arguments.end(), store.passwdFlags.begin(), store.passwdFlags.end());
        zxtest::ProcessOutcome outcome = zxtest::runProcess(ZXSRVD_PATH, arguments, {}, password);
        EXPECT_EQ(outcome.status, 0) << outcome.errors;
        // rfind from position 0 can match only at the start, so the file must begin with "ann:" or
        // "bob:".
        EXPECT_EQ(zxtest::fileText(store.written).rfind(std::string(store.name) + ":", 0), 0u) << store.written;
    }
    // The flag replaces the configured file; bob must not land in both.
    EXPECT_EQ(zxtest::fileText(configured).find("bob:"), std::string::npos);
}

// The example names every flag of --help, and with every setting uncommented
// (the paths and ports made this test's) zxsrvd takes it and serves.
TEST_F(ZxsrvdConfig, TheExampleNamesEveryFlagAndIsAFileZxsrvdTakes) {
    std::string example = zxtest::fileText(exampleConfig);
    // fileText gives an empty string for a file it can't open, so a wrong path stops here.
    ASSERT_FALSE(example.empty()) << exampleConfig;
    zxtest::ProcessOutcome help = zxtest::runProcess(ZXSRVD_PATH, {"--help"});
    std::set<std::string> flags;
    // Only a flag that opens a help line after two spaces counts, not one mentioned further along
    // a line.
    std::regex flag(R"(\n  --([a-z][a-z-]*))");
    for (auto match = std::sregex_iterator(help.out.begin(), help.out.end(), flag); match != std::sregex_iterator();
         ++match) {
        flags.insert((*match)[1]);
    }
    // Should the layout of --help change so that the pattern finds next to nothing, the loop below
    // would pass without checking much; this fails instead.
    ASSERT_GT(flags.size(), 10u) << help.out;
    for (const char* notASetting : {"help", "version", "config"}) flags.erase(notASetting);
    for (const std::string& name : flags) {
        EXPECT_NE(example.find("\n# " + name + " = "), std::string::npos) << name << " is not in " << exampleConfig;
    }

    const zxtest::TestCertificates& certificates = zxtest::TestCertificates::shared();
    std::string users = zxtest::writeUsersFile(directory, {{"ann", "apple"}});
    // Values are written into the file as they stand, so strings carry their own quotes while
    // numbers and true go bare. Port 0 lets the system choose free ports.
    const std::map<std::string, std::string> ours = {
        {"http-port", "0"}, {"wireline-port", "0"}, {"https-port", "0"},
        {"cert", '"' + certificates.serverCertificate() + '"'}, {"key", '"' + certificates.serverKey() + '"'},
        {"users", '"' + users + '"'}, {"quiet", "true"},
    };
    std::istringstream lines(example);
    std::string uncommented;
    std::regex setting(R"(# ([a-z][a-z-]*) = (.*))");
    for (std::string line; std::getline(lines, line);) {
        std::smatch match;
        // The whole line must have the form "# name = value"; other lines are dropped. A line for
        // quiet becomes "quiet = true" from the map above, and a name not in the map keeps the
        // example's value.
        if (!std::regex_match(line, match, setting)) continue;
        auto own = ours.find(match[1]);
        uncommented += match[1].str() + " = " + (own == ours.end() ? match[2].str() : own->second) + "\n";
    }
    zxtest::writeFile(config, uncommented);
    // No other flag is given, so the ports, users and certificate can come only from the file.
    ZxsrvdChild program({"--config", config}, errors);
    ASSERT_TRUE(program.awaitListening()) << uncommented;
    EXPECT_EQ(zxtest::versionStatus(program.port("http"), "ann", "apple"), 200);
    EXPECT_GT(program.port("https"), 0);
    program.signal(SIGTERM);
    EXPECT_EQ(program.exitStatus(), std::optional<int>(0)) << program.log();
}

}  // namespace
