// Security checks across the whole path: the procedure called through the
// stand-in host, the real connector libraries, and the reference server on
// loopback ports chosen at run time.
//
// - A password never shows: not in a host log line, not in what the module
//   hands the host's log routines, not in a connector's error text, not in
//   the server's access log; a URL's user information is shown masked.
// - A server with users refuses every request that does not authenticate.
// - A TLS connector never talks to a server whose certificate it cannot
//   verify.
// - A block beyond the server's limits ends in a clear error, never a crash.
#include <gtest/gtest.h>
#include <httplib.h>

#include <cmath>
#include <cstdarg>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/connector.h"
#include "connectors/service_connector.h"
#include "host/log_format.h"
#include "host/message_catalog.h"
#include "host/table.h"
#include "platform/host.h"
#include "platform/messages.h"
#include "protocol/json_codec.h"
#include "protocol/scram.h"
#include "protocol/wireline.h"
#include "server/reference_server.h"
#include "tests/connectors/connector_driver.h"
#include "tests/connectors/loopback_peer.h"
#include "tests/server/server_fixture.h"
#include "tests/server/wireline_client.h"
#include "tests/support/logged_messages.h"
#include "tests/support/module_fixture.h"
#include "tests/support/named_cases.h"
#include "tests/support/request_record.h"
#include "tests/support/scoped_environment.h"
#include "tests/support/test_certificates.h"
#include "zxsrv.h"

namespace {

using zxhost::characterColumn;
using zxhost::numericColumn;
using zxhost::Table;
using zxprotocol::FrameType;
using zxtest::PrintTo;

constexpr const char* user = "analyst";
// Distinctive texts: found wherever they leak to, and nowhere else.
const std::string password = "Kq7vLeakCanaryRight";
// The three passwords share their first letters, so one search for those letters finds any of
// them, even when cut short.
const std::string wrongPassword = "Kq7vLeakCanaryWrong";
// Belongs to the second user of the users files and is not among secretForms; the HTTP refusals
// cover it by searching for the shared first letters.
const std::string otherUsersPassword = "Kq7vLeakCanaryOther";

// Every form in which a password could leak: as it is, and in the Basic
// credentials that carry it.
std::vector<std::string> secretForms() {
    // Yields four texts, two for each password. The base64 form must be listed on its own because
    // a search for the plain password does not find it there.
    std::vector<std::string> forms;
    for (const std::string& secret : {password, wrongPassword}) {
        forms.push_back(secret);
        forms.push_back(zxprotocol::base64Encode(std::string(user) + ":" + secret));
    }
    return forms;
}

// The secret form found in text, or nothing.
std::optional<std::string> leakIn(const std::string& text) {
    // Returns the secret itself and not just true, so that a failed comparison with std::nullopt
    // prints which form was found.
    for (const std::string& secret : secretForms()) {
        if (text.find(secret) != std::string::npos) return secret;
    }
    return std::nullopt;
}

using ScopedEnvironment = zxtest::ScopedVariable;

// ---- What the module hands the host's log routines ----
//
// The stand-in host masks URLs and registered secrets when it shows a log
// entry, which would hide a module that passes a password on. These
// routines record every text as the module handed it, then log it as the
// host does.

struct RawEntry {
    int32_t number = 0;               // 0: a free line
    std::vector<std::string> values;  // the inserts as handed over
    std::string text;                 // the line they make, unmasked
};

// The log routines below are plain functions without a context argument, so they reach the running
// test through this pointer. LoopbackProcedure sets it before it installs them and clears it after
// the server has stopped; they must not run while it is null.
std::vector<RawEntry>* rawEntries = nullptr;

// Reads the arguments to their end while formatting, so callers pass a copy whenever they still
// need the list themselves.
void recordRaw(int32_t number, std::string_view format, std::va_list* arguments) {
    zxhost::ArgumentValues values(arguments);
    zxhost::FormattedText formatted = zxhost::formatLog(format, values);
    rawEntries->push_back(RawEntry{number, formatted.values, formatted.text});
}

// Takes the place of the host's numbered log routine. The arguments are needed twice, once for the
// record and once for the host's own log, so that the tests can compare what was handed over with
// what the host shows.
int32_t rawXpmlog(int32_t set, int32_t number, ...) {
    std::va_list arguments;
    va_start(arguments, number);
    std::va_list copy;
    // A va_list can be walked only once. Without the copy the host's log would go on reading where
    // the recording stopped.
    va_copy(copy, arguments);
    // A number that has no text in the catalogue is left out of the record but still goes to the
    // host's log below.
    if (std::optional<std::string_view> format = zxhost::messageFormat(set, number)) recordRaw(number, *format, &copy);
    va_end(copy);
    zxhost::ArgumentValues inserts(&arguments);
    zxhost::Host::active().log().logNumbered(set, number, inserts);
    va_end(arguments);
    return 0;
}

int32_t rawXpslog(const char* format, ...) {
    std::va_list arguments;
    va_start(arguments, format);
    std::va_list copy;
    va_copy(copy, arguments);
    // A null format is recorded as an empty line, while the host's log is handed the null itself
    // and deals with it in its own way.
    recordRaw(0, format != nullptr ? format : "", &copy);
    va_end(copy);
    zxhost::ArgumentValues values(&arguments);
    zxhost::Host::active().log().logLine(format, values);
    va_end(arguments);
    return 0;
}

// Offers one text as the inserts of a message, for the log routine that takes a plain pointer and
// no argument list. The pointer is borrowed and must outlive the object.
class SingleText final : public zxhost::FormatValues {
public:
    explicit SingleText(const char* text) : text_(text) {}
    int64_t nextInteger() override { return 0; }
    // Gives the text once and null from then on, so a format that asks for more texts than there
    // are does not repeat it.
    const char* nextText() override { return std::exchange(text_, nullptr); }

private:
    const char* text_;
};

int32_t rawXpmrlog(void*, int32_t set, int32_t number, const char* text) {
    // A null text is recorded as the insert "(null)" but as an empty line, because a std::string
    // must not be made from a null pointer.
    rawEntries->push_back(RawEntry{number, {text != nullptr ? text : "(null)"}, text != nullptr ? text : ""});
    SingleText insert(text);
    zxhost::Host::active().log().logNumbered(set, number, insert);
    return 0;
}

// ---- The procedure through each connector ----

enum class Form { http, https, wireline };

// Pairs a way of reaching the server with the name that starts the test's name.
struct WireForm {
    const char* name;
    Form form;
};

// The procedure against a reference server with one user; the server's
// access log and everything logged are kept.
class LoopbackProcedure : public zxtest::ModuleTest, protected zxtest::RequestRecord {
protected:
    // The request keeps raw pointers. Name and password point at constants of this file, which
    // outlive every test. The port stays 0 until startServer or the test itself fills it in.
    LoopbackProcedure() {
        port = 0;
        timeout = 5;
        request.userName = user;
        request.password = password.c_str();
        request.trimText = 1;
    }

