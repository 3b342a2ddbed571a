// The procedure end to end through each real connector: zxsrvpl1 called
// through the stand-in host, the connector library loaded by name from the
// build directory, and the reference server started in the test on ports
// chosen at run time. Nothing is simulated in between.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "connectors/service_connector.h"
#include "host/table.h"
#include "platform/messages.h"
#include "protocol/scram.h"
#include "server/reference_server.h"
#include "tests/connectors/connector_driver.h"
#include "tests/connectors/loopback_peer.h"
#include "tests/support/logged_messages.h"
#include "tests/support/module_fixture.h"
#include "tests/support/request_record.h"
#include "tests/support/scoped_environment.h"
#include "tests/support/test_certificates.h"
#include "zxsrv.h"

namespace {

namespace fs = std::filesystem;
using zxhost::characterColumn;
using zxhost::numericColumn;
using zxhost::Table;
using zxtest::Logged;

// The users file and the fixture's request share this pair, so the log-in succeeds unless a test
// replaces one half, as the wrong password test does.
constexpr const char* user = "analyst";
constexpr const char* password = "pw-Secret1";
// Seconds since 1970 in UTC: 19724 days of 86400 make 1704153600, and 03:04:05 adds 11045.
constexpr double secondsAt20240102T030405 = 1704164645;

using ScopedEnvironment = zxtest::ScopedVariable;

// The form decides the URL's scheme, the server port to call, the option string and whether a CA
// file is set.
enum class Form { http, https, wireline };

// One parameter of the suite: name ends the test's name, form steers the fixture, and library is
// what each recorded load is compared with.
struct WireForm {
    const char* name;
    Form form;
    const char* library;  // the connector the module loads
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// WireForm; without it a failing test would show the struct as raw bytes.
void PrintTo(const WireForm& form, std::ostream* out) { *out << form.name; }

std::string trimmed(std::string text) {
    // For an empty or all-blank text find_last_not_of gives npos, and npos + 1 wraps to 0, so
    // everything is erased. For "x y" followed by blanks the last other character is at 2 and the
    // erasure begins at 3.
    text.erase(text.find_last_not_of(' ') + 1);
    return text;
}

// The steady clock keeps the measured time right when the machine's wall clock is set during a
// test.
double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// A users file with one user, in a scratch directory of the test.
class UsersFile {
public:
    UsersFile() {
        // The process id keeps test processes running side by side out of each other's directory.
        // Within one process the name is the same each time, so two of these objects must not be
        // alive together: the first destroyed would delete the other's file.
        directory_ = fs::temp_directory_path() / ("zxsrv-users-" + std::to_string(::getpid()));
        fs::create_directories(directory_);
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before a server can be given its path. The line holds the user and a verifier
        // made from the password, not the password itself.
        std::ofstream(path()) << user << ":" << zxprotocol::formatVerifier(zxprotocol::makeVerifier(password)) << "\n";
    }
    ~UsersFile() { fs::remove_all(directory_); }
    std::string path() const { return (directory_ / "users").string(); }

private:
    fs::path directory_;
};

// A test normally calls startServer, fills the input, adjusts the request and then uses call; the
// outcome is in returnCode, the output table, the host's log and the block ids the server kept.
// Changes to port, blockSize or timeout have to come before call.
class EndToEndTest : public zxtest::ModuleTest,
                     public ::testing::WithParamInterface<WireForm>,
                     protected zxtest::RequestRecord {
protected:
    EndToEndTest() {
        port = 0;
        // Blocks of two rows cut the three echo rows into a block of 2 and a block of 1, so a
        // plain run already crosses a block boundary.
        blockSize = 2;
        timeout = 5;
        request.userName = user;
        request.password = password;
        request.trimText = 1;
    }

    void SetUp() override {
        ModuleTest::SetUp();
        host.extensions().enableLibraries(true);
        // Only the wireline form needs an option; HTTP and HTTPS are told apart by the scheme that
        // url() gives.
        if (form() == Form::wireline) setOptionString("(zxsrvprotocol=wireline)");
        if (form() == Form::https) caFile.emplace("ZXSRV_CA_FILE", zxtest::TestCertificates::shared().caCertificate());
        // Port 0 lets the system pick a free port, so the real number is known only after the
        // start, when startServer reads it back.
        options.httpPort = 0;
        options.wirelinePort = 0;
        options.httpsPort = 0;
        options.certificateFile = zxtest::TestCertificates::shared().serverCertificate();
        options.keyFile = zxtest::TestCertificates::shared().serverKey();
        options.usersFile = users.path();
    }

    void TearDown() override {
        // A test that never starts a server leaves the optional empty. One that has stopped the
        // server itself gets a second stop here, so stop has to bear being called twice.
        if (server) server->stop();
        ModuleTest::TearDown();
    }

    Form form() const { return GetParam().form; }

    void startServer() {
        server.emplace(options);
        std::string reason;
        ASSERT_TRUE(server->start(reason)) << reason;
        // All three listeners get a port, and the request is pointed at the one that speaks the
        // tested form's protocol.
        port = form() == Form::http ? server->httpPort() : form() == Form::https ? server->httpsPort() : server->wirelinePort();
    }

    // The wireline form uses an http URL as well; its option string and port are what set it apart
    // from plain HTTP.
    std::string url() const { return form() == Form::https ? "https://127.0.0.1" : "http://127.0.0.1"; }

    void call(const char* service, Table& in, Table& out) {
        // The request holds only a pointer to the text, so the URL is kept in a member that
        // outlives the call, not in a temporary.
        serverUrl = url();
        request.serviceName = service;
        request.serverUrl = serverUrl.c_str();
        request.inputTable = in.handle();
        request.outputTable = out.handle();
        zxsrvpl1(nullptr, &request);
        // Every load went to the connector library of the build directory.
        for (const zxhost::ExtensionLoad& load : host.extensions().loads()) {
            // The whole path is compared, so a library of the right name loaded from another
            // directory fails the test.
            EXPECT_EQ(load.library, std::string(ZXTEST_CONNECTOR_DIR) + "/lib" + GetParam().library + ".so");
        }
    }

    std::vector<Logged> logged() { return zxtest::numberedMessages(host.log()); }

    // The echo service's input table: every field type, a blank text and a missing number.
    void fillEchoInput() { fillEchoInput(input); }
    void fillEchoInput(Table& table) {
        // The tests address columns by position: texts are 0 and 1, numbers 2 to 5. A column added
        // in front would shift them all.
        for (const char* name : {"S1", "S2"}) ASSERT_TRUE(table.addColumn(characterColumn(name, 16)));
        for (const char* name : {"N1", "N2", "B1", "D1"}) ASSERT_TRUE(table.addColumn(numericColumn(name)));
        table.appendRow({std::string("Ann Smith"), std::string("x y"), 1.5, 42.0, 1.0, secondsAt20240102T030405});
        table.appendRow({std::string("Bo"), std::string(""), -2.25, -7.0, 0.0, 0.0});
        // The last value is one day and half a second after the start of 1970, so a path that
        // keeps whole seconds only would change it.
        table.appendRow({std::string("Cy"), std::string("last"), std::nan(""), 0.0, 1.0, 86400.5});
    }

    // Members are destroyed in reverse order, so the server is gone before the environment
    // variables are restored and the directory of the users file is removed. Keep server declared
    // after them.
    UsersFile users;
    std::optional<ScopedEnvironment> caFile;
    ScopedEnvironment noExtensionPath{"ZXSRV_EXTENSION_PATH", std::nullopt};
    // One request per block, whatever the machine's cores, unless a test sets more.
    ScopedEnvironment oneConnection{"ZXSRV_CONNECTIONS", "1"};
    zxserver::ServerOptions options;
    std::optional<zxserver::ReferenceServer> server;
    Table input;
    Table output;
    std::string serverUrl;
};

TEST_P(EndToEndTest, RunModeSendsEveryFieldTypeThereAndBack) {
    startServer();
    fillEchoInput();

    call("echo", input, output);

    ASSERT_EQ(returnCode, returnFinished) << host.log().text();
    EXPECT_TRUE(logged().empty()) << host.log().text();
    ASSERT_EQ(output.rowCount(), 3);
    ASSERT_EQ(output.columns().size(), 6u);
    for (int row = 0; row < 3; ++row) {
        // Character columns have a fixed width, so both sides lose their trailing blanks before
        // they are compared.
        EXPECT_EQ(trimmed(output.text(row, 0)), trimmed(input.text(row, 0))) << row;
        EXPECT_EQ(trimmed(output.text(row, 1)), trimmed(input.text(row, 1))) << row;
        for (int column = 2; column < 6; ++column) {
            double sent = input.number(row, column);
            double back = output.number(row, column);
            // NaN equals nothing, itself included, so a missing value needs a test of its own. The
            // other values, such as 1.5, -2.25 and 86400.5, are exact in binary and can be
            // compared for equality.
            if (std::isnan(sent)) {
                EXPECT_TRUE(std::isnan(back)) << "a missing value comes back missing, column " << column;
            } else {
                EXPECT_EQ(back, sent) << "row " << row << ", column " << column;
            }
        }
    }
    std::vector<std::string> ids = server->blockIds();
    EXPECT_EQ(ids.size(), 2u) << "blocks of 2 rows";
    // A set drops duplicates, so equal sizes mean that the two blocks had different ids.
    EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()).size(), ids.size());
}

