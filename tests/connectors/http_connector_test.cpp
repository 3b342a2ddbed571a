// The HTTP connectors through their record of operations, against servers
// in the test: the scripted protocol server (cpp-httplib) for the protocol
// itself, and raw loopback peers for servers that misbehave.
#include <gtest/gtest.h>

#include <cstdlib>

#include <curl/curl.h>

#include <chrono>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "connectors/service_connector.h"
#include "host/host.h"
#include "protocol/compression.h"
#include "protocol/json_codec.h"
#include "protocol/scram.h"
#include "tests/connectors/connector_driver.h"
#include "tests/connectors/loopback_peer.h"
#include "tests/support/scoped_environment.h"
#include "tests/connectors/scripted_http_server.h"
#include "tests/connectors/test_service.h"

namespace {

using namespace std::chrono_literals;
using zxconnectors::ConnectorKind;
using zxprotocol::Field;
using zxtest::CannedReply;
using zxtest::ConnectorPointer;
using zxtest::Row;
using zxtest::Rows;
using zxtest::SeenRequest;

// The service's input fields in order: A of type 0 and length 20, then B of type 2 and length 8.
// Each block in these tests is defined from them, so a row gives its values in that order.
const std::vector<Field> pairInputs = zxtest::pairsService().inputs;

// The waits a connector asked for before its resends, in order.
using Waits = std::vector<std::chrono::milliseconds>;

// With waits, the connector notes each wait there instead of sleeping; short
// back-offs keep the others quick. The policy is otherwise the real one.
ConnectorPointer makeConnector(ConnectorKind kind = ConnectorKind::plain, Waits* waits = nullptr) {
    // The lambda keeps the bare pointer, so the waits must outlive the connector. Without waits
    // the connector really sleeps, which is why the first back-off is cut to 20 ms.
    zxconnectors::DeliveryPolicy policy;
    policy.firstBackOff = 20ms;
    if (waits != nullptr) policy.sleep = [waits](std::chrono::milliseconds wait) { waits->push_back(wait); };
    // The null second argument means that no host goes with the connector; the encoding test below
    // passes a host's block there instead.
    return ConnectorPointer(zxconnectors::createConnector(zxconnectors::transportMakerFor(kind, ""), nullptr, policy));
}

// One scripted server, one connector aimed at it and the log of its waits, made afresh for each
// test. The usual course is describe(), openRun(), then zxtest::sendBlock() and
// zxtest::resultsOf(), after which the test looks at what the server saw. Tests that need another
// connector assign a new one to the member, and the helpers pick it up through c().
class HttpConnectorTest : public ::testing::Test {
protected:
    // A fatal failure here keeps the test body from running, so the bodies can use the connector
    // without checking it for null.
    void SetUp() override { ASSERT_NE(connector, nullptr); }

    // The operations are called through the connector and take it again as their first argument,
    // hence the c()->operation(c(), ...) seen throughout. The pointer is fetched anew at each use,
    // so it follows a replaced connector.
    Connector* c() { return connector.get(); }

    // The information connection as the module opens it, with the service described.
    void describe(const char* user = "ann", const char* password = "secret") {
        // A failed assertion in a helper leaves the helper only, not the test that called it; the
        // texts streamed after it say what went wrong before later checks fail as well. The
        // information connection is closed at the end, but the connector keeps the description and
        // the open connection for the run that follows.
        ASSERT_EQ(c()->infoOpen(c(), server.url().c_str(), 0), 0) << zxtest::infoErrorOf(c()).detail;
        c()->infoSetTimeout(c(), 5);
        c()->infoPrepare(c());
        c()->infoSetCredentials(c(), user, password);
        int32_t inputs = -1, outputs = -1;
        ASSERT_EQ(c()->infoGetColumnCounts(c(), "pairs", &inputs, &outputs), 0) << zxtest::infoErrorOf(c()).message;
        c()->infoClose(c());
    }

    void openRun(const char* user = "ann", const char* password = "secret") {
        // Called without describe(), this leaves the connector without a description of the
        // service, and the run connection then has to get one itself. The credentials and the
        // time-out are set after the open, so they govern the blocks and not the open.
        ASSERT_EQ(c()->runOpen(c(), server.url().c_str(), 0, "pairs", 2), 0) << zxtest::runErrorOf(c()).detail;
        c()->runPrepare(c());
        c()->runSetCredentials(c(), user, password);
        c()->runSetTimeout(c(), 5);
    }

    std::vector<std::string> runBlockIds() const {
        // One id for each run request, in the server's order, with resends and split parts
        // included. A resend therefore shows as a repeated id, and a request without the header as
        // an empty one.
        std::vector<std::string> ids;
        for (const SeenRequest& request : server.runRequests()) ids.push_back(request.header("Block-Id"));
        return ids;
    }

    // One request per block, whatever the machine's cores: these tests are of the protocol on one connection.
    zxtest::ScopedVariable oneConnection{"ZXSRV_CONNECTIONS", "1"};
    // The order of the members matters: the variable above is set before the connector is made,
    // and since members are destroyed in reverse, the connector goes before the waits it writes to
    // and the server it talks to.
    zxtest::ScriptedHttpServer server;
    Waits waits;
    ConnectorPointer connector = makeConnector(ConnectorKind::plain, &waits);
};

// ---- The information connection ----

TEST_F(HttpConnectorTest, InformationConnectionReadsVersionAndFields) {
    ASSERT_EQ(c()->infoOpen(c(), server.url().c_str(), 0), 0);
    c()->infoSetTimeout(c(), 5);
    EXPECT_EQ(c()->infoPrepare(c()), 0);
    c()->infoSetCredentials(c(), "ann", "secret");
    int32_t major = 0, minor = 0;
    // The parts of the version that the test does not ask for are passed as null.
    ASSERT_EQ(c()->infoGetServerVersion(c(), nullptr, nullptr, &major, &minor, nullptr), 0);
    EXPECT_EQ(major, 9);
    EXPECT_EQ(minor, 1);
    int32_t inputs = -1, outputs = -1;
    ASSERT_EQ(c()->infoGetColumnCounts(c(), "pairs", &inputs, &outputs), 0);
    EXPECT_EQ(inputs, 2);
    EXPECT_EQ(outputs, 2);

    struct Seen {
        const char* name;
        int32_t type, length;
    };
    // Slots 0 and 1 take the inputs, 2 and 3 the outputs. The names are kept as the bare pointers
    // handed out and are read only after all four calls, so a connector that reused one buffer
    // would be caught.
    std::vector<Seen> fields(4);
    for (int index = 0; index < 2; ++index) {
        ASSERT_EQ(c()->infoGetInputColumn(c(), index, &fields[index].name, &fields[index].type, &fields[index].length), 0);
        ASSERT_EQ(c()->infoGetOutputColumn(c(), index, &fields[2 + index].name, &fields[2 + index].type,
                                           &fields[2 + index].length), 0);
    }
    // Every name handed out is still readable after the calls that followed it.
    const std::vector<std::string> names{"A", "X", "B", "Y"};
    const std::vector<int32_t> types{0, 0, 2, 2}, lengths{20, 20, 8, 8};
    for (int index = 0; index < 4; ++index) {
        // The expected lists alternate input and output, while the slots hold the inputs first:
        // index 0, 1, 2, 3 reads slot 0, 2, 1, 3, which gives A, X, B, Y.
        int at = index % 2 == 0 ? index / 2 : 2 + index / 2;
        EXPECT_EQ(zxtest::shown(fields[at].name), names[index]);
        EXPECT_EQ(fields[at].type, types[index]);
        EXPECT_EQ(fields[at].length, lengths[index]);
    }
    const char* name = nullptr;
    int32_t type = 0, length = 0;
    // The service has inputs 0 and 1, so 2 is the first index past the end; the output is tried
    // with a negative index, the other edge.
    EXPECT_EQ(c()->infoGetInputColumn(c(), 2, &name, &type, &length), connectorOutOfOrder);
    EXPECT_EQ(zxtest::infoErrorOf(c()).message, "No field 2");
    EXPECT_EQ(c()->infoGetOutputColumn(c(), -1, &name, &type, &length), connectorOutOfOrder);
    EXPECT_EQ(c()->infoClose(c()), 0);

    // The open only looks for the server; the requests after it carry the credentials.
    std::vector<SeenRequest> requests = server.requests();
    // The open's check, the version read and the description. The version is asked for again,
    // although the open's check reads the same path, because credentials were set in between and
    // have to be tried.
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].path, "/v1/version");
    EXPECT_EQ(requests[0].header("Authorization"), "");
    const std::string basic = "Basic " + zxprotocol::base64Encode("ann:secret");
    EXPECT_EQ(requests[1].header("Authorization"), basic);
    EXPECT_EQ(requests[2].path, "/v1/services/pairs");
    EXPECT_EQ(requests[2].header("Authorization"), basic);
}

