// zxrun as a child process against a reference server with users: the
// password, read from a file or from a variable, never shows on zxrun's
// standard output or error nor in the server's access log, whatever the
// outcome; a URL's user information is shown masked. zxsrvd passwd never
// shows the password it stores.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "protocol/scram.h"
#include "server/reference_server.h"
#include "tests/server/server_fixture.h"
#include "tests/support/child_process.h"
#include "tests/support/named_cases.h"
#include "tests/support/test_certificates.h"
#include "tests/support/unused_port.h"
#include "tests/tools/temp_directory.h"

namespace zxtest {
namespace {

// Runs zxrun against a reference server that knows one user, once for each pairing of a connection
// form with a row of runCases, and searches what zxrun and the server wrote for two canary
// passwords. A row decides the command line and the expected result; the fixture starts the server
// and owns the files and the access log. Two further tests stand apart from that table: one checks
// which connection failures come with a reason, the other stores a password with zxsrvd passwd and
// then logs in against the file it made.
constexpr const char* user = "analyst";
// The two passwords are long and unlike any other text here, so finding one in an output is no
// coincidence. Both are plain letters and digits, so the right one can stand in a URL without
// escaping.
const std::string password = "Zr4wZxrunCanaryRight";
const std::string wrongPassword = "Zr4wZxrunCanaryWrong";
constexpr const char* passwordVariable = "ZXRUN_SECURITY_PASSWORD";

// The first form of a password found in text: as it is, or in Basic credentials.
std::optional<std::string> leakIn(const std::string& text) {
    // Both passwords are looked for in every case, because a run given the wrong one must not
    // bring out the right one either.
    for (const std::string& secret : {password, wrongPassword}) {
        // Base64 hides the plain text, so a logged Authorization header would pass a search for
        // the password alone. The form found is returned, so a failed comparison with nullopt
        // shows which one leaked.
        for (const std::string& form : {secret, zxprotocol::base64Encode(std::string(user) + ":" + secret)}) {
            if (text.find(form) != std::string::npos) return form;
        }
    }
    return std::nullopt;
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The form decides the port and, for https, the URL scheme. Wireline keeps the http scheme and is
// chosen by an extra option.
enum class Form { http, https, wireline };

struct FormCase {
    const char* name;
    Form form;
};

enum class Source { file, variable };

struct RunCase {
    const char* name;
    bool list;
    const char* service;
    Source source;
    // Chooses the password given by file or variable only; a URL that carries user information
    // holds the right one regardless.
    bool rightPassword;
    // When false, the server still runs, but zxrun is sent to an unused port instead. The access
    // log must then stay empty.
    bool serverUp;
    bool userInfoInUrl;  // --server carries "analyst:<password>@"
    int status;          // zxrun's exit status
    const char* errorPart;  // a part of standard error
};

class ZxrunPasswords : public ::testing::TestWithParam<std::tuple<FormCase, RunCase>> {
protected:
    void SetUp() override {
        const TestCertificates& certificates = TestCertificates::shared();
        zxserver::ServerOptions options = freePortOptions(accessLines);
        // No port is fixed in advance, so the tests ask the running server for its ports through
        // portOf.
        options.httpsPort = 0;
        options.certificateFile = certificates.serverCertificate();
        options.keyFile = certificates.serverKey();
        // Only the right password is registered, which is what makes the wrong-password rows fail.
        options.usersFile = writeUsersFile(directory, {{user, password}});
        server = startServer(options);
    }

    int portOf(Form form) const {
        switch (form) {
            case Form::http: return server->httpPort();
            case Form::https: return server->httpsPort();
            case Form::wireline: return server->wirelinePort();
        }
        // Reached only by a value outside the enumeration. The switch has no default, so a
        // compiler can warn when a new form is not handled.
        return -1;
    }

    // Members are destroyed in reverse order, so the server goes before the access log and the
    // directory it was set up with. Keep it declared after them.
    ScratchDirectory directory;
    AccessLines accessLines;
    std::unique_ptr<zxserver::ReferenceServer> server;
    TempDirectory files;
};

TEST_P(ZxrunPasswords, AreNeverShown) {
    const auto& [formCase, row] = GetParam();
    Form form = formCase.form;
    std::string scheme = form == Form::https ? "https://" : "http://";
    // The password here is the right one even in the row that gives a wrong one by variable. That
    // row expects status 12, so the URL's password must not rescue the login.
    std::string url = scheme + (row.userInfoInUrl ? std::string(user) + ":" + password + "@" : "") + "127.0.0.1";
    int port = row.serverUp ? portOf(form) : unusedPort();
    const std::string& given = row.rightPassword ? password : wrongPassword;
    std::string output = files.path("out.csv");
    std::vector<std::string> arguments = {row.list ? "list" : "run", "--service", row.service, "--output", output,
                                          "--server", url, "--port", std::to_string(port), "--user", user,
                                          "--module", ZXRUN_MODULE};
    if (!row.list) {
        arguments.insert(arguments.end(), {"--input", files.write("in.csv", "EMAIL\nann@example.com\nbo@example\n"),
                                           "--jobs", "1"});
    }
    if (form == Form::wireline) arguments.insert(arguments.end(), {"--option", "ZXOPTIONS=(zxsrvprotocol=wireline)"});
    // The https runs need this CA to accept the server's certificate; the variable is set for the
    // other forms too, which keeps the rows alike.
    std::map<std::string, std::string> environment = {{"ZXSRV_CA_FILE", TestCertificates::shared().caCertificate()}};
    if (row.source == Source::file) {
        // The file ends in a newline, as an editor would leave it. The rows that expect status 0
        // therefore also show that the newline is not taken as part of the password.
        arguments.insert(arguments.end(), {"--password-file", files.write("password", given + "\n")});
    } else {
        arguments.insert(arguments.end(), {"--password-env", passwordVariable});
        environment[passwordVariable] = given;
    }

    ProcessOutcome outcome = runProcess(ZXRUN_PROGRAM, arguments, environment);

    EXPECT_EQ(outcome.status, row.status) << outcome.errors;
    EXPECT_TRUE(contains(outcome.errors, row.errorPart)) << outcome.errors;
    EXPECT_EQ(leakIn(outcome.out), std::nullopt) << outcome.out;
    EXPECT_EQ(leakIn(outcome.errors), std::nullopt) << outcome.errors;
    EXPECT_EQ(leakIn(TempDirectory::read(output)), std::nullopt);
    // The leak checks would also pass if the URL were never printed. This one requires it to
    // appear with the user kept and the password replaced by three asterisks, in the rows where
    // the connection error quotes it.
    if (row.userInfoInUrl && !row.serverUp) {
        EXPECT_TRUE(contains(outcome.errors, scheme + user + ":***@127.0.0.1")) << outcome.errors;
    }
    server->stop();
    std::vector<std::string> lines = accessLines.lines();
    // Without this the loop below could pass by having no lines to look at. It also tells a
    // refused login, which reaches the server, from an unreachable port, as both expect status 12
    // and return code 1012.
    EXPECT_EQ(lines.empty(), !row.serverUp);
    for (const std::string& line : lines) EXPECT_EQ(leakIn(line), std::nullopt) << line;
}

// The values are positional and several neighbours are bools, so a field added in the middle of
// RunCase can shift them without a compile error. The 15 rows run under each of three forms,
// giving 45 tests.
const RunCase runCases[] = {
    {"RunFromAFile", false, "email_check", Source::file, true, true, false, 0, "2 rows in, 2 rows out"},
    {"RunFromAVariable", false, "email_check", Source::variable, true, true, false, 0, "2 rows in, 2 rows out"},
    {"ListFromAFile", true, "email_check", Source::file, true, true, false, 0, "listed 4 fields"},
    {"ListFromAVariable", true, "email_check", Source::variable, true, true, false, 0, "listed 4 fields"},
    {"RunWrongPasswordFromAFile", false, "email_check", Source::file, false, true, false, 12, "return code 1012"},
    {"RunWrongPasswordFromAVariable", false, "email_check", Source::variable, false, true, false, 12,
     "return code 1012"},
    {"ListWrongPassword", true, "email_check", Source::variable, false, true, false, 12, "return code 1012"},
    {"RunUnknownService", false, "nosuch", Source::file, true, true, false, 12, "no service is called nosuch"},
    {"ListUnknownService", true, "nosuch", Source::variable, true, true, false, 12, "no service is called nosuch"},
    {"RunServerDown", false, "email_check", Source::file, true, false, false, 12, "return code 1012"},
    {"ListServerDown", true, "email_check", Source::variable, true, false, false, 12, "return code 1012"},
    {"RunUserInfoInUrl", false, "email_check", Source::variable, true, true, true, 0, "2 rows in, 2 rows out"},
    {"RunUserInfoInUrlServerDown", false, "email_check", Source::file, true, false, true, 12, "return code 1012"},
    {"ListUserInfoInUrlServerDown", true, "email_check", Source::variable, true, false, true, 12,
     "return code 1012"},
    {"RunUserInfoInUrlWrongPassword", false, "email_check", Source::variable, false, true, true, 12,
     "return code 1012"},
};

INSTANTIATE_TEST_SUITE_P(Outcomes, ZxrunPasswords,
                         ::testing::Combine(::testing::Values(FormCase{"Http", Form::http},
                                                              FormCase{"Https", Form::https},
                                                              FormCase{"Wireline", Form::wireline}),
                                            ::testing::ValuesIn(runCases)),
                         [](const auto& info) {
                             // Test names must be unique and free of punctuation; joining the two
                             // parts gives, for example, HttpRunFromAFile.
                             return std::string(std::get<0>(info.param).name) + std::get<1>(info.param).name;
                         });

// The host's log says only that the server could not be reached; zxrun
// adds the connector's reason, which names what to do about a certificate.
TEST(ZxrunConnectorReasons, AreShownWhenTheLogGivesNone) {
    const TestCertificates& certificates = TestCertificates::shared();
    AccessLines accessLines;
    zxserver::ServerOptions options = freePortOptions(accessLines);
    // No users file is set in this test, so the runs below pass no user and no password.
    options.httpsPort = 0;
    options.certificateFile = certificates.serverCertificate();
    options.keyFile = certificates.serverKey();
    std::unique_ptr<zxserver::ReferenceServer> server = startServer(options);
    TempDirectory files;
    std::string input = files.write("in.csv", "EMAIL\nann@example.com\n");
    struct Case {
        const char* title;
        std::string url;
        int port;
        std::string caFile;  // ZXSRV_CA_FILE; empty: not set
        std::vector<std::string> reason;
    };
    // Built after the server has started, because the rows read its port. The first and last rows
    // differ only in the CA file, so trust alone accounts for their different outcomes.
    const std::vector<Case> cases = {
        {"a certificate no trusted CA signed", "https://localhost", server->httpsPort(), "",
         {"zxrun: the connector's reason: TLS failed: the server's certificate is not trusted", "ZXSRV_CA_FILE"}},
        {"no server listening", "http://127.0.0.1", unusedPort(), "",
         {"zxrun: the connector's reason: The server cannot be reached"}},
        {"a trusted certificate: no reason to give", "https://localhost", server->httpsPort(),
         certificates.caCertificate(), {}},
    };
    for (const Case& test : cases) {
        ProcessOutcome outcome = runProcess(
            ZXRUN_PROGRAM,
            {"run", "--service", "email_check", "--input", input, "--output", files.path("out.csv"), "--server",
             test.url, "--port", std::to_string(test.port), "--module", ZXRUN_MODULE, "--jobs", "1"},
            {{"ZXSRV_CA_FILE", test.caFile}});
        // An empty reason list stands for a run that must succeed.
        EXPECT_EQ(outcome.status, test.reason.empty() ? 0 : 12) << test.title << ": " << outcome.errors;
        for (const std::string& part : test.reason) {
            EXPECT_TRUE(contains(outcome.errors, part)) << test.title << ": " << outcome.errors;
        }
        if (test.reason.empty()) {
            // The bare word is searched for, so a reason in any wording would fail the check.
            EXPECT_FALSE(contains(outcome.errors, "reason")) << outcome.errors;
        }
    }
}

// The password goes to zxsrvd in a file, not among the arguments. What it prints and what it
// stores are both searched, and the stored file then serves a real server.
TEST(ZxsrvdPasswd, StoresAVerifierAndNeverShowsThePassword) {
    TempDirectory files;
    std::string usersFile = files.path("users");
    std::string typed = files.write("typed", password + "\n");

    ProcessOutcome stored = runProcess(ZXSRVD_PROGRAM, {"passwd", user, "--users", usersFile}, {}, typed);

    // The rest of the test needs the users file, so a failure here ends it.
    ASSERT_EQ(stored.status, 0) << stored.errors;
    EXPECT_EQ(leakIn(stored.out), std::nullopt) << stored.out;
    EXPECT_EQ(leakIn(stored.errors), std::nullopt) << stored.errors;
    std::string file = TempDirectory::read(usersFile);
    // Shows that the entry was written, so the leak check that follows does not pass on an empty
    // file.
    EXPECT_TRUE(contains(file, std::string(user) + ":")) << file;
    EXPECT_EQ(leakIn(file), std::nullopt) << file;
    // The verifier it stored lets the password in, and no other.
    AccessLines accessLines;
    zxserver::ServerOptions options = freePortOptions(accessLines);
    options.wirelinePort = -1;
    options.usersFile = usersFile;
    std::unique_ptr<zxserver::ReferenceServer> server = startServer(options);
    std::string input = files.write("in.csv", "EMAIL\nann@example.com\n");
    // The wrong password must fail with 12; otherwise success with the right one could come from a
    // server that lets anyone in.
    for (const std::string& given : {password, wrongPassword}) {
        ProcessOutcome outcome =
            runProcess(ZXRUN_PROGRAM, {"run", "--service", "email_check", "--input", input, "--output",
                                       files.path("out.csv"), "--server", "127.0.0.1", "--port",
                                       std::to_string(server->httpPort()), "--user", user, "--password-env",
                                       passwordVariable, "--module", ZXRUN_MODULE, "--jobs", "1"},
                       {{passwordVariable, given}});
        EXPECT_EQ(outcome.status, given == password ? 0 : 12) << outcome.errors;
    }
}

}  // namespace
}  // namespace zxtest