TEST_P(EndToEndTest, RunModeSendsTheMacrosWithEveryBlock) {
    startServer();
    ASSERT_TRUE(input.addColumn(numericColumn("AMOUNT")));
    ASSERT_TRUE(input.addColumn(numericColumn("COUNT")));
    input.appendRow({12.5, 4.0});
    input.appendRow({30.0, 5.0});
    input.appendRow({2.5, std::nan("")});
    request.macroText = "'LIMIT'='100'";

    call("amount_score", input, output);

    ASSERT_EQ(returnCode, returnFinished) << host.log().text();
    ASSERT_EQ(output.rowCount(), 3);
    // Column 0 is AMOUNT times COUNT: 12.5 times 4 is 50, within the limit, so column 2 is 0; 30
    // times 5 is 150, which is above 100 and turns it to 1.
    EXPECT_EQ(output.number(0, 0), 50.0);
    EXPECT_EQ(output.number(0, 1), 16.0);
    EXPECT_EQ(output.number(0, 2), 0.0);
    EXPECT_EQ(output.number(1, 0), 150.0);
    EXPECT_EQ(output.number(1, 2), 1.0) << "150 is above the LIMIT of 100, not the default 1000";
    // The third row has no COUNT, so its product must come back missing and not as 0.
    EXPECT_TRUE(std::isnan(output.number(2, 0)));
}