// The open carries no credentials, so a refusal there says nothing about the password; the version
// read is the first request that can tell. New credentials take effect on the next request, with
// no need to open again.
TEST_F(HttpConnectorTest, WrongPasswordIsRefusedAtTheVersion) {
    server.requireCredentials("ann", "right");
    ASSERT_EQ(c()->infoOpen(c(), server.url().c_str(), 0), 0) << "a 401 to the open shows the server is there";
    c()->infoSetCredentials(c(), "ann", "wrong");
    int32_t major = 0, minor = 0;
    EXPECT_EQ(c()->infoGetServerVersion(c(), nullptr, nullptr, &major, &minor, nullptr), connectorRefused);
    EXPECT_EQ(zxtest::infoErrorOf(c()).message, "Credentials refused");
    c()->infoSetCredentials(c(), "ann", "right");
    EXPECT_EQ(c()->infoGetServerVersion(c(), nullptr, nullptr, &major, &minor, nullptr), 0);
    // The text "(null)" is how the test helpers show a text that is absent.
    EXPECT_EQ(zxtest::infoErrorOf(c()).message, "(null)") << "a success leaves no error behind";
}

TEST_F(HttpConnectorTest, UnknownServiceGivesTheServersTexts) {
    ASSERT_EQ(c()->infoOpen(c(), server.url().c_str(), 0), 0);
    int32_t inputs = 0, outputs = 0;
    // A refusal by the server comes back as its HTTP status, here 404, with the texts of its error
    // body. Conditions the connector finds itself have the named connector statuses instead.
    EXPECT_EQ(c()->infoGetColumnCounts(c(), "nosuch", &inputs, &outputs), 404);
    zxtest::ErrorSeen error = zxtest::infoErrorOf(c());
    EXPECT_EQ(error.message, "Unknown service");
    EXPECT_EQ(error.detail, "no service is called nosuch");
    const char* name = nullptr;
    int32_t type = 0, length = 0;
    EXPECT_EQ(c()->infoGetInputColumn(c(), 0, &name, &type, &length), connectorOutOfOrder)
        << "no service is described after a failed description";
}

// ---- The run connection ----

TEST_F(HttpConnectorTest, BlocksRunOnTheConnectionOfTheInformationConnection) {
    // The information connection is closed before the run connection opens, so the single client
    // port counted at the end shows that closing it does not drop the connection to the server.
    describe();
    openRun();
    ASSERT_EQ(zxtest::sendBlock(c(), pairInputs, {Row{"ann", "1"}, Row{"bo", "2"}}), 0);
    EXPECT_EQ(zxtest::resultsOf(c(), 2), (Rows{{"ann", "1"}, {"bo", "2"}}));
    // The second block has one row where the first had two, and brings macros. Rows left over from
    // the first block would show both in the results and in the decoded request.
    ASSERT_EQ(zxtest::sendBlock(c(), pairInputs, {Row{"cy", "3"}}, {{"CASE", "upper"}, {"LIMIT", "7"}}), 0);
    EXPECT_EQ(zxtest::resultsOf(c(), 2), (Rows{{"cy", "3"}})) << "the second block's definitions start a new block";
    EXPECT_EQ(c()->runClose(c()), 0);

    std::vector<SeenRequest> runs = server.runRequests();
    ASSERT_EQ(runs.size(), 2u);
    zxprotocol::RunRequest second;
    std::string reason;
    // The request is decoded with the protocol's own codec rather than compared as text, so the
    // test does not depend on how the JSON is laid out.
    ASSERT_TRUE(zxprotocol::decodeJson(runs[1].body, second, reason)) << reason;
    EXPECT_EQ(second.inputs, pairInputs);
    EXPECT_EQ(second.rows.rows(), 1u);
    EXPECT_EQ(second.macros, (std::vector<zxprotocol::Macro>{{"CASE", "upper"}, {"LIMIT", "7"}}));
    EXPECT_EQ(runs[0].path, "/v1/services/pairs/run");

    std::vector<std::string> ids = runBlockIds();
    EXPECT_FALSE(ids[0].empty());
    EXPECT_NE(ids[0], ids[1]) << "every block has its own id";

    std::set<int> clientPorts;
    int descriptions = 0;
    for (const SeenRequest& request : server.requests()) {
        // Each connection from the client has a port of its own, so the number of distinct ports
        // is the number of connections used.
        clientPorts.insert(request.remotePort);
        descriptions += request.path == "/v1/services/pairs" ? 1 : 0;
    }
    EXPECT_EQ(clientPorts.size(), 1u) << "one connection from the information connection to the last block";
    EXPECT_EQ(descriptions, 1) << "the run connection uses the description it has";
}

TEST_F(HttpConnectorTest, RunConnectionDescribesAServiceItWasNotToldAbout) {
    // There is no describe() here: the connector starts the run without knowing the service's
    // fields, and must still match the results to X and Y.
    openRun();
    ASSERT_EQ(zxtest::sendBlock(c(), pairInputs, {Row{"ann", "1"}}), 0) << zxtest::runErrorOf(c()).detail;
    EXPECT_EQ(zxtest::resultsOf(c(), 2), (Rows{{"ann", "1"}}));
}