    void SetUp() override {
        ModuleTest::SetUp();
        // Set before the three routines are installed, since they write through it as soon as the
        // module logs.
        rawEntries = &raw;
        // The three replacements record and then pass on, so host.log() still fills as usual and
        // both views of a message can be checked.
        host.install(serviceVector, xpmlogSlot, reinterpret_cast<HostOperation>(&rawXpmlog));
        host.install(serviceVector, xpslogSlot, reinterpret_cast<HostOperation>(&rawXpslog));
        host.install(serviceVector, xpmrlogSlot, reinterpret_cast<HostOperation>(&rawXpmrlog));
        host.extensions().enableLibraries(true);
        options = zxtest::freePortOptions(accessLines);
        // Port 0 lets the system choose a free one; startServer asks the running server for the
        // real number. The certificate and the key are there for this listener.
        options.httpsPort = 0;
        options.certificateFile = zxtest::TestCertificates::shared().serverCertificate();
        options.keyFile = zxtest::TestCertificates::shared().serverKey();
        // With a users file the server demands a login. The second user makes it possible to offer
        // a password that is valid, but for another name.
        options.usersFile = zxtest::writeUsersFile(directory, {{user, password}, {"other", otherUsersPassword}});
    }

    void TearDown() override {
        // A test may have no server at all, as when it expects a refused connection. The server
        // goes first, while everything it might still write to exists.
        if (server) server->stop();
        rawEntries = nullptr;
        ModuleTest::TearDown();
    }

    // Must be called before startServer, which picks the port by the form chosen here.
    void useForm(Form chosen) {
        form = chosen;
        if (form == Form::wireline) setOptionString("(zxsrvprotocol=wireline)");
        // The test CA is not known to the system, so without this variable even the good
        // certificate would be refused. The member keeps the variable set until the fixture ends.
        if (form == Form::https) caFile.emplace("ZXSRV_CA_FILE", zxtest::TestCertificates::shared().caCertificate());
    }

    void startServer() {
        // The options are read here, so tests change versions, limits or certificates before this
        // call.
        server = zxtest::startServer(options);
        port = form == Form::http    ? server->httpPort()
               : form == Form::https ? server->httpsPort()
                                     : server->wirelinePort();
    }

    std::string scheme() const { return form == Form::https ? "https://" : "http://"; }

    // Makes one call of the procedure and leaves the outcome in the request record, where tests
    // read returnCode. The URL is passed as a pointer into the member serverUrl, so that string
    // must not be changed while the request is in use.
    void call(const char* service, Table& in, Table& out) {
        request.serviceName = service;
        request.serverUrl = serverUrl.c_str();
        request.inputTable = in.handle();
        request.outputTable = out.handle();
        zxsrvpl1(nullptr, &request);
    }

    // The access log once every request has been answered.
    std::vector<std::string> accessLogAfterStop() {
        if (server) server->stop();
        // The lines are read only after the stop, so that none is still being written when the
        // tests search them.
        return accessLines.lines();
    }

    std::vector<zxtest::Logged> logged() { return zxtest::numberedMessages(host.log()); }

    // The raw inserts of the first message of the number.
    std::vector<std::string> rawInsertsOf(int32_t number) const {
        // Returns the first match in order of logging. A number that was never logged gives an
        // empty list, so callers check the size before they index into it.
        for (const RawEntry& entry : raw) {
            if (entry.number == number) return entry.values;
        }
        return {};
    }

    // Searches the host's log, the raw record and the access log. Reading the access log stops the
    // server, so this has to be the last step of a test.
    void expectNoSecretAnywhere() {
        for (const zxhost::LogEntry& entry : host.log().entries()) {
            EXPECT_EQ(leakIn(entry.line), std::nullopt) << "host log line: " << entry.line;
            for (const std::string& insert : entry.inserts) {
                EXPECT_EQ(leakIn(insert), std::nullopt) << "host log insert: " << insert;
            }
        }
        // The raw record matters most: a password masked only by the host appears here and nowhere
        // else.
        for (const RawEntry& entry : raw) {
            EXPECT_EQ(leakIn(entry.text), std::nullopt) << "handed to the host's log: " << entry.text;
            for (const std::string& value : entry.values) {
                EXPECT_EQ(leakIn(value), std::nullopt) << "insert handed to the host's log: " << value;
            }
        }
        for (const std::string& line : accessLogAfterStop()) {
            EXPECT_EQ(leakIn(line), std::nullopt) << "access log: " << line;
        }
    }