// Blocks of 1000 rows in four parts at once, each on a connection of its own:
// the rows come back in their order, with each part's id at the server. The
// HTTP connectors take the setting from the option string (the host's, as
// the module hands them its GCB); the wireline connector, given none, from
// the environment.
TEST_P(EndToEndTest, SplitBlocksComeBackInRowOrder) {
    startServer();
    if (form() == Form::wireline) {
        setOptionString("(zxsrvprotocol=wireline)");
    } else {
        setOptionString("(connections=4)");
    }
    // For the HTTP forms the environment keeps saying 1, so the four parts checked below can only
    // come from the option string. The variable returns to the fixture's value when the test ends.
    ScopedEnvironment connections("ZXSRV_CONNECTIONS", form() == Form::wireline ? "4" : "1");
    for (const char* name : {"S1", "S2"}) ASSERT_TRUE(input.addColumn(characterColumn(name, 16)));
    for (const char* name : {"N1", "N2", "B1", "D1"}) ASSERT_TRUE(input.addColumn(numericColumn(name)));
    const int rows = 2000;
    for (int row = 0; row < rows; ++row) {
        // The text, N1, N2 and D1 differ in every row, so a row or a part put back in the wrong
        // place shows at once.
        input.appendRow({"row " + std::to_string(row), std::string("x"), row + 0.5, static_cast<double>(-row),
                         static_cast<double>(row % 2), secondsAt20240102T030405 + row});
    }
    // 2000 rows make two blocks, and four connections split each into parts of 250 rows.
    blockSize = 1000;

    call("echo", input, output);

    ASSERT_EQ(returnCode, returnFinished) << host.log().text();
    ASSERT_EQ(output.rowCount(), rows);
    for (int row = 0; row < rows; ++row) {
        // A fatal check stops at the first wrong row; one misplaced part would otherwise report
        // hundreds.
        ASSERT_EQ(trimmed(output.text(row, 0)), "row " + std::to_string(row)) << row;
        ASSERT_EQ(output.number(row, 2), row + 0.5) << row;
        ASSERT_EQ(output.number(row, 3), -row) << row;
        ASSERT_EQ(output.number(row, 4), row % 2) << row;
        ASSERT_EQ(output.number(row, 5), secondsAt20240102T030405 + row) << row;
    }
    std::vector<std::string> ids = server->blockIds();
    // Parts sent at the same time may arrive in any order, so the ids are gathered in sorted
    // containers. The multiset keeps repeats, since each range occurs once per block.
    std::multiset<std::string> suffixes;
    std::set<std::string> blocks;
    for (const std::string& id : ids) {
        std::size_t dot = id.find('.');
        ASSERT_NE(dot, std::string::npos) << id;
        // An id is the block's own id, a dot and the range of rows. The ranges count from the
        // block's first row, not the table's, so the second block has .0-249 again.
        blocks.insert(id.substr(0, dot));
        suffixes.insert(id.substr(dot));
    }
    EXPECT_EQ(blocks.size(), 2u);
    EXPECT_EQ(suffixes, (std::multiset<std::string>{".0-249", ".0-249", ".250-499", ".250-499", ".500-749",
                                                    ".500-749", ".750-999", ".750-999"}));
}