TEST_F(HttpConnectorTest, ResultsAreMatchedByNameAndAbsentValuesAreEmpty) {
    describe();
    openRun();
    // The reply puts EXTRA between the two outputs, so Y is the reply's third column but the
    // connector's column 1. Row 0 thus reads "a" and an empty text for the null, row 1 an empty
    // text and "2", row 2 an empty text and "3".
    server.queueRunReplies({CannedReply{
        200, R"({"outputs":["X","EXTRA","Y"],"rows":[["a","e",null],[null,"e","2"],["","e","3"]]})"}});
    ASSERT_EQ(zxtest::sendBlock(c(), pairInputs, {Row{"ignored", "0"}}), 0);
    ASSERT_EQ(c()->runGetRowCount(c()), 3) << "a reply may hold more rows than the block";

    // Every text handed out for the block stays readable while the others are read.
    std::vector<const char*> texts;
    // The pointers are gathered first and read in a second loop. Reading each one at once would
    // not show whether a later call had overwritten it.
    for (int row = 0; row < 3; ++row) {
        for (int column = 0; column < 2; ++column) texts.push_back(c()->runGetValue(c(), column, row));
    }
    std::vector<std::string> values;
    for (const char* text : texts) values.push_back(zxtest::shown(text));
    EXPECT_EQ(values, (std::vector<std::string>{"a", "", "", "2", "", "3"}));
    // Reading outside the results gives a null pointer, which a caller can tell from the empty
    // text that stands for an absent value. Column 2 is refused although the reply has three
    // columns, as the service has two outputs.
    EXPECT_EQ(c()->runGetValue(c(), 2, 0), nullptr) << "no output column 2";
    EXPECT_EQ(c()->runGetValue(c(), 0, 3), nullptr) << "no result row 3";
    EXPECT_EQ(c()->runGetValue(c(), -1, 0), nullptr);
}

TEST_F(HttpConnectorTest, ReplyWithoutAnOutputCannotBeUnderstood) {
    describe();
    openRun();
    server.queueRunReplies({CannedReply{200, R"({"outputs":["X"],"rows":[["a"]]})"}});
    // The HTTP status is 200 and the JSON is well formed, so the refusal comes from comparing the
    // reply with the service's outputs. No rows are kept from such a reply, not even the values of
    // X.
    EXPECT_EQ(zxtest::sendBlock(c(), pairInputs, {Row{"a", "1"}}), connectorBadReply);
    EXPECT_EQ(zxtest::runErrorOf(c()).detail, "the results have no output Y");
    EXPECT_EQ(c()->runGetRowCount(c()), 0);
}

// One reply to a run request and what the caller must see of it. A status of 400 and above is the
// server's own, passed on; 1 is the status of a reply that the connector cannot understand.
struct RefusalCase {
    const char* name;
    CannedReply reply;
    int32_t status;
    std::string message;
    std::string detail;  // the whole detail, or how it starts when it ends in "..."
};

// GoogleTest finds this by overload and uses it to print the parameter in its messages; without it
// a row would be shown as raw bytes.
void PrintTo(const RefusalCase& row, std::ostream* out) { *out << row.name; }

bool detailMatches(const std::string& detail, const std::string& expected) {
    // The dots are cut off and the rest must be a prefix: "the results of pairs: not JSON: ..."
    // accepts any ending after "not JSON: ", where the wording is the JSON parser's own.
    if (expected.ends_with("...")) return detail.starts_with(expected.substr(0, expected.size() - 3));
    return detail == expected;
}

// Joins the fixture, with its server and helpers, to the table of cases, so that each row runs as
// a test of its own on a fresh connector.
class HttpRefusal : public HttpConnectorTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(HttpRefusal, IsItsStatusWithTheTextsAndIsNotSentAgain) {
    const RefusalCase& row = GetParam();
    describe();
    openRun();
    // One canned reply is queued, and the server answers properly once the queue is empty. Had the
    // connector sent the block again, it would have succeeded, so both the status and the count of
    // one request show that it did not.
    server.queueRunReplies({row.reply});
    EXPECT_EQ(zxtest::sendBlock(c(), pairInputs, {Row{"a", "1"}}), row.status);
    zxtest::ErrorSeen error = zxtest::runErrorOf(c());
    EXPECT_EQ(error.message, row.message);
    EXPECT_TRUE(detailMatches(error.detail, row.detail)) << error.detail;
    EXPECT_EQ(server.runRequests().size(), 1u);
    EXPECT_EQ(c()->runGetRowCount(c()), 0);
}

// The first four rows are refusals by status, the fourth with a body that is not the protocol's
// error object: its message is then made from the status, and the body itself becomes the detail.
// The last three are replies that make no sense as results. A redirect is among them because the
// connector does not follow it. The names from the last argument become parts of test names, so
// they must be unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Statuses, HttpRefusal,
    ::testing::Values(
        RefusalCase{"Malformed", {400, zxtest::errorBody("Malformed request", "rows: row 0 is short")}, 400,
                    "Malformed request", "rows: row 0 is short"},
        RefusalCase{"Mismatch", {422, zxtest::errorBody("Inputs do not match", "no input C")}, 422,
                    "Inputs do not match", "no input C"},
        RefusalCase{"ServiceFailed", {500, zxtest::errorBody("The service failed", "")}, 500, "The service failed",
                    "(null)"},
        RefusalCase{"NotTheErrorObject", {500, "<html>oops</html>"}, 500,
                    "The server refused the request with HTTP 500", "<html>oops</html>"},
        RefusalCase{"NotJson", {200, "{\"outputs\":"}, 1, "The server's reply cannot be understood",
                    "the results of pairs: not JSON: ..."},
        RefusalCase{"WrongShape", {200, "{}"}, 1, "The server's reply cannot be understood",
                    "the results of pairs: \"outputs\" is missing or not an array"},
        RefusalCase{"Redirect", {302, ""}, 1, "The server's reply cannot be understood",
                    "the server answered HTTP 302"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Sending again ----

TEST_F(HttpConnectorTest, TransientRefusalsAreSentAgainWithTheSameBlockId) {
    // Describing the service first keeps these refusals to the run requests, so that the waits
    // counted below belong to the block alone.
    describe();
    openRun();
    // Three different refusals that may pass, the first with a Retry-After of 1 second. The queue
    // is then empty, so the fourth request is answered.
    server.queueRunReplies({CannedReply{503, zxtest::errorBody("Busy", ""), "1"}, CannedReply{502, ""},
                            CannedReply{429, zxtest::errorBody("Slow down", "")}});
    ASSERT_EQ(zxtest::sendBlock(c(), pairInputs, {Row{"a", "1"}}), 0) << zxtest::runErrorOf(c()).message;
    // One wait comes before each of the three resends. Only the first has a length the test can
    // name; the others are the connector's own back-off, and their lengths are left open.
    ASSERT_EQ(waits.size(), 3u);
    EXPECT_EQ(waits[0], 1s) << "the server's Retry-After is waited for";
    EXPECT_EQ(zxtest::resultsOf(c(), 2), (Rows{{"a", "1"}}));
    std::vector<std::string> ids = runBlockIds();
    ASSERT_EQ(ids.size(), 4u);
    // A set drops duplicates, so a size of 1 means that the four ids are equal. The shared id is
    // what marks the requests as one and the same block.
    EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()).size(), 1u) << "every resend carries the block's id";
}

TEST_F(HttpConnectorTest, GivesUpAfterThreeResends) {
    describe();
    openRun();
    // Five refusals are queued, though four requests are expected: with fewer, a connector that
    // tried once too often would meet a proper answer and hide the mistake.
    server.queueRunReplies(std::vector<CannedReply>(5, CannedReply{504, zxtest::errorBody("Gateway time-out", "")}));
    EXPECT_EQ(zxtest::sendBlock(c(), pairInputs, {Row{"a", "1"}}), 504);
    EXPECT_EQ(zxtest::runErrorOf(c()).message, "Gateway time-out");
    // The first request and three resends. The caller gets the status and the texts of the
    // refusal.
    EXPECT_EQ(server.runRequests().size(), 4u);
}