    Form form = Form::http;
    zxtest::ScratchDirectory directory;
    zxtest::AccessLines accessLines;
    std::vector<RawEntry> raw;
    std::optional<ScopedEnvironment> caFile;
    ScopedEnvironment noExtensionPath{"ZXSRV_EXTENSION_PATH", std::nullopt};
    zxserver::ServerOptions options;
    std::unique_ptr<zxserver::ReferenceServer> server;
    std::string serverUrl;
};

const WireForm wireForms[] = {{"Http", Form::http}, {"Https", Form::https}, {"Wireline", Form::wireline}};

// ---- No password anywhere ----

enum class Mode { run, list };
// With down the test uses a port where nobody listens; with tooOld the server runs but reports
// version 8.4.
enum class ServerState { up, down, tooOld };

// One call of the procedure and the outcome it must have. The expected messages are compared as a
// whole list, so an additional or missing message fails the test as well.
struct LeakCase {
    const char* name;
    Mode mode;
    const char* service;
    bool rightPassword;
    ServerState server;
    bool userInfoInUrl;  // the URL carries "analyst:<password>@"
    int32_t returnCode;
    std::vector<int32_t> messages;  // the numbered messages logged
};

class PasswordLeak : public LoopbackProcedure, public ::testing::WithParamInterface<std::tuple<WireForm, LeakCase>> {};

// Makes the call succeed or fail in the way the row describes, checks that it did, and only then
// looks for the password. Without the first part a call that ended early for another reason would
// pass as free of leaks.
TEST_P(PasswordLeak, NoPasswordInAnyLogErrorTextOrAccessLine) {
    const auto& [wire, row] = GetParam();
    useForm(wire.form);
    // Set before startServer, because the running server keeps the options it was started with.
    if (row.server == ServerState::tooOld) options.version = {8, 4};
    if (row.server == ServerState::down) {
        port = zxtest::unusedPort();
    } else {
        startServer();
    }
    // The port is left out of the URL and travels in the request. The URL carries the right
    // password even in the rows with a wrong one.
    serverUrl = scheme() + (row.userInfoInUrl ? std::string(user) + ":" + password + "@" : "") + "127.0.0.1";
    // Only the request gets the wrong password. The row with the right one in the URL still
    // expects refused credentials, so the request's password decides and the URL's does not.
    if (!row.rightPassword) request.password = wrongPassword.c_str();
    Table input, output;
    if (row.mode == Mode::list) {
        // A listing needs no input, so both tables stay without columns; a run needs the six input
        // columns built in the other branch.
        request.listFields = 1;
    } else {
        ASSERT_TRUE(input.addColumn(characterColumn("S1", 16)));
        ASSERT_TRUE(input.addColumn(characterColumn("S2", 16)));
        for (const char* name : {"N1", "N2", "B1", "D1"}) ASSERT_TRUE(input.addColumn(numericColumn(name)));
        input.appendRow({std::string("Ann"), std::string("x"), 1.5, 2.0, 1.0, 0.0});
    }

    call(row.service, input, output);

    EXPECT_EQ(returnCode, row.returnCode) << host.log().text();
    // Collects the numbers in the order of logging, and that order is part of the comparison.
    std::vector<int32_t> numbers;
    for (const zxtest::Logged& message : logged()) numbers.push_back(message.number);
    EXPECT_EQ(numbers, row.messages) << host.log().text();
    if (row.userInfoInUrl) {
        // Wherever the URL is shown, as the module hands it over.
        std::string masked = scheme() + user + ":***@127.0.0.1";
        for (int32_t number : row.messages) {
            // Only these two messages carry the URL; the others have nothing to compare.
            if (number != messageConnectFailed && number != messageServerTooOld) continue;
            std::vector<std::string> inserts = rawInsertsOf(number);
            std::size_t urlAt = number == messageConnectFailed ? 0 : 2;
            // An ASSERT, because the next line would read past the end if the message was not
            // recorded or had fewer inserts.
            ASSERT_GT(inserts.size(), urlAt) << number;
            EXPECT_EQ(inserts[urlAt], masked) << number;
        }
    }
    // Comes last because it stops the server.
    expectNoSecretAnywhere();
}

// Stands above the table because constants of one file are initialised in order and the table
// copies it.
const std::vector<int32_t> none;
// Runs and listings go through the same kinds of failure, each with its own expected message. The
// rows with user information in the URL put the password in a second place from which it could
// reach a log.
const LeakCase leakCases[] = {
    {"RunRightPassword", Mode::run, "echo", true, ServerState::up, false, returnFinished, none},
    {"ListRightPassword", Mode::list, "echo", true, ServerState::up, false, returnFinished, none},
    {"RunWrongPassword", Mode::run, "echo", false, ServerState::up, false, returnServiceFailed,
     {messageCredentialsRefused}},
    {"ListWrongPassword", Mode::list, "echo", false, ServerState::up, false, returnServiceFailed,
     {messageCredentialsRefused}},
    {"RunUnknownService", Mode::run, "nosuch", true, ServerState::up, false, returnServiceFailed,
     {messageConnectorError}},
    {"ListUnknownService", Mode::list, "nosuch", true, ServerState::up, false, returnServiceFailed,
     {messageConnectorError}},
    {"RunServerDown", Mode::run, "echo", true, ServerState::down, false, returnServiceFailed, {messageConnectFailed}},
    {"ListServerDown", Mode::list, "echo", true, ServerState::down, false, returnServiceFailed,
     {messageConnectFailed}},
    {"RunUserInfoInUrl", Mode::run, "echo", true, ServerState::up, true, returnFinished, none},
    {"RunUserInfoInUrlWrongPassword", Mode::run, "echo", false, ServerState::up, true, returnServiceFailed,
     {messageCredentialsRefused}},
    {"ListUserInfoInUrlServerDown", Mode::list, "echo", true, ServerState::down, true, returnServiceFailed,
     {messageConnectFailed}},
    {"RunUserInfoInUrlServerDown", Mode::run, "echo", true, ServerState::down, true, returnServiceFailed,
     {messageConnectFailed}},
    {"RunUserInfoInUrlServerTooOld", Mode::run, "echo", true, ServerState::tooOld, true, returnServiceFailed,
     {messageServerTooOld}},
    {"ListUserInfoInUrlUnknownService", Mode::list, "nosuch", true, ServerState::up, true, returnServiceFailed,
     {messageConnectorError}},
};

// Every row runs over each of the three forms, 3 x 14 = 42 tests, with names such as
// HttpsRunWrongPassword.
INSTANTIATE_TEST_SUITE_P(Paths, PasswordLeak,
                         ::testing::Combine(::testing::ValuesIn(wireForms), ::testing::ValuesIn(leakCases)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) + std::get<1>(info.param).name;
                         });

// A connector's own error texts, on every operation that can fail, with the
// password in the URL it is given.
struct ConnectorKindCase {
    const char* name;
    zxconnectors::ConnectorKind kind;
};

class ConnectorErrorTexts : public ::testing::TestWithParam<ConnectorKindCase> {};