TEST_P(EndToEndTest, ListModeDescribesTheService) {
    startServer();
    request.listFields = 1;
    Table listing;

    call("name_standardize", input, listing);

    ASSERT_EQ(returnCode, returnFinished) << host.log().text();
    std::vector<std::string> names;
    // The listing has one row for each field of the service, with the field's name in column 0.
    for (int64_t row = 0; row < listing.rowCount(); ++row) names.push_back(trimmed(listing.text(row, 0)));
    EXPECT_EQ(names, (std::vector<std::string>{"NAME", "NAME_STD", "GIVEN", "FAMILY", "MATCH_CODE"}));
    EXPECT_TRUE(server->blockIds().empty()) << "nothing is run";
}

TEST_P(EndToEndTest, TransientRefusalIsSentAgainAndAMalformedOneIsNot) {
    startServer();
    fillEchoInput();
    blockSize = 0;  // one block
    // One run is refused with 503 and a wait of one second. The server keeps the id of a refused
    // run too, so a single block leaves two ids.
    server->failNextRuns(1, 503, 1);
    auto start = std::chrono::steady_clock::now();

    call("echo", input, output);

    ASSERT_EQ(returnCode, returnFinished) << host.log().text();
    EXPECT_EQ(output.rowCount(), 3);
    std::vector<std::string> ids = server->blockIds();
    ASSERT_EQ(ids.size(), 2u);
    EXPECT_EQ(ids[0], ids[1]) << "the resend carries the block's id";
    if (form() != Form::wireline) {
        EXPECT_GE(secondsSince(start), 1.0) << "the Retry-After is waited for";
    }

    Table secondInput, secondOutput;
    fillEchoInput(secondInput);
    server->failNextRuns(1, 400);
    call("echo", secondInput, secondOutput);

    EXPECT_EQ(returnCode, returnServiceFailed);
    // The ids add up over both calls: two from the first, and one more from the run that got the
    // 400. A resend would have made four.
    EXPECT_EQ(server->blockIds().size(), 3u) << "a 400 is not sent again";
    EXPECT_EQ(logged(), (std::vector<Logged>{{messageConnectorError, {"LVC", "Bad request", "a failure injected for a test"}}}));
}

TEST_P(EndToEndTest, WrongPasswordTakesTheRefusedCredentialsPath) {
    startServer();
    fillEchoInput();
    request.password = "not-the-password";

    call("echo", input, output);

    EXPECT_EQ(returnCode, returnServiceFailed);
    EXPECT_EQ(logged(), (std::vector<Logged>{{messageCredentialsRefused, {}}}));
    // The search covers the log's whole text, not just its numbered messages, so the password may
    // not appear in any line.
    EXPECT_EQ(host.log().text().find("not-the-password"), std::string::npos);
}

TEST_P(EndToEndTest, UnknownServiceLogsTheServersTexts) {
    startServer();
    fillEchoInput();

    call("nosuch", input, output);

    EXPECT_EQ(returnCode, returnServiceFailed);
    EXPECT_EQ(logged(), (std::vector<Logged>{{messageConnectorError, {"BXG", "Unknown service", "no service is called nosuch"}}}));
}