TEST_F(HttpConnectorTest, RetryAfterBeyondTheTimeOutIsNotWaitedFor) {
    describe();
    openRun();
    // This replaces the 5 seconds set by openRun(). The server asks for 30 seconds, more than the
    // 2 allowed, so waiting could not help: the connector gives up at once, with no wait noted, no
    // second request and the texts of the one refusal it had.
    c()->runSetTimeout(c(), 2);
    server.queueRunReplies({CannedReply{503, zxtest::errorBody("Down for maintenance", "back at noon"), "30"}});
    EXPECT_EQ(zxtest::sendBlock(c(), pairInputs, {Row{"a", "1"}}), 503);
    EXPECT_TRUE(waits.empty());
    EXPECT_EQ(zxtest::runErrorOf(c()).detail, "back at noon");
    EXPECT_EQ(server.runRequests().size(), 1u);
}

// ---- Blocks the server finds too large ----

TEST_F(HttpConnectorTest, TooLargeBlockIsSplitAndTheResultsJoinedInOrder) {
    describe();
    openRun();
    // The server now refuses a block of more than two rows. The connector has to find a size that
    // fits by itself, as the caller sends five rows and knows nothing of the limit.
    server.limitRows(2);
    std::vector<Row> rows{{"r0", "0"}, {"r1", "1"}, {"r2", "2"}, {"r3", "3"}, {"r4", "4"}};
    ASSERT_EQ(zxtest::sendBlock(c(), pairInputs, rows), 0) << zxtest::runErrorOf(c()).detail;
    EXPECT_EQ(zxtest::resultsOf(c(), 2), (Rows{{"r0", "0"}, {"r1", "1"}, {"r2", "2"}, {"r3", "3"}, {"r4", "4"}}));

    std::vector<std::string> ids = runBlockIds();
    ASSERT_EQ(ids.size(), 5u);
    const std::string& id = ids[0];
    // Each part's id is the block's id and the part's first and last row, counted from 0 in the
    // whole block. Five rows are refused and split into 0-1 and 2-4; the first is answered, the
    // second has three rows, is refused and becomes 2-2 and 3-4. A part of a part takes its suffix
    // from the block's own id, not from its parent's. The lower half is sent first, which also
    // keeps the results in order.
    EXPECT_EQ(ids, (std::vector<std::string>{id, id + ".0-1", id + ".2-4", id + ".2-2", id + ".3-4"}));
}

TEST_F(HttpConnectorTest, OneRowTooLargeOnItsOwnIsStatus2NamingTheLimit) {
    describe();
    openRun();
    // Row 1 holds a text of 19 bytes against a limit of 10, while its neighbours fit. Splitting
    // ends at that single row, which cannot be made smaller.
    server.limitTextBytes(10);
    std::vector<Row> rows{{"short", "0"}, {"far too long for it", "1"}, {"short", "2"}};
    EXPECT_EQ(zxtest::sendBlock(c(), pairInputs, rows), connectorRowTooLarge);
    zxtest::ErrorSeen error = zxtest::runErrorOf(c());
    EXPECT_EQ(error.message, "One row is beyond the server's limit on its own: A value is too long");
    EXPECT_EQ(error.detail, "a text holds at most 10 bytes");
    // Row 0 comes before the offending row and fits on its own, yet nothing of it is kept: a block
    // gives all of its results or none.
    EXPECT_EQ(c()->runGetRowCount(c()), 0) << "no partial results";
}

// ---- Compression ----

std::vector<Row> manyRows(int count) {
    // The rows are built from pointers into this vector, and it is static so that the texts
    // outlive the call. The next call clears it, so rows from an earlier call must be used before
    // another is made.
    static std::vector<std::string> texts;
    texts.clear();
    // Two texts go in for each row. With the room set aside first, adding texts does not move the
    // ones already there.
    texts.reserve(2 * count);
    std::vector<Row> rows;
    for (int row = 0; row < count; ++row) {
        texts.push_back("name number " + std::to_string(row));
        texts.push_back(std::to_string(row));
    }
    // Row r takes text 2r as its name and 2r + 1 as its number: row 199 has texts 398 and 399,
    // "name number 199" and "199". The pointers are taken only once all texts are in place.
    for (int row = 0; row < count; ++row) rows.push_back(Row{texts[2 * row].c_str(), texts[2 * row + 1].c_str()});
    return rows;
}

// Sets an environment variable for the life of the object.
class ScopedEnvironment {
public:
    // The last argument makes setenv replace a value that is already set, so the test does not
    // depend on the environment it is started in.
    ScopedEnvironment(const char* name, const char* value) : name_(name) { setenv(name, value, 1); }
    ~ScopedEnvironment() { unsetenv(name_); }
    // Not copyable, as the end of a copy would remove the variable while the first object still
    // counts on it.
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

private:
    // Only the pointer is kept, so the name must live as long as the object; the tests pass string
    // literals.
    const char* name_;
};

TEST_F(HttpConnectorTest, LoopbackBodiesTravelAsTheyAre) {
    describe();
    openRun();
    // The next test sends this same block with compression set to "always" and finds it
    // compressed, so it is not the size that keeps it plain here.
    ASSERT_EQ(zxtest::sendBlock(c(), pairInputs, manyRows(200)), 0);

    std::vector<SeenRequest> runs = server.runRequests();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].header("Content-Encoding"), "") << "compressing costs time and saves nothing on loopback";
    EXPECT_EQ(runs[0].header("Accept-Encoding").find("gzip"), std::string::npos);
}

TEST_F(HttpConnectorTest, LargeBodiesTravelCompressed) {
    ScopedEnvironment compression("ZXSRV_COMPRESSION", "always");
    // The fixture made its connector before the variable was set, so a new one is made under it.
    // The waits are passed again to keep the new connector from sleeping.
    connector = makeConnector(ConnectorKind::plain, &waits);
    describe();
    openRun();
    ASSERT_EQ(zxtest::sendBlock(c(), pairInputs, manyRows(200)), 0);
    EXPECT_EQ(c()->runGetRowCount(c()), 200);
    // The last row is read back to show that the body was packed and unpacked whole, not just its
    // beginning.
    EXPECT_EQ(zxtest::shown(c()->runGetValue(c(), 0, 199)), "name number 199");
    // One row is too small to be worth packing, even with compression set to "always": the setting
    // lifts the rule about loopback, not the one about size.
    ASSERT_EQ(zxtest::sendBlock(c(), pairInputs, manyRows(1)), 0);

    std::vector<SeenRequest> runs = server.runRequests();
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[0].header("Content-Encoding"), "gzip");
    EXPECT_EQ(runs[1].header("Content-Encoding"), "") << "a small body goes as it is";
    EXPECT_NE(runs[0].header("Accept-Encoding").find("gzip"), std::string::npos);
}