TEST_P(ConnectorErrorTexts, NeverCarryThePasswordOfTheUrl) {
    // The connector is driven directly, without the procedure, so what is read below are its own
    // error texts before anything else could mask them.
    zxtest::ConnectorPointer connector(zxconnectors::createConnector(GetParam().kind, nullptr));
    ASSERT_NE(connector, nullptr);
    const std::string userInfo = std::string(user) + ":" + password + "@";
    // Each URL fails while the connection is being opened, and for a different reason. A message
    // that quotes the URL to explain the failure would therefore show the password.
    const std::vector<std::string> urls = {
        "http://" + userInfo + "127.0.0.1:" + std::to_string(zxtest::unusedPort()),  // nobody listens
        "http://" + userInfo + "127.0.0.1:port",                                      // malformed
        "http://" + userInfo + "[::1",                                                // malformed
        "http://" + userInfo,                                                         // no host
        userInfo + "127.0.0.1:70000",                                                 // no scheme, port out of range
    };
    for (const std::string& url : urls) {
        // The port argument is 0 throughout, since these URLs bring their own port or are meant to
        // lack one.
        EXPECT_NE(connector->infoOpen(connector.get(), url.c_str(), 0), 0) << url;
        // The error is read before infoClose, straight after the call that caused it. Then the
        // same URL goes through runOpen, whose error is kept separately.
        zxtest::ErrorSeen info = zxtest::infoErrorOf(connector.get());
        EXPECT_EQ(leakIn(info.message + " " + info.detail), std::nullopt) << info.message << ": " << info.detail;
        connector->infoClose(connector.get());
        EXPECT_NE(connector->runOpen(connector.get(), url.c_str(), 0, "echo", 1), 0) << url;
        zxtest::ErrorSeen run = zxtest::runErrorOf(connector.get());
        EXPECT_EQ(leakIn(run.message + " " + run.detail), std::nullopt) << run.message << ": " << run.detail;
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, ConnectorErrorTexts,
                         ::testing::Values(ConnectorKindCase{"Plain", zxconnectors::ConnectorKind::plain},
                                           ConnectorKindCase{"Tls", zxconnectors::ConnectorKind::tls},
                                           ConnectorKindCase{"Wireline", zxconnectors::ConnectorKind::wireline}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- A server with users refuses whoever does not authenticate ----

std::string basic(const std::string& name, const std::string& secret) {
    return "Basic " + zxprotocol::base64Encode(name + ":" + secret);
}

// A request and the status it has when the login is right. Two of the paths name an unknown
// service, which separates "not allowed" from "not there".
struct Endpoint {
    const char* name;
    const char* method;
    const char* path;
    int servedStatus;  // the answer with the right credentials
};

// A block of one row for a service of one text input.
zxprotocol::RunRequest oneTextBlock(const char* input, const char* value) {
    // The width of the rows is set to one, to match the single input, before the row is added.
    zxprotocol::RunRequest block;
    block.inputs = {{input, zxprotocol::typeString, 254}};
    block.rows.reset(1);
    block.rows.appendRow(std::vector<std::optional<std::string>>{value});
    return block;
}

// Sent with every POST, including the one to a service that does not exist.
const std::string runBody = zxprotocol::encodeJson(oneTextBlock("EMAIL", "ann@example.com"));

const Endpoint endpoints[] = {
    {"Version", "GET", "/v1/version", 200},
    {"Describe", "GET", "/v1/services/email_check", 200},
    {"DescribeUnknownService", "GET", "/v1/services/nosuch", 404},
    {"Run", "POST", "/v1/services/email_check/run", 200},
    {"RunUnknownService", "POST", "/v1/services/nosuch/run", 404},
    {"UnknownPath", "GET", "/v2/anything", 404},
};

// An empty header and a missing one are different things, hence the optional.
struct Authorization {
    const char* name;
    std::optional<std::string> header;  // nothing: no Authorization header
};

// The password of another user and a valid password under an unknown name show that name and
// password must match as a pair. The last row carries the right password under a scheme other than
// Basic.
const Authorization refusedAuthorizations[] = {
    {"None", std::nullopt},
    {"WrongPassword", basic(user, wrongPassword)},
    {"AnotherUsersPassword", basic(user, otherUsersPassword)},
    {"UnknownUser", basic("nobody", password)},
    {"EmptyPassword", basic(user, "")},
    {"NotBasic", "Bearer " + password},
};

struct HttpFormCase {
    const char* name;
    bool tls;
};

// A server with users that answers over HTTP and HTTPS. HttpRefusals and HttpServed share it, so
// both send their requests to the same setup and differ only in the credentials.
class HttpUsersServer : public ::testing::Test {
protected:
    void SetUp() override {
        zxserver::ServerOptions options = zxtest::freePortOptions(accessLines);
        options.wirelinePort = -1;
        options.httpsPort = 0;
        options.certificateFile = certificates.serverCertificate();
        options.keyFile = certificates.serverKey();
        options.usersFile = zxtest::writeUsersFile(directory, {{user, password}, {"other", otherUsersPassword}});
        server = zxtest::startServer(options);
    }

    // Makes a new client for each request, so no login is carried over. Every method other than
    // GET is sent as a POST with runBody.
    httplib::Result send(bool tls, const Endpoint& endpoint, const httplib::Headers& headers) {
        std::unique_ptr<httplib::Client> client;
        if (tls) {
            client = std::make_unique<httplib::Client>("https://localhost:" + std::to_string(server->httpsPort()));
            // The certificate is verified against the test CA, so an answer over TLS is known to
            // come from this server. A failed check would show as a transport error and not as a
            // status.
            client->set_ca_cert_path(certificates.caCertificate().c_str());
            client->enable_server_certificate_verification(true);
        } else {
            client = std::make_unique<httplib::Client>("http://127.0.0.1:" + std::to_string(server->httpPort()));
        }
        if (std::string(endpoint.method) == "GET") return client->Get(endpoint.path, headers);
        return client->Post(endpoint.path, headers, runBody, "application/json");
    }

    const zxtest::TestCertificates& certificates = zxtest::TestCertificates::shared();
    zxtest::ScratchDirectory directory;
    zxtest::AccessLines accessLines;
    std::unique_ptr<zxserver::ReferenceServer> server;
};

class HttpRefusals : public HttpUsersServer,
                     public ::testing::WithParamInterface<std::tuple<HttpFormCase, Endpoint, Authorization>> {};

TEST_P(HttpRefusals, AreAnswered401AndNothingIsServed) {
    const auto& [form, endpoint, authorization] = GetParam();
    httplib::Headers headers;
    if (authorization.header) headers.emplace("Authorization", *authorization.header);

    httplib::Result result = send(form.tls, endpoint, headers);

    // Without an answer there is no response behind the arrow, so the test has to stop here.
    ASSERT_TRUE(result) << httplib::to_string(result.error());
    EXPECT_EQ(result->status, 401) << result->body;
    // A 401 must name the scheme that would be accepted; clients use this header to decide how to
    // log in.
    EXPECT_EQ(result->get_header_value("WWW-Authenticate"), "Basic realm=\"zxsrvd\"");
    EXPECT_EQ(result->body.find("EMAIL"), std::string::npos) << "nothing of the service is shown: " << result->body;
    // The same endpoints answer 404 once the login is right, as HttpServed shows. Before the login
    // an unknown service must look like a known one.
    EXPECT_EQ(result->body.find("nosuch"), std::string::npos) << "not even whether it exists: " << result->body;
    // The status alone would not show whether the block had been run before the answer was
    // refused.
    EXPECT_TRUE(server->blockIds().empty()) << "no block was run";
    server->stop();
    for (const std::string& line : accessLines.lines()) {
        EXPECT_EQ(leakIn(line), std::nullopt) << line;
        // Searches for the common beginning of all three passwords, which also covers the other
        // user's password and one that was cut short.
        EXPECT_EQ(line.find("Kq7v"), std::string::npos) << line;
    }
}

const HttpFormCase httpForms[] = {{"Http", false}, {"Https", true}};

// Two transports, six endpoints and six bad logins make 72 tests, named like
// HttpRunWithWrongPassword.
INSTANTIATE_TEST_SUITE_P(
    Requests, HttpRefusals,
    ::testing::Combine(::testing::ValuesIn(httpForms), ::testing::ValuesIn(endpoints),
                       ::testing::ValuesIn(refusedAuthorizations)),
    [](const auto& info) {
        return std::string(std::get<0>(info.param).name) + std::get<1>(info.param).name + "With" +
               std::get<2>(info.param).name;
    });

// The same requests with the right credentials are served: the refusals
// above are the credentials', not the requests'.
class HttpServed : public HttpUsersServer, public ::testing::WithParamInterface<std::tuple<HttpFormCase, Endpoint>> {};

TEST_P(HttpServed, WithTheRightCredentials) {
    const auto& [form, endpoint] = GetParam();
    httplib::Result result = send(form.tls, endpoint, {{"Authorization", basic(user, password)}});
    ASSERT_TRUE(result) << httplib::to_string(result.error());
    EXPECT_EQ(result->status, endpoint.servedStatus) << result->body;
    // A block is counted for the unknown service as well, although its answer is 404: the server
    // notes the block id of each POST that passes the login. This also proves that the empty list
    // checked in HttpRefusals means something.
    EXPECT_EQ(server->blockIds().size(), std::string(endpoint.method) == "POST" ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(Requests, HttpServed,
                         ::testing::Combine(::testing::ValuesIn(httpForms), ::testing::ValuesIn(endpoints)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) + std::get<1>(info.param).name;
                         });

// Over wireline the requests are refused until the SCRAM exchange has
// succeeded, and the connection is closed.
class WirelineRefusals : public ::testing::Test {
protected:
    void SetUp() override {
        zxserver::ServerOptions options = zxtest::freePortOptions(accessLines);
        // Only the wireline listener is used by this fixture.
        options.httpPort = -1;
        options.usersFile = zxtest::writeUsersFile(directory, {{user, password}, {"other", otherUsersPassword}});
        // Every refusal here must be the refusal of a wrong login, not the back-off after many.
        options.loginLimits.backoffMilliseconds = 0;
        server = zxtest::startServer(options);
    }

    zxtest::ScratchDirectory directory;
    zxtest::AccessLines accessLines;
    std::unique_ptr<zxserver::ReferenceServer> server;
};

// A request as a frame type and an encoded payload, ready to be sent at a moment when the server
// must not accept it.
struct WirelineRequest {
    const char* name;
    FrameType type;
    std::string payload;
};

const WirelineRequest wirelineRequests[] = {
    {"Version", FrameType::versionRequest, ""},
    {"Describe", FrameType::describeRequest, zxprotocol::encodeText("email_check")},
    {"Run", FrameType::runRequest, zxprotocol::encodeRunRequest("email_check", "b-1", oneTextBlock("EMAIL", "a@b.cd"))},
};

// Tries each request at every point where a login is missing, unfinished or failed. The server
// closes the connection after a refusal, so each attempt needs a client of its own. A frame out of
// turn gets 400, a failed login 401.
TEST_F(WirelineRefusals, EveryRequestWaitsForASuccessfulExchange) {
    using namespace std::chrono_literals;
    for (const WirelineRequest& request : wirelineRequests) {
        SCOPED_TRACE(request.name);
        {
            // A request before hello.
            zxtest::WirelineClient client(server->wirelinePort());
            client.send(request.type, request.payload);
            // The server expects hello as the first frame, so this is an error of order and not of
            // credentials.
            EXPECT_EQ(zxtest::errorIn(client.receive()).status, 400);
            EXPECT_TRUE(client.closedWithin(5s));
        }
        {
            // hello without credentials.
            zxtest::WirelineClient client(server->wirelinePort());
            std::optional<zxprotocol::Frame> answer = client.greet();
            EXPECT_EQ(zxtest::errorIn(answer).status, 401);
            // The refusal has already been sent, so no second answer is awaited, only the end of
            // the connection.
            client.send(request.type, request.payload);
            EXPECT_TRUE(client.closedWithin(5s)) << "the connection ends with the refusal";
        }
        {
            // A request after the challenge, in place of the proof.
            zxtest::WirelineClient client(server->wirelinePort());
            // The client-first message is genuine, so the server does get as far as the challenge
            // and waits for a proof. The request then arrives in its place.
            zxprotocol::ScramClient scram(user, password);
            client.send(FrameType::hello, zxprotocol::encodeText(scram.clientFirst()));
            std::optional<zxprotocol::Frame> challenge = client.receive();
            ASSERT_TRUE(challenge && challenge->type == FrameType::challenge);
            client.send(request.type, request.payload);
            EXPECT_EQ(zxtest::errorIn(client.receive()).status, 400);
            EXPECT_TRUE(client.closedWithin(5s));
        }
        // A wrong password, a password of another user, and an unknown name with a password that
        // exists. All three must give the same status, so the answer does not tell which part was
        // wrong.
        for (const auto& [name, secret] : {std::pair<std::string, std::string>{user, wrongPassword},
                                           {user, otherUsersPassword},
                                           {"nobody", password}}) {
            zxtest::WirelineClient client(server->wirelinePort());
            EXPECT_EQ(zxtest::errorIn(client.greet(name, secret)).status, 401) << name;
            client.send(request.type, request.payload);
            EXPECT_TRUE(client.closedWithin(5s)) << name;
        }
    }
    // Checked before the successful login, so the count covers only the refused attempts.
    EXPECT_TRUE(server->blockIds().empty()) << "no block was run";
    // The right credentials are served on a connection of their own.
    zxtest::WirelineClient client(server->wirelinePort());
    std::optional<zxprotocol::Frame> welcome = client.greet(user, password);
    ASSERT_TRUE(welcome && welcome->type == FrameType::welcome);
    // The login works in both directions: the client has checked the server's signature in welcome
    // as well.
    EXPECT_TRUE(client.serverVerified());
    client.send(FrameType::versionRequest);
    std::optional<zxprotocol::Frame> version = client.receive();
    EXPECT_TRUE(version && version->type == FrameType::versionReply);
    server->stop();
    for (const std::string& line : accessLines.lines()) EXPECT_EQ(leakIn(line), std::nullopt) << line;
}

// ---- TLS: no unverified certificate ----

enum class Trust { testCa, selfSigned, none };

// The certificate and key are named by pointers to member functions, so this table can be built at
// program start while the files are asked for only when a test runs.
struct CertificateCase {
    const char* name;
    std::string (zxtest::TestCertificates::*certificate)() const;
    std::string (zxtest::TestCertificates::*key)() const;
    Trust trust;  // what ZXSRV_CA_FILE names
    const char* host;
    const char* refusal;  // a part of the connector's detail; null: the certificate is accepted
};

// The rows come in contrasts. UnknownCa has the same certificate as TrustedCa and differs only in
// what is trusted; the self-signed one is refused or accepted depending on whether the CA file
// names it. Each refusal has its own text, so a certificate refused for the wrong reason fails the
// test.
const CertificateCase certificateCases[] = {
    {"TrustedCa", &zxtest::TestCertificates::serverCertificate, &zxtest::TestCertificates::serverKey, Trust::testCa,
     "127.0.0.1", nullptr},
    {"TrustedCaByName", &zxtest::TestCertificates::serverCertificate, &zxtest::TestCertificates::serverKey,
     Trust::testCa, "localhost", nullptr},
    {"UnknownCa", &zxtest::TestCertificates::serverCertificate, &zxtest::TestCertificates::serverKey, Trust::none,
     "127.0.0.1", "unable to get local issuer certificate"},
    {"SelfSignedNotInTheCaFile", &zxtest::TestCertificates::selfSignedCertificate,
     &zxtest::TestCertificates::selfSignedKey, Trust::testCa, "127.0.0.1", "self-signed certificate"},
    {"SelfSignedNamedInTheCaFile", &zxtest::TestCertificates::selfSignedCertificate,
     &zxtest::TestCertificates::selfSignedKey, Trust::selfSigned, "127.0.0.1", nullptr},
    {"WrongHostName", &zxtest::TestCertificates::wrongHostCertificate, &zxtest::TestCertificates::wrongHostKey,
     Trust::testCa, "127.0.0.1", "'127.0.0.1'"},
    {"WrongHostNameByName", &zxtest::TestCertificates::wrongHostCertificate, &zxtest::TestCertificates::wrongHostKey,
     Trust::testCa, "localhost", "'localhost'"},
    {"Expired", &zxtest::TestCertificates::expiredCertificate, &zxtest::TestCertificates::expiredKey, Trust::testCa,
     "127.0.0.1", "certificate has expired"},
};

struct TlsConnectorCase {
    const char* name;
    zxconnectors::ConnectorKind kind;
    const char* scheme;
};

// TLS can be demanded by the kind of connector or by the scheme of the URL. Either one is enough,
// and all three combinations must judge every certificate alike.
const TlsConnectorCase tlsConnectors[] = {
    {"TlsConnector", zxconnectors::ConnectorKind::tls, "https"},
    {"TlsConnectorGivenHttp", zxconnectors::ConnectorKind::tls, "http"},
    {"PlainConnectorGivenHttps", zxconnectors::ConnectorKind::plain, "https"},
};

// Translates a row's trust into a value for ZXSRV_CA_FILE; nothing means that no file is named.
std::optional<std::string> trustedFile(Trust trust) {
    const zxtest::TestCertificates& certificates = zxtest::TestCertificates::shared();
    switch (trust) {
        case Trust::testCa: return certificates.caCertificate();
        case Trust::selfSigned: return certificates.selfSignedCertificate();
        case Trust::none: return std::nullopt;
    }
    // All enumerators return above; this gives the function a value on the path behind the switch
    // as well.
    return std::nullopt;
}

class CertificateTrust : public ::testing::TestWithParam<std::tuple<TlsConnectorCase, CertificateCase>> {
protected:
    // Starts a server with HTTPS as its only listener, so there is no other port on which a
    // connector could reach it.
    void start(const CertificateCase& row) {
        const zxtest::TestCertificates& certificates = zxtest::TestCertificates::shared();
        zxserver::ServerOptions options = zxtest::freePortOptions(accessLines);
        options.httpPort = -1;
        options.wirelinePort = -1;
        options.httpsPort = 0;
        options.certificateFile = (certificates.*row.certificate)();
        options.keyFile = (certificates.*row.key)();
        server = zxtest::startServer(options);
    }

    zxtest::AccessLines accessLines;
    std::unique_ptr<zxserver::ReferenceServer> server;
};

TEST_P(CertificateTrust, OnlyAVerifiedCertificateIsTalkedTo) {
    const auto& [connectorCase, row] = GetParam();
    start(row);
    zxtest::ConnectorPointer connector;
    {
        // The variable is set only while the connector is created. The accepted rows still succeed
        // afterwards, so the connector takes the setting at creation and not when it connects.
        ScopedEnvironment caFile("ZXSRV_CA_FILE", trustedFile(row.trust));
        connector.reset(zxconnectors::createConnector(connectorCase.kind, nullptr));
    }
    ASSERT_NE(connector, nullptr);
    std::string url = std::string(connectorCase.scheme) + "://" + row.host;

    // The port goes in as an argument because the URL holds only scheme and host.
    int32_t opened = connector->infoOpen(connector.get(), url.c_str(), server->httpsPort());

    if (row.refusal != nullptr) {
        EXPECT_EQ(opened, connectorTlsFailed) << zxtest::infoErrorOf(connector.get()).detail;
        EXPECT_NE(zxtest::infoErrorOf(connector.get()).detail.find(row.refusal), std::string::npos)
            << "refused for its own reason: " << zxtest::infoErrorOf(connector.get()).detail;
        // Goes on as a careless caller would, setting credentials and asking for the version after
        // the failed open. The call must fail without sending anything, or the password would
        // reach a server that was never verified.
        connector->infoSetCredentials(connector.get(), user, password.c_str());
        int32_t major = 0, minor = 0;
        EXPECT_NE(connector->infoGetServerVersion(connector.get(), nullptr, nullptr, &major, &minor, nullptr), 0)
            << "a refused certificate stays refused";
        // Counts at the server's end, so a request that was sent but reported as failed would be
        // noticed too.
        EXPECT_EQ(server->requestCount(), 0) << "not one request reaches an unverified server";
        return;
    }
    ASSERT_EQ(opened, 0) << zxtest::infoErrorOf(connector.get()).detail;
    connector->infoSetCredentials(connector.get(), user, password.c_str());
    int32_t major = 0, minor = 0;
    EXPECT_EQ(connector->infoGetServerVersion(connector.get(), nullptr, nullptr, &major, &minor, nullptr), 0);
    EXPECT_EQ(major, 9);
    server->stop();
    std::vector<std::string> lines = accessLines.lines();
    // An empty log would let the loop below pass without having checked a line.
    ASSERT_FALSE(lines.empty());
    for (const std::string& line : lines) EXPECT_NE(line.find("form=https"), std::string::npos) << line;
}

INSTANTIATE_TEST_SUITE_P(Certificates, CertificateTrust,
                         ::testing::Combine(::testing::ValuesIn(tlsConnectors), ::testing::ValuesIn(certificateCases)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) + std::get<1>(info.param).name;
                         });

// The TLS connector given an http:// URL to a plain HTTP listener does not
// fall back to plain HTTP.
TEST(TlsConnector, GivenAnHttpUrlNeverSpeaksPlainHttp) {
    zxtest::AccessLines accessLines;
    zxserver::ServerOptions options = zxtest::freePortOptions(accessLines);
    options.wirelinePort = -1;
    std::unique_ptr<zxserver::ReferenceServer> server = zxtest::startServer(options);
    ScopedEnvironment caFile("ZXSRV_CA_FILE", zxtest::TestCertificates::shared().caCertificate());
    zxtest::ConnectorPointer tls(zxconnectors::createConnector(zxconnectors::ConnectorKind::tls, nullptr));
    std::string url = "http://127.0.0.1:" + std::to_string(server->httpPort());

    // The listener answers in plain text, so the TLS handshake fails. Here the port stands in the
    // URL and the argument is 0, the other way round from CertificateTrust.
    EXPECT_EQ(tls->infoOpen(tls.get(), url.c_str(), 0), connectorTlsFailed)
        << zxtest::infoErrorOf(tls.get()).detail;
    tls->infoSetCredentials(tls.get(), user, password.c_str());
    int32_t major = 0, minor = 0;
    EXPECT_NE(tls->infoGetServerVersion(tls.get(), nullptr, nullptr, &major, &minor, nullptr), 0);
    server->stop();
    for (const std::string& line : accessLines.lines()) {
        // The log may hold a line about the broken connection, so the test looks for a request
        // path and does not demand an empty log.
        EXPECT_EQ(line.find("/v1/"), std::string::npos) << "no HTTP request was made: " << line;
        EXPECT_EQ(leakIn(line), std::nullopt) << line;
    }
}

// Through the procedure: an https:// URL to a server whose certificate does
// not verify ends the call before any request, credentials and all.
class UnverifiedCertificateProcedure : public LoopbackProcedure,
                                       public ::testing::WithParamInterface<CertificateCase> {};

// The same refusals as in CertificateTrust, seen from the caller of the procedure: one message, no
// output rows and no request at the server.
TEST_P(UnverifiedCertificateProcedure, EndsTheCallBeforeAnyRequest) {
    const CertificateCase& row = GetParam();
    const zxtest::TestCertificates& certificates = zxtest::TestCertificates::shared();
    // Replaces useForm, which would always trust the test CA, whereas each row brings its own
    // trust. For the same reason form is set by hand below, before startServer reads it.
    ScopedEnvironment trusted("ZXSRV_CA_FILE", trustedFile(row.trust));
    options.httpPort = -1;
    options.wirelinePort = -1;
    options.certificateFile = (certificates.*row.certificate)();
    options.keyFile = (certificates.*row.key)();
    form = Form::https;
    startServer();
    serverUrl = std::string("https://") + row.host;
    Table input, output;
    ASSERT_TRUE(input.addColumn(characterColumn("EMAIL", 32)));
    input.appendRow({std::string("ann@example.com")});

    call("email_check", input, output);

    EXPECT_EQ(returnCode, returnServiceFailed);
    // The message names the URL and the port and nothing more, and no other numbered message may
    // stand beside it.
    EXPECT_EQ(logged(), (std::vector<zxtest::Logged>{{messageConnectFailed, {serverUrl, std::to_string(port)}}}));
    EXPECT_EQ(output.rowCount(), 0);
    EXPECT_EQ(server->requestCount(), 0);
    expectNoSecretAnywhere();
}

// Keeps the five rows of the table that expect a refusal and drops the three that are accepted, so
// both suites work from one table.
std::vector<CertificateCase> refusedCertificates() {
    std::vector<CertificateCase> refused;
    for (const CertificateCase& row : certificateCases) {
        if (row.refusal != nullptr) refused.push_back(row);
    }
    return refused;
}

INSTANTIATE_TEST_SUITE_P(Certificates, UnverifiedCertificateProcedure, ::testing::ValuesIn(refusedCertificates()),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Blocks beyond the server's limits ----

struct LimitCase {
    const char* name;
    zxserver::ServerLimits limits;
    int32_t columnLength;                // of the one text column S1
    std::vector<std::size_t> textSizes;  // one row each: a text of so many 'x'
    const char* detailPart;              // of the error; null: the call finishes
};

// Sets the three limits the cases vary; the others keep the values a ServerLimits starts with.
zxserver::ServerLimits limitsOf(std::size_t bodyBytes, std::size_t rowsPerBlock, std::size_t textLength) {
    zxserver::ServerLimits limits;
    limits.bodyBytes = bodyBytes;
    limits.rowsPerBlock = rowsPerBlock;
    limits.textLength = textLength;
    return limits;
}

// Supplies the limits a case does not vary. It must stay above limitCases, which reads it during
// initialisation.
const zxserver::ServerLimits defaults;

// A single text or row over a limit cannot be made to fit and is an error: 150 bytes against 100,
// or 250 plus the message around it against 256. A block that is too big as a whole can be
// divided: seven rows at two per block need at least four blocks, and 200 texts of 90 bytes are
// 18000 bytes against 4096.
const LimitCase limitCases[] = {
    {"TextBeyondTheTextLimit", limitsOf(defaults.bodyBytes, defaults.rowsPerBlock, 100), 200, {1, 150, 3},
     "beyond the limit of 100 bytes per text"},
    {"RowBeyondTheBodyLimit", limitsOf(256, defaults.rowsPerBlock, defaults.textLength), 254, {10, 20, 250, 30},
     "beyond the limit of 256 bytes"},
    {"BlockBeyondTheRowLimitIsSplit", limitsOf(defaults.bodyBytes, 2, defaults.textLength), 16,
     {1, 2, 3, 4, 5, 6, 7}, nullptr},
    {"BlockBeyondTheBodyLimitIsSplit", limitsOf(4096, defaults.rowsPerBlock, defaults.textLength), 100,
     std::vector<std::size_t>(200, 90), nullptr},
};

class BeyondTheLimits : public LoopbackProcedure,
                        public ::testing::WithParamInterface<std::tuple<WireForm, LimitCase>> {};

// The table stays below the host's limits and only the server's are lowered, so the refusal comes
// from the server. Rows without a detailPart must finish with every input row answered.
TEST_P(BeyondTheLimits, AreAClearErrorOrSplitNeverACrash) {
    const auto& [wire, row] = GetParam();
    useForm(wire.form);
    options.limits = row.limits;
    startServer();
    serverUrl = scheme() + "127.0.0.1";
    Table input, output;
    ASSERT_TRUE(input.addColumn(characterColumn("EMAIL", row.columnLength)));
    for (std::size_t size : row.textSizes) input.appendRow({std::string(size, 'x')});

    call("email_check", input, output);

    if (row.detailPart == nullptr) {
        EXPECT_EQ(returnCode, returnFinished) << host.log().text();
        EXPECT_TRUE(logged().empty()) << host.log().text();
        EXPECT_EQ(output.rowCount(), static_cast<int64_t>(row.textSizes.size()));
        // Without this the test would also pass if the limit had not been applied and the block
        // had gone through in one piece.
        EXPECT_GT(server->blockIds().size(), 1u) << "the block was split";
        return;
    }
    EXPECT_EQ(returnCode, returnServiceFailed);
    std::vector<zxtest::Logged> messages = logged();
    ASSERT_EQ(messages.size(), 1u) << host.log().text();
    EXPECT_EQ(messages[0].number, messageConnectorError);
    // Stops the test before the inserts are indexed when there are fewer than expected.
    ASSERT_EQ(messages[0].inserts.size(), 3u);
    EXPECT_EQ(messages[0].inserts[0], "LVC");
    EXPECT_NE(messages[0].inserts[2].find(row.detailPart), std::string::npos) << messages[0].inserts[2];
    // The error case has rows before and after the large one that would fit by themselves. None of
    // them may appear, so the caller is never left with part of a result.
    EXPECT_EQ(output.rowCount(), 0) << "the block's execution failed as a whole";
}

INSTANTIATE_TEST_SUITE_P(Limits, BeyondTheLimits,
                         ::testing::Combine(::testing::ValuesIn(wireForms), ::testing::ValuesIn(limitCases)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) + std::get<1>(info.param).name;
                         });

// A text beyond the server's default limit of 32767 bytes: longer than any
// host column, so the connector is given one.
class DefaultTextLimit : public ::testing::TestWithParam<ConnectorKindCase> {};

TEST_P(DefaultTextLimit, OneRowBeyondItIsStatus2NamingTheLimit) {
    zxtest::AccessLines accessLines;
    // No users file is set, so the connector needs no credentials here.
    zxserver::ServerOptions options = zxtest::freePortOptions(accessLines);
    std::unique_ptr<zxserver::ReferenceServer> server = zxtest::startServer(options);
    bool wireline = GetParam().kind == zxconnectors::ConnectorKind::wireline;
    zxtest::ConnectorPointer connector(zxconnectors::createConnector(GetParam().kind, nullptr));
    int port = wireline ? server->wirelinePort() : server->httpPort();
    ASSERT_EQ(connector->runOpen(connector.get(), "http://127.0.0.1", port, "email_check", 1), 0)
        << zxtest::runErrorOf(connector.get()).detail;
    // The two texts lie on either side of the limit: 40000 bytes are refused, and exactly 32767
    // must pass.
    std::string longText(40000, 'x');
    std::string limitText(32767, 'y');

    // The long text is the third of three rows, so the two valid rows ahead of it do not save the
    // block.
    int32_t status = zxtest::sendBlock(connector.get(), {{"EMAIL", 0, 40000}},
                                       {{"a@b.cd"}, {limitText.c_str()}, {longText.c_str()}});

    EXPECT_EQ(status, connectorRowTooLarge);
    zxtest::ErrorSeen error = zxtest::runErrorOf(connector.get());
    EXPECT_NE(error.detail.find("beyond the limit of 32767 bytes per text"), std::string::npos) << error.detail;
    // Sends the same block without the long row over the same connector and without opening it
    // again, so the refusal must have left the connection usable.
    EXPECT_EQ(zxtest::sendBlock(connector.get(), {{"EMAIL", 0, 40000}}, {{"a@b.cd"}, {limitText.c_str()}}), 0)
        << "a text of the limit itself is taken, and the connection still serves: "
        << zxtest::runErrorOf(connector.get()).detail;
    // Counts the rows of the second block only; nothing of the refused one may be left in the
    // result.
    EXPECT_EQ(connector->runGetRowCount(connector.get()), 2);
}

INSTANTIATE_TEST_SUITE_P(Kinds, DefaultTextLimit,
                         ::testing::Values(ConnectorKindCase{"Plain", zxconnectors::ConnectorKind::plain},
                                           ConnectorKindCase{"Wireline", zxconnectors::ConnectorKind::wireline}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