TEST_P(EndToEndTest, ServerDownFailsToConnect) {
    fillEchoInput();
    // No server is started here, so the fixture's port of 0 is replaced by one on which nothing
    // listens. The message must name the URL and this port as separate inserts.
    port = zxtest::unusedPort();

    call("echo", input, output);

    EXPECT_EQ(returnCode, returnServiceFailed);
    EXPECT_EQ(logged(), (std::vector<Logged>{{messageConnectFailed, {url(), std::to_string(port)}}}));
}

TEST_P(EndToEndTest, ServerStoppedInTheMiddleOfARunEndsTheRun) {
    startServer();
    fillEchoInput();
    // Six rows now make three blocks of two, so the stop falls between a finished block and two
    // that are still to come.
    for (int row = 0; row < 3; ++row) input.appendRow({std::string("more"), std::string("rows"), 1.0, 2.0, 1.0, 0.0});
    // The table is read row by row as the blocks are built: the server stops
    // when the first row of the second block is read.
    int64_t next = 0;
    input.setRowSource([&](uint8_t* row) {
        if (next == input.rowCount()) return false;
        // Rows 0 and 1 form the first block, so next is 2 exactly when the second block's first
        // row is asked for. The row is still delivered, and the failure comes from sending the
        // block, not from reading the table.
        if (next == 2) server->stop();
        std::memcpy(row, input.rowBytes(next).data(), static_cast<std::size_t>(input.rowLength()));
        ++next;
        return true;
    });
    // A time-out far beyond anything the run takes: had the connector waited
    // for it, the run would take at least that long.
    timeout = 120;
    auto start = std::chrono::steady_clock::now();

    call("echo", input, output);

    // Half of the time-out is 60 seconds: ample for a slow machine, yet out of reach for a
    // connector that waits the full 120.
    EXPECT_LT(secondsSince(start), timeout / 2) << "the stopped server is not waited for";
    EXPECT_EQ(returnCode, returnServiceFailed);
    EXPECT_EQ(output.rowCount(), 2) << "the first block's results were written";
    std::vector<Logged> messages = logged();
    // The size check is fatal because the lines below index the first message.
    ASSERT_EQ(messages.size(), 1u) << host.log().text();
    EXPECT_EQ(messages[0].number, messageConnectorError);
    EXPECT_EQ(messages[0].inserts.at(0), "LVC");
    EXPECT_EQ(messages[0].inserts.at(1), "The server cannot be reached");
}