TEST_F(HttpConnectorTest, ServerThatCannotReadGzipGetsPlainBodies) {
    ScopedEnvironment compression("ZXSRV_COMPRESSION", "always");
    // Made anew so that it works under the variable set above; without it the bodies would be
    // plain from the start and there would be nothing to refuse.
    connector = makeConnector(ConnectorKind::plain, &waits);
    describe();
    openRun();
    server.refuseGzip();
    // The caller sees one success, but the block is sent twice: packed and refused, then plain
    // under the same id.
    ASSERT_EQ(zxtest::sendBlock(c(), pairInputs, manyRows(200)), 0) << zxtest::runErrorOf(c()).message;
    EXPECT_EQ(c()->runGetRowCount(c()), 200);
    ASSERT_EQ(zxtest::sendBlock(c(), pairInputs, manyRows(200)), 0);

    std::vector<SeenRequest> runs = server.runRequests();
    // Two requests for the first block and one for the second. Were the refusal forgotten, the
    // second block would go out packed first and make it four.
    ASSERT_EQ(runs.size(), 3u);
    EXPECT_EQ(runs[0].header("Content-Encoding"), "gzip");
    EXPECT_EQ(runs[1].header("Content-Encoding"), "");
    EXPECT_EQ(runs[1].header("Block-Id"), runs[0].header("Block-Id"));
    EXPECT_EQ(runs[2].header("Content-Encoding"), "") << "the server's refusal is remembered";
}

// ---- Operations out of order ----

TEST_F(HttpConnectorTest, OperationsOutOfOrderAreRefused) {
    int32_t major = 0, minor = 0, count = 0, type = 0, length = 0;
    const char* name = nullptr;
    // Nothing is open yet. The information and the run operations each name their own connection
    // in the message, so a caller can tell which open is missing.
    EXPECT_EQ(c()->infoGetServerVersion(c(), nullptr, nullptr, &major, &minor, nullptr), 25);
    EXPECT_EQ(zxtest::infoErrorOf(c()).message, "The information connection is not open");
    EXPECT_EQ(c()->infoGetColumnCounts(c(), "pairs", &count, &count), 25);
    EXPECT_EQ(c()->infoGetInputColumn(c(), 0, &name, &type, &length), 25);
    EXPECT_EQ(c()->runDefineInput(c(), 0, "A", 0, 20), 25);
    EXPECT_EQ(c()->runExecute(c()), 25);
    EXPECT_EQ(zxtest::runErrorOf(c()).message, "The run connection is not open");

    openRun();
    // From here the run connection is open, and the calls go through the steps of building a block
    // one at a time: inputs defined from index 0 upwards, then a row started, then its values set,
    // then the run. Each refusal is checked just before the step that would have allowed it.
    EXPECT_EQ(c()->runNewRow(c()), 25) << "no inputs defined";
    EXPECT_EQ(c()->runExecute(c()), 25);
    EXPECT_EQ(zxtest::runErrorOf(c()).message, "No block is built");
    EXPECT_EQ(c()->runDefineInput(c(), 1, "B", 2, 8), 25) << "fields are defined in order";
    ASSERT_EQ(c()->runDefineInput(c(), 0, "A", 0, 20), 0);
    EXPECT_EQ(c()->runSetValue(c(), 0, "a"), 25) << "no row started";
    ASSERT_EQ(c()->runNewRow(c()), 0);
    // The service has a field B at index 1, but the block has only field 0 defined so far, and the
    // block's own definitions are what counts.
    EXPECT_EQ(c()->runSetValue(c(), 1, "b"), 25) << "one field defined";
    EXPECT_EQ(zxtest::runErrorOf(c()).message, "No input field 1");
    // A count of two macros with no list to read them from is refused before anything is sent.
    EXPECT_EQ(c()->runExecuteWithMacros(c(), nullptr, 2), 25);
    // The two readers have no status to return, so without results they answer with zero rows and
    // a null pointer.
    EXPECT_EQ(c()->runGetRowCount(c()), 0);
    EXPECT_EQ(c()->runGetValue(c(), 0, 0), nullptr);
}

// ---- Addresses, TLS and authentication ----

TEST_F(HttpConnectorTest, PortArgumentReplacesTheUrlsPortAndAPathIsTheBase) {
    // Port 1 in the URL must give way to the server's port in the second argument; where the other
    // tests pass 0, the URL's own port stands. The base path ends in a slash, and the path the
    // server sees shows that it is joined without doubling it.
    std::string url = "http://127.0.0.1:1/base/";
    ASSERT_EQ(c()->infoOpen(c(), url.c_str(), server.port()), 0) << zxtest::infoErrorOf(c()).detail;
    int32_t major = 0, minor = 0;
    ASSERT_EQ(c()->infoGetServerVersion(c(), nullptr, nullptr, &major, &minor, nullptr), 0);
    EXPECT_EQ(server.requests().back().path, "/base/v1/version");
}

TEST_F(HttpConnectorTest, TlsIsSpokenWhenTheUrlOrTheConnectorSaysSo) {
    // This connector is made apart from the fixture's, which stays plain for the second half of
    // the test. Both end at the same plain HTTP server, so a failed handshake is the proof that
    // TLS was tried.
    ConnectorPointer tls = makeConnector(ConnectorKind::tls);
    // The TLS connector takes http:// as https://: a plain server fails the handshake.
    EXPECT_EQ(tls->infoOpen(tls.get(), server.url().c_str(), 0), connectorTlsFailed);
    EXPECT_EQ(zxtest::infoErrorOf(tls.get()).message, "TLS failed: the handshake failed");
    std::string https = "https://127.0.0.1:" + std::to_string(server.port());
    EXPECT_EQ(c()->infoOpen(c(), https.c_str(), 0), connectorTlsFailed) << "the plain connector follows the scheme";
    std::string other = "ftp://127.0.0.1:" + std::to_string(server.port());
    // The scheme is turned down before any connection is tried, and the detail names it. The same
    // connector is opened again after a failed open, which it must allow.
    EXPECT_EQ(c()->infoOpen(c(), other.c_str(), 0), connectorUnreachable);
    EXPECT_EQ(zxtest::infoErrorOf(c()).detail, "the URL's scheme \"ftp\" is neither http nor https");
}

TEST_F(HttpConnectorTest, IntegratedAuthenticationReplacesBasic) {
    const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
    // SPNEGO is a feature that libcurl may be built without. The test asks the library itself, so
    // that it expects success or connectorNoIntegratedAuth according to the build it runs on.
    bool available = (info->features & CURL_VERSION_SPNEGO) != 0;
    ASSERT_EQ(c()->useIntegratedAuth(c()), available ? 0 : connectorNoIntegratedAuth);
    // The refusal has been checked by now. Skipping ends the test here and shows in the report
    // that the rest was not tried.
    if (!available) GTEST_SKIP() << "libcurl has no SPNEGO here";
    ASSERT_EQ(c()->infoOpen(c(), server.url().c_str(), 0), 0);
    c()->infoSetCredentials(c(), "ann", "secret");
    int32_t major = 0, minor = 0;
    // This server sends no challenge, so the request goes through without an Authorization header.
    // A user and password were set, and would have been sent as Basic without integrated
    // authentication.
    ASSERT_EQ(c()->infoGetServerVersion(c(), nullptr, nullptr, &major, &minor, nullptr), 0);
    EXPECT_EQ(server.requests().back().header("Authorization"), "")
        << "Negotiate answers a challenge; the password is never sent as Basic";
}

// ---- The host's encoding ----

