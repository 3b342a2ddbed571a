// zxsrvd, the program: started as a child process on free ports, stopped
// with SIGTERM; and its passwd command.
#include <httplib.h>

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "server/users.h"
#include "tests/server/server_fixture.h"
#include "tests/server/wireline_client.h"
#include "tests/support/child_process.h"
#include "tests/support/test_certificates.h"

namespace {

// A file that cannot be opened reads as an empty string, the same as an empty file, so a test that
// must tell the two apart needs a check of its own.
std::string readText(const std::string& path) {
    std::ifstream file(path);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// zxsrvd with the given arguments: standard input from a text, standard
// output through a pipe, standard error into a file.
class Zxsrvd : public zxtest::ChildProcess {
public:
    // The child's whole configuration goes to the base class constructor, so the arguments, the
    // input text and the error file are fixed before any member of Zxsrvd could be used.
    Zxsrvd(std::vector<std::string> arguments, const std::string& errorFile, const std::string& input = "")
        : ChildProcess(ZXSRVD_PATH, setup(std::move(arguments), errorFile, input)) {}

private:
    // Static because it runs while the base class argument is being evaluated, when there is no
    // Zxsrvd object to call it on yet.
    static zxtest::ChildSetup setup(std::vector<std::string> arguments, const std::string& errorFile,
                                    const std::string& input) {
        zxtest::ChildSetup setup;
        setup.arguments = std::move(arguments);
        setup.input = input;
        setup.errorFile = errorFile;
        return setup;
    }
};

// The ports of the "listening" line: http=N wireline=M https=K.
std::map<std::string, int> listeningPorts(const std::string& line) {
    std::map<std::string, int> ports;
    // The order of the alternatives does no harm: on "https=5" the regex first tries "http", finds
    // "s" where "=" must follow, and goes on to "https". The regex needs a name of its own because
    // the iterator keeps a pointer to it for the whole loop.
    std::regex port(R"((http|wireline|https)=(\d+))");
    for (auto match = std::sregex_iterator(line.begin(), line.end(), port); match != std::sregex_iterator(); ++match) {
        // A listener missing from the line gets no entry, so the size of the map counts the open
        // listeners: "http=4101 wireline=4102" gives two.
        ports[(*match)[1]] = std::stoi((*match)[2]);
    }
    return ports;
}

class ZxsrvdProgram : public ::testing::Test {
protected:
    zxtest::ScratchDirectory directory;
    // Declared after the directory because members are initialised in order of declaration, and
    // this path is made from the directory.
    std::string errors = directory.file("stderr");
};

TEST_F(ZxsrvdProgram, ServesOnFreePortsAndStopsOnSigterm) {
    // Port 0 lets the system choose, so parallel runs do not collide; the numbers chosen are known
    // only from the line the program prints.
    Zxsrvd program({"--http-port", "0", "--wireline-port", "0", "--server-version", "8.0"}, errors);
    ASSERT_TRUE(program.started());
    auto line = program.line();
    // An ASSERT, since the line is dereferenced below; on failure the program's own error output
    // says why it did not start.
    ASSERT_TRUE(line) << readText(errors);
    // With a start position of 0, rfind can match only at the very beginning, which makes this a
    // prefix test.
    EXPECT_EQ(line->rfind("zxsrvd listening: ", 0), 0u) << *line;
    auto ports = listeningPorts(*line);
    // No --https-port was given, so exactly http and wireline may appear.
    ASSERT_EQ(ports.size(), 2u) << *line;

    auto version = httplib::Client("127.0.0.1", ports["http"]).Get("/v1/version");
    // The result is true when a response arrived at all, whatever its status; without this check
    // the body below would be read through an empty result.
    ASSERT_TRUE(version);
    EXPECT_EQ(version->body, R"({"major":8,"minor":0})");
    zxtest::WirelineClient wireline(ports["wireline"]);
    auto welcome = wireline.greet();
    ASSERT_TRUE(welcome);
    EXPECT_EQ(welcome->type, zxprotocol::FrameType::welcome);

    program.signal(SIGTERM);  // with the wireline connection still open
    EXPECT_EQ(program.exitStatus(), std::optional<int>(0));
    // Read once the exit status is known, when the child can add no more lines.
    std::string log = readText(errors);
    EXPECT_NE(log.find("request=\"GET /v1/version\" status=200"), std::string::npos) << log;
    EXPECT_NE(log.find("form=wireline request=\"hello\""), std::string::npos) << log;
}

TEST_F(ZxsrvdProgram, QuietServerWithHttpsOnlyStopsOnSigint) {
    const zxtest::TestCertificates& certificates = zxtest::TestCertificates::shared();
    // A port of -1 leaves that listener out, so https is the one entry expected in the listening
    // line.
    Zxsrvd program({"--http-port", "-1", "--wireline-port", "-1", "--https-port", "0", "--cert",
                    certificates.serverCertificate(), "--key", certificates.serverKey(), "--quiet"},
                   errors);
    auto line = program.line();
    ASSERT_TRUE(line) << readText(errors);
    auto ports = listeningPorts(*line);
    ASSERT_EQ(ports.size(), 1u) << *line;
    // The host name matters here: with verification on, the certificate must match "localhost" as
    // well as lead back to the test authority.
    httplib::SSLClient client("localhost", ports["https"]);
    client.set_ca_cert_path(certificates.caCertificate().c_str());
    client.enable_server_certificate_verification(true);
    auto version = client.Get("/v1/version");
    ASSERT_TRUE(version) << httplib::to_string(version.error());
    EXPECT_EQ(version->status, 200);
    program.signal(SIGINT);
    EXPECT_EQ(program.exitStatus(), std::optional<int>(0));
    // The access log lines of the first test carry "request=", so the absence of that key after a
    // served request shows that --quiet took effect.
    EXPECT_EQ(readText(errors).find("request="), std::string::npos) << "quiet means no access log";
}

// A usage error ends with 2 whatever its kind (as zxrun's do); a server
// that cannot start with 1.
TEST_F(ZxsrvdProgram, RefusesWhatItCannotDo) {
    struct Refused {
        std::vector<std::string> arguments;
        int status;
        const char* errorPart;
    };
    // The cases with status 2 fail on the command line itself. The two with status 1 are well
    // formed but name an address that is not loopback or a users file that is absent.
    std::vector<Refused> cases = {
        {{"--server-version", "nine"}, 2, "MAJOR.MINOR"},
        {{"--https-port", "0"}, 2, "--https-port requires"},
        {{"--colour"}, 2, "--colour"},
        {{"--http-port", "many"}, 2, "--http-port"},
        {{"passwd"}, 2, "NAME"},
        {{"--http-port", "0", "--wireline-port", "0", "--listen", "0.0.0.0"}, 1, "loopback"},
        {{"--http-port", "0", "--wireline-port", "0", "--users", directory.file("absent")}, 1, "does not exist"},
    };
    for (const Refused& refused : cases) {
        Zxsrvd program(refused.arguments, errors);
        EXPECT_EQ(program.exitStatus(), std::optional<int>(refused.status)) << refused.arguments.front();
        EXPECT_NE(readText(errors).find(refused.errorPart), std::string::npos) << readText(errors);
    }
}

TEST_F(ZxsrvdProgram, TellsItsVersionAndHelpWithStatus0) {
    Zxsrvd version({"--version"}, errors);
    // Compared with the whole output, so any extra line would fail the test.
    EXPECT_EQ(version.rest(), std::string("zxsrvd ") + ZXSRV_VERSION + "\n");
    EXPECT_EQ(version.exitStatus(), std::optional<int>(0));
    Zxsrvd help({"--help"}, errors);
    std::string text = help.rest();
    EXPECT_NE(text.find("--version"), std::string::npos) << text;
    EXPECT_EQ(help.exitStatus(), std::optional<int>(0));
}

TEST_F(ZxsrvdProgram, PasswdStoresAVerifierAndNeverThePassword) {
    std::string users = directory.file("users");
    const std::string first = "correct horse", second = "battery staple";
    // Three runs but two names: the third run replaces ann's entry, which is why the file must
    // hold 2 users at the end and accept only the second password for ann.
    for (const auto& [name, password] : {std::pair{"ann", first}, std::pair{"bob", first}, std::pair{"ann", second}}) {
        // The password travels through standard input, ended by a newline, and is not among the
        // arguments.
        Zxsrvd program({"passwd", name, "--users", users}, errors, password + "\n");
        EXPECT_EQ(program.exitStatus(), std::optional<int>(0)) << readText(errors);
        std::string shown = program.rest() + readText(errors);
        EXPECT_EQ(shown.find(password), std::string::npos) << shown;
    }
    std::string text = readText(users);
    EXPECT_EQ(text.find(first), std::string::npos);
    EXPECT_EQ(text.find(second), std::string::npos);
    struct stat status {};
    ASSERT_EQ(::stat(users.c_str(), &status), 0);
    // The mask drops the file type bits of st_mode; what remains must be read and write for the
    // owner and nothing for others.
    EXPECT_EQ(status.st_mode & 0777, 0600u);

    // Loaded with the UserDirectory class itself, so the test depends on what the entries mean and
    // not on the layout of the file.
    zxserver::UserDirectory directoryOfUsers;
    std::string reason;
    ASSERT_TRUE(directoryOfUsers.load(users, reason)) << reason;
    EXPECT_EQ(directoryOfUsers.size(), 2u);
    EXPECT_TRUE(zxprotocol::checkPassword(*directoryOfUsers.find("ann"), second));
    EXPECT_FALSE(zxprotocol::checkPassword(*directoryOfUsers.find("ann"), first));
    EXPECT_TRUE(zxprotocol::checkPassword(*directoryOfUsers.find("bob"), first));

    // The server takes them.
    Zxsrvd program({"--http-port", "0", "--wireline-port", "-1", "--users", users}, errors);
    auto line = program.line();
    ASSERT_TRUE(line) << readText(errors);
    httplib::Client client("127.0.0.1", listeningPorts(*line)["http"]);
    auto refused = client.Get("/v1/version");
    ASSERT_TRUE(refused);
    // With a users file even the version request needs credentials; the same client then succeeds
    // once it sends ann's current password.
    EXPECT_EQ(refused->status, 401);
    client.set_basic_auth("ann", second);
    auto accepted = client.Get("/v1/version");
    ASSERT_TRUE(accepted);
    EXPECT_EQ(accepted->status, 200);
    program.signal(SIGTERM);
    EXPECT_EQ(program.exitStatus(), std::optional<int>(0));
}

TEST_F(ZxsrvdProgram, PasswdRefusesAnEmptyPasswordAndABadName) {
    std::string users = directory.file("users");
    {
        // Empty input, not even a newline, has to end as a failure with status 1, not as an entry
        // with an empty password.
        Zxsrvd program({"passwd", "ann", "--users", users}, errors, "");
        EXPECT_EQ(program.exitStatus(), std::optional<int>(1));
        EXPECT_NE(readText(errors).find("no password"), std::string::npos) << readText(errors);
    }
    {
        // In HTTP Basic authentication the first colon ends the user name, so a name such as "a:b"
        // could not be told from user "a".
        Zxsrvd program({"passwd", "a:b", "--users", users}, errors, "secret\n");
        EXPECT_EQ(program.exitStatus(), std::optional<int>(1));
    }
    // Neither refused run may leave a users file behind, not even an empty one.
    EXPECT_FALSE(std::filesystem::exists(users));
}

}  // namespace