// The last argument turns each parameter into a test name suffix, such as Http, which must be
// unique and made of characters GoogleTest accepts. A new connector needs a line here and, if its
// protocol is new, a Form that the fixture handles.
INSTANTIATE_TEST_SUITE_P(Connectors, EndToEndTest,
                         ::testing::Values(WireForm{"Http", Form::http, "jwcnx"},
                                           WireForm{"Https", Form::https, "jwcnxssl"},
                                           WireForm{"Wireline", Form::wireline, "jwcnxwln"}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- TLS trust ----

class TlsTrustTest : public ::testing::Test {
protected:
    // Each test brings its own certificate and key, and calls this before open, which asks the
    // running server for its HTTPS port.
    void start(const std::string& certificate, const std::string& key) {
        zxserver::ServerOptions options;
        options.httpPort = -1;
        options.wirelinePort = -1;
        options.httpsPort = 0;
        options.certificateFile = certificate;
        options.keyFile = key;
        server.emplace(options);
        std::string reason;
        ASSERT_TRUE(server->start(reason)) << reason;
    }

    // A TLS connector made while ZXSRV_CA_FILE names the file (or is unset).
    zxtest::ConnectorPointer connector(std::optional<std::string> caFile) {
        // The variable is restored on return, before any open, so these tests rely on the
        // connector taking in the CA file's name while it is created.
        ScopedEnvironment environment("ZXSRV_CA_FILE", caFile);
        return zxtest::ConnectorPointer(zxconnectors::createConnector(zxconnectors::ConnectorKind::tls, nullptr));
    }

    int32_t open(Connector* tls, const std::string& host) {
        std::string url = "https://" + host;
        // Returns the connector's status as it is: 0 for an open connection, connectorTlsFailed
        // when the certificate is not accepted. The URL text lives only until this returns.
        return tls->infoOpen(tls, url.c_str(), server->httpsPort());
    }

    const zxtest::TestCertificates& certificates = zxtest::TestCertificates::shared();
    std::optional<zxserver::ReferenceServer> server;
};

TEST_F(TlsTrustTest, CertificateOfTheCaFileIsTrustedForItsHosts) {
    start(certificates.serverCertificate(), certificates.serverKey());
    zxtest::ConnectorPointer tls = connector(certificates.caCertificate());
    // One connector is opened for both hosts in turn, so the certificate must cover the address as
    // well as the name. The version request then shows that the connection also answers.
    for (const char* host : {"127.0.0.1", "localhost"}) {
        ASSERT_EQ(open(tls.get(), host), 0) << host << ": " << zxtest::infoErrorOf(tls.get()).detail;
        int32_t major = 0, minor = 0;
        EXPECT_EQ(tls->infoGetServerVersion(tls.get(), nullptr, nullptr, &major, &minor, nullptr), 0);
    }
}

TEST_F(TlsTrustTest, CertificateForAnotherHostIsRefused) {
    start(certificates.wrongHostCertificate(), certificates.wrongHostKey());
    zxtest::ConnectorPointer tls = connector(certificates.caCertificate());
    EXPECT_EQ(open(tls.get(), "127.0.0.1"), connectorTlsFailed);
    // The connector trusts the test CA here, which leaves the host as the reason for the refusal,
    // and the error detail has to name that host.
    EXPECT_NE(zxtest::infoErrorOf(tls.get()).detail.find("127.0.0.1"), std::string::npos)
        << zxtest::infoErrorOf(tls.get()).detail;
}

TEST_F(TlsTrustTest, CertificateOfAnUnknownCaIsRefused) {
    start(certificates.serverCertificate(), certificates.serverKey());
    zxtest::ConnectorPointer tls = connector(std::nullopt);
    EXPECT_EQ(open(tls.get(), "127.0.0.1"), connectorTlsFailed) << "the system's store does not know the CA";
    // A CA file that does not exist still gives a connector; the failure shows up only when it is
    // opened.
    zxtest::ConnectorPointer missing = connector("/nonexistent/ca.pem");
    EXPECT_EQ(open(missing.get(), "127.0.0.1"), connectorTlsFailed);
}

// Kept apart from EndToEndTest because it needs a server with the wrong certificate and runs for
// TLS alone, not once per connector.
class TlsProcedureTest : public zxtest::ModuleTest, protected zxtest::RequestRecord {};

TEST_F(TlsProcedureTest, CertificateForAnotherHostEndsTheCallBeforeAnyRequest) {
    host.extensions().enableLibraries(true);
    ScopedEnvironment caFile("ZXSRV_CA_FILE", zxtest::TestCertificates::shared().caCertificate());
    zxserver::ServerOptions options;
    options.httpPort = -1;
    options.wirelinePort = -1;
    options.httpsPort = 0;
    options.certificateFile = zxtest::TestCertificates::shared().wrongHostCertificate();
    options.keyFile = zxtest::TestCertificates::shared().wrongHostKey();
    zxserver::ReferenceServer server(options);
    std::string reason;
    ASSERT_TRUE(server.start(reason)) << reason;
    Table input, output;
    ASSERT_TRUE(input.addColumn(characterColumn("NAME", 16)));
    input.appendRow({std::string("ann")});
    port = server.httpsPort();
    timeout = 5;
    request.serviceName = "name_standardize";
    request.serverUrl = "https://127.0.0.1";
    request.trimText = 1;
    request.inputTable = input.handle();
    request.outputTable = output.handle();

    zxsrvpl1(nullptr, &request);

    EXPECT_EQ(returnCode, returnServiceFailed);
    // At the level of the procedure a failed handshake is reported as a failure to connect, with
    // the URL and port, not with a TLS message of its own.
    EXPECT_EQ(zxtest::numberedMessages(host.log()),
              (std::vector<Logged>{{messageConnectFailed, {"https://127.0.0.1", std::to_string(port)}}}));
    // No option string is set, so the https scheme alone must have led the module to the TLS
    // connector.
    EXPECT_EQ(host.extensions().loadedNames(), (std::vector<std::string>{"jwcnxssl"}));
    EXPECT_EQ(server.requestCount(), 0) << "the handshake fails before any request";
}

}  // namespace