TEST(HttpConnectorHostEncoding, TextsTravelInUtf8AndComeBackInTheHostsEncoding) {
    // The host is declared first so that it outlives the connector, which is given its block. The
    // fixture is not used because its connector is made without a host.
    zxhost::Host latin1(zxhost::HostSettings{zxhost::HostEncoding::latin1});
    zxtest::ScriptedHttpServer server;
    zxconnectors::DeliveryPolicy policy;
    ConnectorPointer connector(
        zxconnectors::createConnector(zxconnectors::transportMakerFor(ConnectorKind::plain, ""), latin1.gcb(), policy));
    Connector* c = connector.get();
    ASSERT_EQ(c->runOpen(c, server.url().c_str(), 0, "pairs", 2), 0);
    // "José" in Latin-1 goes out in UTF-8.
    ASSERT_EQ(zxtest::sendBlock(c, pairInputs, {Row{"Jos\xE9", "1"}}), 0) << zxtest::runErrorOf(c).detail;
    zxprotocol::RunRequest sent;
    std::string reason;
    ASSERT_TRUE(zxprotocol::decodeJson(server.runRequests().at(0).body, sent, reason)) << reason;
    // The byte E9 is é in Latin-1 and becomes the two bytes C3 A9 in UTF-8. The row is looked at
    // as it travelled, since the round trip alone would also pass if nothing were converted.
    EXPECT_EQ(sent.rows.view(0, 0), "Jos\xC3\xA9");
    EXPECT_EQ(zxtest::resultsOf(c, 2), (Rows{{"Jos\xE9", "1"}})) << "and comes back in Latin-1";

    server.queueRunReplies({CannedReply{200, R"({"outputs":["X","Y"],"rows":[["\u4e2d","2"],["caf\u00e9","3"]]})"}});
    ASSERT_EQ(zxtest::sendBlock(c, pairInputs, {Row{"a", "1"}}), 0);
    EXPECT_EQ(zxtest::resultsOf(c, 2), (Rows{{"(null)", "2"}, {"caf\xE9", "3"}}))
        << "a value that Latin-1 cannot hold is null";
}

// ---- Servers that misbehave ----

TEST(HttpConnectorPeer, ServerDownIsUnreachable) {
    ConnectorPointer connector = makeConnector();
    // The port has no listener, so the connection is turned down at once and the test need not
    // wait for a time-out.
    std::string url = "http://127.0.0.1:" + std::to_string(zxtest::unusedPort());
    EXPECT_EQ(connector->infoOpen(connector.get(), url.c_str(), 0), connectorUnreachable);
    zxtest::ErrorSeen error = zxtest::infoErrorOf(connector.get());
    EXPECT_EQ(error.message, "The server cannot be reached");
    EXPECT_NE(error.detail.find("127.0.0.1"), std::string::npos) << error.detail;
}

TEST(HttpConnectorPeer, ServerThatNeverAnswersTimesOut) {
    // The peer takes the connection and then holds it without a word, so what runs out is the wait
    // for an answer, not the wait for a connection.
    zxtest::LoopbackPeer silent([](zxtest::PeerSocket& socket, int) { socket.waitUntilClosed(); });
    ConnectorPointer connector = makeConnector();
    // Set before the open, the time-out bounds the open itself, which then fails. The next test
    // sets it after the open and gets another outcome.
    connector->infoSetTimeout(connector.get(), 1);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(connector->infoOpen(connector.get(), silent.url().c_str(), 0), connectorTimedOut);
    EXPECT_TRUE(zxtest::endedByTheTimeOut(start, 1s));
    EXPECT_EQ(zxtest::infoErrorOf(connector.get()).message, "The server did not answer within the time-out");
}

// The module opens before it sets the time-out: an open has the default
// 10 s then, and must not spend them on a server that took the connection
// and keeps silent. The open succeeds, once connected, and the version read
// that follows ends by the time-out set, over HTTP and in a TLS handshake
// alike. 9 s is a hang guard against those 10 s.
TEST(HttpConnectorPeer, ASilentServerIsLeftToTheVersionReadByAnOpenBeforeTheTimeOut) {
    zxtest::LoopbackPeer silent([](zxtest::PeerSocket& socket, int) { socket.waitUntilClosed(); });
    // With http the request is sent and not answered; with https the handshake gets no reply, so
    // no request is sent at all. Each scheme has a new connector, so no time-out or connection is
    // carried over.
    for (const char* scheme : {"http", "https"}) {
        ConnectorPointer connector = makeConnector();
        auto start = std::chrono::steady_clock::now();
        ASSERT_EQ(connector->infoOpen(connector.get(), silent.url(scheme).c_str(), 0), 0)
            << scheme << ": " << zxtest::infoErrorOf(connector.get()).detail;
        connector->infoSetTimeout(connector.get(), 1);
        int32_t major = 0, minor = 0;
        EXPECT_EQ(connector->infoGetServerVersion(connector.get(), nullptr, nullptr, &major, &minor, nullptr),
                  connectorTimedOut)
            << scheme;
        EXPECT_LT(std::chrono::steady_clock::now() - start, 9s) << scheme;
        EXPECT_EQ(zxtest::infoErrorOf(connector.get()).message, "The server did not answer within the time-out")
            << scheme;
    }
}

// Until the procedure sets its time-out, the connector's is the host's
// default, ZXSRVTIMEOUT, where it holds a number of seconds (zxrun sets it
// from --timeout): what bounds an open, and the version read after an open
// that left a silent server to it, when nothing else is set. 9 s is a hang
// guard against the 10 s of the connector's own default.
TEST(HttpConnectorPeer, TheTimeOutBeforeOneIsSetIsTheHostsDefault) {
    zxtest::LoopbackPeer silent([](zxtest::PeerSocket& socket, int) { socket.waitUntilClosed(); });
    // Set before the connectors are made, and not overridden by infoSetTimeout() in this test, so
    // it is the one time-out in play.
    zxtest::ScopedVariable hostDefault{"ZXSRVTIMEOUT", "2"};
    for (const char* scheme : {"http", "https"}) {
        ConnectorPointer connector = makeConnector();
        auto start = std::chrono::steady_clock::now();
        int32_t opened = connector->infoOpen(connector.get(), silent.url(scheme).c_str(), 0);
        int32_t major = 0, minor = 0;
        // The time-out may strike in the open or, if the open leaves the silent server alone, in
        // the version read after it. The test takes the first failure and accepts either place, as
        // long as it is a time-out.
        int32_t status = opened != 0 ? opened
                                     : connector->infoGetServerVersion(connector.get(), nullptr, nullptr, &major,
                                                                       &minor, nullptr);
        EXPECT_EQ(status, connectorTimedOut) << scheme << ": " << zxtest::infoErrorOf(connector.get()).detail;
        EXPECT_LT(std::chrono::steady_clock::now() - start, 9s) << scheme;
    }
}

// A peer that does what the test says with each read (the version and the
// description, in the order they come) and each run request; past the
// script it answers them. The ways a reply can be cut short are those of a
// server that dies under a request, seen directly or through a proxy.
class RawRunPeer {
public:
    // Only the two kinds of answer let the connection go on to another request; the others end it,
    // so a request sent again arrives on a new connection.
    enum class Run {
        answer,
        answerCompressed,
        reset,            // a reset once the request is read
        ignore,           // no answer while the connection stays
        garbage,
        closeUnanswered,  // an orderly close once the request is read
        headersOnly,      // the reply's headers, then the close
        halfBody,         // half of the body its Content-Length announces
        halfChunked,      // a chunked body without its last chunk
        halfCompressed,   // half of a gzip body
    };

    // The scripts are counted over the peer's whole life, not for each connection. An entry covers
    // one request, and an empty script, the default for the reads, means that all of them are
    // answered.
    explicit RawRunPeer(std::vector<Run> runs, std::vector<Run> reads = {})
        : runs_(std::move(runs)), reads_(std::move(reads)),
          peer_([this](zxtest::PeerSocket& socket, int) { serve(socket); }) {}

    std::string url() const { return peer_.url(); }
    // The raw text of every run request, and of every read.
    std::vector<std::string> runRequests() {
        // The connections are served apart from the test's thread, so the list is copied under the
        // lock and the test reads its own copy.
        std::lock_guard lock(mutex_);
        return seenRuns_;
    }
    std::vector<std::string> readRequests() {
        std::lock_guard lock(mutex_);
        return seenReads_;
    }

private:
    void serve(zxtest::PeerSocket& socket) {
        // One round for each request on a connection, until the client closes it or the script
        // ends it. The request is recorded before the reply is tried, so a test sees it even where
        // no reply was sent.
        while (std::optional<std::string> request = socket.readHttpRequest()) {
            std::string reply;
            Run what = Run::answer;
            // This asks whether the text starts with "GET ": searching backwards from position 0
            // can match only there. The protocol's reads are GETs, and what is not one is taken as
            // a run request.
            if (request->rfind("GET ", 0) == 0) {
                bool description = request->find("/v1/services/") != std::string::npos;
                reply = description ? zxprotocol::encodeJson(zxtest::pairsService()) : R"({"major":9,"minor":1})";
                what = next(*request, seenReads_, reads_);
            } else {
                // The body starts after the blank line that ends the headers, four bytes past the
                // place found. It is decoded as it came, without unpacking, which suits the
                // one-row blocks sent to this peer, as they are too small to be compressed.
                std::size_t body = request->find("\r\n\r\n") + 4;
                zxprotocol::RunRequest run;
                std::string reason;
                zxprotocol::decodeJson(std::string_view(*request).substr(body), run, reason);
                reply = zxprotocol::encodeJson(zxtest::answerPairs(run));
                what = next(*request, seenRuns_, runs_);
            }
            if (!respond(socket, what, reply)) return;
        }
    }
    // Whether the connection goes on after the reply.
    static bool respond(zxtest::PeerSocket& socket, Run what, const std::string& reply) {
        // The cuts are made in a true answer to the request. A connector that took a part for the
        // whole would therefore be working with plausible data, not with noise.
        const std::string half = reply.substr(0, reply.size() / 2);
        switch (what) {
            case Run::answer: return socket.write(zxtest::httpReply(200, reply));
            case Run::answerCompressed:
                return socket.write(zxtest::httpReply(200, zxprotocol::gzipCompress(reply), "Content-Encoding: gzip\r\n"));
            case Run::reset: socket.reset(); return false;
            case Run::ignore: socket.waitUntilClosed(); return false;
            case Run::garbage: socket.write("NOT HTTP AT ALL\r\n\r\n"); return false;
            // Nothing is written; the false result ends serve(), and the connection is closed with
            // it.
            case Run::closeUnanswered: return false;
            case Run::headersOnly: {
                std::string whole = zxtest::httpReply(200, reply);
                // The body is the last part of the reply, so taking its size off the end leaves
                // just the headers, which still announce the full length.
                socket.write(whole.substr(0, whole.size() - reply.size()));
                return false;
            }
            case Run::halfBody: {
                std::string whole = zxtest::httpReply(200, reply);
                // The headers and half of the body: with 100 bytes of headers and a body of 40,
                // the reply has 140 bytes and 140 - 40 + 20 = 120 are sent.
                socket.write(whole.substr(0, whole.size() - reply.size() + half.size()));
                return false;
            }
            case Run::halfChunked: {
                std::ostringstream chunk;
                // Chunked encoding gives the size of a chunk in hexadecimal, so 26 bytes are
                // announced as 1a. The chunk itself is complete; what is left out is the chunk of
                // size 0 that ends a body, the only sign that more was to come.
                chunk << std::hex << half.size();
                socket.write("HTTP/1.1 200 Scripted\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n" +
                             chunk.str() + "\r\n" + half + "\r\n");
                return false;
            }
            case Run::halfCompressed: {
                std::string packed = zxprotocol::gzipCompress(reply);
                std::string whole = zxtest::httpReply(200, packed, "Content-Encoding: gzip\r\n");
                // The length announced is that of the packed body, and the last half of it is
                // dropped, with it the trailer of the gzip data.
                socket.write(whole.substr(0, whole.size() - packed.size() / 2));
                return false;
            }
        }
        // Each of the kinds returns inside the switch; this line gives the function a result on
        // the path after it.
        return false;
    }
    // Records the request and picks its step under one lock, so two connections cannot take the
    // same step. The request is counted first, hence the index of size less one: with a script of
    // one entry, the first request gets entry 0, and the second, now 2 against 1, is answered.
    Run next(const std::string& request, std::vector<std::string>& seen, const std::vector<Run>& script) {
        std::lock_guard lock(mutex_);
        seen.push_back(request);
        return seen.size() <= script.size() ? script[seen.size() - 1] : Run::answer;
    }

    // Guards the two lists of requests seen. The scripts are set in the constructor and only read
    // afterwards.
    std::mutex mutex_;
    std::vector<std::string> seenRuns_;
    std::vector<std::string> seenReads_;
    std::vector<Run> runs_;
    std::vector<Run> reads_;
    // Declared last, and so constructed last and destroyed first: its handler uses the members
    // above and may be called as soon as the peer exists.
    zxtest::LoopbackPeer peer_;
};

std::string headerOf(const std::string& request, const std::string& name) {
    // Works on the raw text of a request and matches the name as written, capitals included. From
    // "Block-Id: 7f" it skips the 8 characters of the name and the 2 after it and returns "7f" up
    // to the end of the line; a header that is not there gives an empty text.
    std::size_t at = request.find(name + ": ");
    if (at == std::string::npos) return "";
    at += name.size() + 2;
    return request.substr(at, request.find("\r\n", at) - at);
}

class HttpConnectorRawPeer : public ::testing::Test {
protected:
    // The time-out is set before the open so that it bounds the open too. The service is not
    // described beforehand, so the connector also sends reads to the peer, which answers them
    // unless told otherwise. A failed open is returned in place of the block's status, and the two
    // cannot be told apart by the caller.
    int32_t runOneRow(const RawRunPeer& peer, int timeout = 5) {
        connector->runSetTimeout(connector.get(), timeout);
        int32_t opened = connector->runOpen(connector.get(), peer.url().c_str(), 0, "pairs", 2);
        if (opened != 0) return opened;
        return zxtest::sendBlock(connector.get(), pairInputs, {Row{"a", "1"}});
    }
    ConnectorPointer connector = makeConnector();
};

TEST_F(HttpConnectorRawPeer, CompressedRepliesAreRead) {
    ScopedEnvironment compression("ZXSRV_COMPRESSION", "always");
    // Replaces the fixture's connector, which was made before compression was turned on; this one
    // tells the peer that it accepts gzip.
    connector = makeConnector();
    RawRunPeer peer({RawRunPeer::Run::answerCompressed});
    ASSERT_EQ(runOneRow(peer), 0) << zxtest::runErrorOf(connector.get()).detail;
    EXPECT_EQ(zxtest::resultsOf(connector.get(), 2), (Rows{{"a", "1"}}));
    EXPECT_EQ(headerOf(peer.runRequests().at(0), "Accept-Encoding"), "gzip");
}

TEST_F(HttpConnectorRawPeer, ConnectionResetUnderABlockIsSentAgain) {
    RawRunPeer peer({RawRunPeer::Run::reset});
    ASSERT_EQ(runOneRow(peer), 0) << zxtest::runErrorOf(connector.get()).detail;
    EXPECT_EQ(zxtest::resultsOf(connector.get(), 2), (Rows{{"a", "1"}}));
    std::vector<std::string> runs = peer.runRequests();
    // The script has one entry, so the first request meets the reset and the second is answered.
    // The equal ids show that it is the same block sent again, not a new one.
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(headerOf(runs[0], "Block-Id"), headerOf(runs[1], "Block-Id"));
}

// A server that dies under a block, after reading it, seen directly or
// through a proxy: the block is sent again with its id, and its rows come
// back once. Safe, as a service's answer depends on the block alone.
struct CutShortCase {
    const char* name;
    RawRunPeer::Run run;
    // Whether the connector is made with compression on, which the case of the cut gzip body needs
    // in order to ask for such a reply.
    bool compressed;
};

class HttpReplyCutShort : public HttpConnectorRawPeer, public ::testing::WithParamInterface<CutShortCase> {};

TEST_P(HttpReplyCutShort, UnderABlockSendsItAgain) {
    // The variable is set either way, to "always" or "never", so that the other cases do not
    // depend on the environment or on the rule for loopback.
    ScopedEnvironment compression("ZXSRV_COMPRESSION", GetParam().compressed ? "always" : "never");
    connector = makeConnector();
    RawRunPeer peer({GetParam().run});
    ASSERT_EQ(runOneRow(peer), 0) << zxtest::runErrorOf(connector.get()).detail;
    // The one row must come from the second reply alone: nothing of the reply that was cut short
    // may be kept beside it.
    EXPECT_EQ(zxtest::resultsOf(connector.get(), 2), (Rows{{"a", "1"}}));
    std::vector<std::string> runs = peer.runRequests();
    ASSERT_EQ(runs.size(), 2u);
    // Checked on its own, because two missing headers would also compare as equal on the next
    // line.
    EXPECT_NE(headerOf(runs[0], "Block-Id"), "");
    EXPECT_EQ(headerOf(runs[0], "Block-Id"), headerOf(runs[1], "Block-Id"));
}

// The cases go from no reply at all to a reply that is nearly whole. The later ones are the harder
// to notice, as a status of 200 has already arrived when the connection ends.
INSTANTIATE_TEST_SUITE_P(
    Peer, HttpReplyCutShort,
    ::testing::Values(CutShortCase{"ResetAfterTheRequest", RawRunPeer::Run::reset, false},
                      CutShortCase{"ClosedUnanswered", RawRunPeer::Run::closeUnanswered, false},
                      CutShortCase{"HeadersOnly", RawRunPeer::Run::headersOnly, false},
                      CutShortCase{"HalfTheBody", RawRunPeer::Run::halfBody, false},
                      CutShortCase{"HalfAChunkedBody", RawRunPeer::Run::halfChunked, false},
                      CutShortCase{"HalfAGzipBody", RawRunPeer::Run::halfCompressed, true}),
    [](const auto& info) { return std::string(info.param.name); });

// The same under the reads of the information connection: the open's check
// (the first GET) and the description (the second, as the open's check
// gave the version) are made again, and the connection opens.
struct ReadCutCase {
    const char* name;
    // What the peer does with the GETs in turn; those past the end of the list are answered.
    std::vector<RawRunPeer::Run> reads;
};

class HttpReadCutShort : public HttpConnectorRawPeer, public ::testing::WithParamInterface<ReadCutCase> {};

TEST_P(HttpReadCutShort, IsMadeAgain) {
    // No run requests are made here, so their script is empty and the one under test is that of
    // the reads.
    RawRunPeer peer({}, GetParam().reads);
    ASSERT_EQ(connector->infoOpen(connector.get(), peer.url().c_str(), 0), 0)
        << zxtest::infoErrorOf(connector.get()).detail;
    connector->infoSetTimeout(connector.get(), 5);
    int32_t major = 0, minor = 0;
    // No credentials were set after the open, so the version already read by the open's check is
    // handed out without another GET. The first test of this suite does set them, and there the
    // version is asked for again.
    ASSERT_EQ(connector->infoGetServerVersion(connector.get(), nullptr, nullptr, &major, &minor, nullptr), 0)
        << zxtest::infoErrorOf(connector.get()).detail;
    EXPECT_EQ(major, 9);
    int32_t inputs = -1, outputs = -1;
    ASSERT_EQ(connector->infoGetColumnCounts(connector.get(), "pairs", &inputs, &outputs), 0)
        << zxtest::infoErrorOf(connector.get()).detail;
    EXPECT_EQ(inputs, 2);
    std::vector<std::string> reads = peer.readRequests();
    // If the open's check is cut, the reads are version, version, description; if the description
    // is, they are version, description, description. Both make three and end with the
    // description.
    ASSERT_EQ(reads.size(), 3u) << "the open's check and the description, and the one cut short once more";
    EXPECT_EQ(reads.back().find("GET /v1/services/pairs "), 0u) << reads.back();
}

// The first two cases cut the first GET short, the open's check. The other two let it pass with an
// answer and cut the second, the description.
INSTANTIATE_TEST_SUITE_P(
    Peer, HttpReadCutShort,
    ::testing::Values(ReadCutCase{"OpensCheckReset", {RawRunPeer::Run::reset}},
                      ReadCutCase{"OpensCheckClosedUnanswered", {RawRunPeer::Run::closeUnanswered}},
                      ReadCutCase{"DescriptionReset", {RawRunPeer::Run::answer, RawRunPeer::Run::reset}},
                      ReadCutCase{"DescriptionCutInHalf", {RawRunPeer::Run::answer, RawRunPeer::Run::halfBody}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(HttpConnectorRawPeer, RunThatIsNeverAnsweredTimesOutAndIsNotSentAgain) {
    // The reads are answered and only the block is left without a reply, so the time-out of 1
    // second passed below runs out under the block and not in the open.
    RawRunPeer peer({RawRunPeer::Run::ignore});
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(runOneRow(peer, 1), connectorTimedOut);
    EXPECT_TRUE(zxtest::endedByTheTimeOut(start, 1s));
    // A time-out is treated unlike a lost connection: had the block been sent again, the peer
    // would have answered it and the status would be success.
    EXPECT_EQ(peer.runRequests().size(), 1u);
}

TEST_F(HttpConnectorRawPeer, ReplyThatIsNotHttpCannotBeUnderstood) {
    RawRunPeer peer({RawRunPeer::Run::garbage});
    // The peer would answer a second request, so this status also shows that a reply which is not
    // HTTP does not lead to a resend, unlike one that is cut short.
    EXPECT_EQ(runOneRow(peer), connectorBadReply) << zxtest::runErrorOf(connector.get()).detail;
    EXPECT_EQ(zxtest::runErrorOf(connector.get()).message, "The server's reply cannot be understood");
}

}  // namespace
