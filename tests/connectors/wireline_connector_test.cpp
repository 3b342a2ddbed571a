// The wireline connector through its record of operations, against a
// wireline server in the test: sessions with and without SCRAM, error
// replies, broken and silent connections, malformed frames.
#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <string>
#include <vector>

#include "connectors/service_connector.h"
#include "tests/connectors/connector_driver.h"
#include "tests/connectors/loopback_peer.h"
#include "tests/support/scoped_environment.h"
#include "tests/connectors/test_service.h"
#include "tests/connectors/wireline_peer.h"

namespace {

using namespace std::chrono_literals;
using zxtest::ConnectorPointer;
using zxtest::Row;
using zxtest::Rows;
using zxtest::RunAnswer;

// The input columns every block here is sent with. They come from the description the peer itself
// serves, so what the peer decodes can be compared with them whole.
const std::vector<zxprotocol::Field> pairInputs = zxtest::pairsService().inputs;

// The first back-off is cut to 20 ms so that tests in which the server refuses a block with a
// transient status spend little time between attempts. The rest of the policy keeps its defaults.
ConnectorPointer makeWirelineConnector() {
    zxconnectors::DeliveryPolicy policy;
    policy.firstBackOff = 20ms;
    return ConnectorPointer(zxconnectors::createConnector(
        zxconnectors::transportMakerFor(zxconnectors::ConnectorKind::wireline, ""), nullptr, policy));
}

class WirelineConnectorTest : public ::testing::Test {
protected:
    // Derived fixtures choose the kind of server here, because the peer is a member and is running
    // with its options before a test body starts.
    explicit WirelineConnectorTest(zxtest::WirelinePeerOptions options = {}) : peer(std::move(options)) {}

    Connector* c() { return connector.get(); }

    // Fills version only when the call succeeds, so after a failure it still holds what an earlier
    // call read. The outputs no test looks at are passed as null.
    int32_t readVersion() {
        int32_t major = 0, minor = 0;
        int32_t status = c()->infoGetServerVersion(c(), nullptr, nullptr, &major, &minor, nullptr);
        if (status == 0) version = {major, minor};
        return status;
    }

    // The information connection as the module opens it.
    int32_t openInfo(const char* user = nullptr, const char* password = nullptr) {
        // The credentials are set after the opening, and only the opening's status is returned. A
        // wrong password therefore does not show here but at the first request, such as
        // readVersion.
        int32_t status = c()->infoOpen(c(), peer.url().c_str(), 0);
        c()->infoSetTimeout(c(), 5);
        c()->infoSetCredentials(c(), user, password);
        return status;
    }

    // Returns void because ASSERT_EQ leaves the function with a plain return. A failed opening
    // ends this helper only, and the calling test goes on to its next line.
    void openRun(int timeout = 5) {
        ASSERT_EQ(c()->runOpen(c(), peer.url().c_str(), 0, "pairs", 2), 0) << zxtest::runErrorOf(c()).detail;
        c()->runSetTimeout(c(), timeout);
    }

    // One request per block, whatever the machine's cores: these tests are of the protocol on one connection.
    zxtest::ScopedVariable oneConnection{"ZXSRV_CONNECTIONS", "1"};
    // The order of these members matters: the environment variable is set before the peer and the
    // connector are made, and in destruction the connector goes first, while its server still
    // runs.
    zxtest::WirelinePeer peer;
    ConnectorPointer connector = makeWirelineConnector();
    zxprotocol::ServerVersion version;
};

// Closes the information side before opening the run side, so the single connection counted at the
// end shows that closing one side leaves the connection for the other to use.
TEST_F(WirelineConnectorTest, ServesInformationAndBlocksOnOneConnection) {
    ASSERT_EQ(openInfo(), 0);
    ASSERT_EQ(readVersion(), 0);
    EXPECT_EQ(version, (zxprotocol::ServerVersion{9, 1}));
    int32_t inputs = 0, outputs = 0;
    ASSERT_EQ(c()->infoGetColumnCounts(c(), "pairs", &inputs, &outputs), 0);
    EXPECT_EQ(inputs, 2);
    EXPECT_EQ(outputs, 2);
    const char* name = nullptr;
    int32_t type = -1, length = -1;
    // Columns count from 0, so 1 is the second output of the description, Y.
    ASSERT_EQ(c()->infoGetOutputColumn(c(), 1, &name, &type, &length), 0);
    EXPECT_EQ(zxtest::shown(name), "Y");
    EXPECT_EQ(type, zxprotocol::typeInteger);
    c()->infoClose(c());

    openRun();
    ASSERT_EQ(zxtest::sendBlock(c(), pairInputs, {Row{"ann", "1"}, Row{"bo", nullptr}}), 0);
    // The peer's reply names its outputs Y, X and carries the first row as ("1", "ann"). Reading
    // ("ann", "1") here shows that columns are matched by name and not by position.
    EXPECT_EQ(zxtest::resultsOf(c(), 2), (Rows{{"ann", "1"}, {"bo", ""}})) << "no value comes back as the empty text";
    ASSERT_EQ(zxtest::sendBlock(c(), pairInputs, {Row{"cy", "3"}}, {{"CASE", "upper"}}), 0);
    EXPECT_EQ(zxtest::resultsOf(c(), 2), (Rows{{"cy", "3"}}));
    c()->runClose(c());

    EXPECT_EQ(peer.connections(), 1) << "one connection from the information connection to the last block";
    std::vector<zxprotocol::RunRequest> runs = peer.runs();
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[0].inputs, pairInputs);
    // Row 1, column 1 is the second row's B, the one sent as a null pointer.
    EXPECT_FALSE(runs[0].rows.present(1, 1)) << "a null text travels as no value";
    EXPECT_EQ(runs[1].macros, (std::vector<zxprotocol::Macro>{{"CASE", "upper"}}));
    std::vector<std::string> ids = peer.blockIds();
    // Each new block has an id of its own; only a resend of the same block repeats one.
    EXPECT_NE(ids[0], ids[1]);
}

TEST_F(WirelineConnectorTest, ErrorRepliesAreTheirStatusWithTheTexts) {
    ASSERT_EQ(openInfo(), 0);
    int32_t inputs = 0, outputs = 0;
    // The peer answers a describe request for a name other than "pairs" with a 404, and the
    // connector hands that number through as its status.
    EXPECT_EQ(c()->infoGetColumnCounts(c(), "nosuch", &inputs, &outputs), 404);
    zxtest::ErrorSeen error = zxtest::infoErrorOf(c());
    EXPECT_EQ(error.message, "Unknown service");
    EXPECT_EQ(error.detail, "no service is called nosuch");

    openRun();
    peer.queueRunAnswers({RunAnswer{RunAnswer::error, 422}});
    // A 422 is final. Had the block been sent again, the script would have been empty, the peer
    // would have answered with results and the status would be 0.
    EXPECT_EQ(zxtest::sendBlock(c(), pairInputs, {Row{"a", "1"}}), 422);
    EXPECT_EQ(zxtest::runErrorOf(c()).message, "Scripted refusal");
    // Two scripted refusals, then the peer falls back to results, so this block is sent three
    // times.
    peer.queueRunAnswers({RunAnswer{RunAnswer::error, 503}, RunAnswer{RunAnswer::error, 502}});
    EXPECT_EQ(zxtest::sendBlock(c(), pairInputs, {Row{"b", "2"}}), 0) << "transient refusals are sent again";
    std::vector<std::string> ids = peer.blockIds();
    ASSERT_EQ(ids.size(), 4u);
    // Of the four ids the first belongs to the block refused with 422. The other three are one
    // block's attempts, so as a set they come down to a single id.
    EXPECT_EQ(std::set<std::string>(ids.begin() + 1, ids.end()).size(), 1u);
    EXPECT_EQ(peer.connections(), 1) << "refusals keep the connection";
}

// Tells the two outcomes of a broken connection apart: one break is hidden from the caller by a
// resend, while a second break under the resend is reported.
TEST_F(WirelineConnectorTest, BrokenConnectionIsSentOnceMoreOnANewOne) {
    ASSERT_EQ(openInfo(), 0);
    openRun();
    peer.queueRunAnswers({RunAnswer{RunAnswer::close}});
    ASSERT_EQ(zxtest::sendBlock(c(), pairInputs, {Row{"a", "1"}}), 0) << zxtest::runErrorOf(c()).detail;
    EXPECT_EQ(zxtest::resultsOf(c(), 2), (Rows{{"a", "1"}}));
    EXPECT_EQ(peer.connections(), 2);

    // Both closes are used up by this block, the first by its original sending and the second by
    // its resend, so no attempt of it is answered.
    peer.queueRunAnswers({RunAnswer{RunAnswer::close}, RunAnswer{RunAnswer::close}});
    EXPECT_EQ(zxtest::sendBlock(c(), pairInputs, {Row{"b", "2"}}), connectorUnreachable);
    EXPECT_EQ(zxtest::runErrorOf(c()).message, "The connection to the server broke");
    std::vector<std::string> ids = peer.blockIds();
    ASSERT_EQ(ids.size(), 4u) << "one resend at most";
    // Ids 0 and 1 are the first block and its resend, ids 2 and 3 the second block and its resend.
    // The repeated id marks both requests as the same block.
    EXPECT_EQ(ids[0], ids[1]);
    EXPECT_EQ(ids[2], ids[3]);
}

// A server that dies under a block after reading it, whichever way its
// connection ends: the block goes once more, with its id, on a new
// connection, and its rows come back once.
class WirelineReplyCutShort : public WirelineConnectorTest, public ::testing::WithParamInterface<RunAnswer::Kind> {};

// The failure is scripted once, so the resend finds the script empty and gets the results. Two ids
// with one result row show that the block was received twice but its rows were delivered once.
TEST_P(WirelineReplyCutShort, UnderABlockSendsItOnceMore) {
    ASSERT_EQ(openInfo(), 0);
    openRun();
    peer.queueRunAnswers({RunAnswer{GetParam()}});
    ASSERT_EQ(zxtest::sendBlock(c(), pairInputs, {Row{"a", "1"}}), 0) << zxtest::runErrorOf(c()).detail;
    EXPECT_EQ(zxtest::resultsOf(c(), 2), (Rows{{"a", "1"}}));
    std::vector<std::string> ids = peer.blockIds();
    ASSERT_EQ(ids.size(), 2u);
    EXPECT_EQ(ids[0], ids[1]);
    EXPECT_EQ(peer.connections(), 2);
}

// These are the endings that count as a broken connection. Silence and a malformed frame have
// tests of their own, because they are not followed by a resend.
INSTANTIATE_TEST_SUITE_P(Peer, WirelineReplyCutShort,
                         ::testing::Values(RunAnswer::close, RunAnswer::reset, RunAnswer::halfReply),
                         [](const auto& info) {
                             switch (info.param) {
                                 case RunAnswer::close: return std::string("ClosedUnanswered");
                                 case RunAnswer::reset: return std::string("ResetAfterTheRequest");
                                 // Stands for halfReply, the one remaining value listed above. A
                                 // kind added to the list needs a case here, since gtest requires
                                 // the names within a suite to be unique.
                                 default: return std::string("HalfTheReplyFrame");
                             }
                         });

// A server that dies under a read, as one behind a proxy in mode tcp: the
// version and then the description are asked again on a new connection.
TEST_F(WirelineConnectorTest, ReadsBrokenUnderThemAreMadeAgainOnANewConnection) {
    // The peer counts version and describe requests together over all connections. Read 1
    // (version) is closed, read 2 repeats it on connection 2, read 3 (describe) is closed, and
    // read 4 repeats it on connection 3.
    peer.closeReads({1, 3});
    ASSERT_EQ(openInfo(), 0);
    ASSERT_EQ(readVersion(), 0) << zxtest::infoErrorOf(c()).detail;
    EXPECT_EQ(version.major, 9);
    int32_t inputs = -1, outputs = -1;
    ASSERT_EQ(c()->infoGetColumnCounts(c(), "pairs", &inputs, &outputs), 0) << zxtest::infoErrorOf(c()).detail;
    EXPECT_EQ(inputs, 2);
    EXPECT_EQ(peer.connections(), 3) << "a new connection after each close";
}

// The run time-out is cut to 1 second here, while the information side keeps its 5, so the elapsed
// time also shows which of the two limits a block obeys.
TEST_F(WirelineConnectorTest, SilentServerTimesOutWithoutAResend) {
    ASSERT_EQ(openInfo(), 0);
    openRun(1);
    peer.queueRunAnswers({RunAnswer{RunAnswer::silence}});
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(zxtest::sendBlock(c(), pairInputs, {Row{"a", "1"}}), connectorTimedOut);
    EXPECT_TRUE(zxtest::endedByTheTimeOut(start, 1s));
    // A time-out is final, unlike a broken connection: the peer has seen the block once.
    EXPECT_EQ(peer.blockIds().size(), 1u);
}

// The peer sends a frame whose version byte is 7 and then closes. The bad reply is reported
// without a resend, which would have found the script empty and succeeded; the next block then
// goes out on connection 2.
TEST_F(WirelineConnectorTest, MalformedFrameCannotBeUnderstoodAndTheNextRequestReconnects) {
    ASSERT_EQ(openInfo(), 0);
    openRun();
    peer.queueRunAnswers({RunAnswer{RunAnswer::garbage}});
    EXPECT_EQ(zxtest::sendBlock(c(), pairInputs, {Row{"a", "1"}}), connectorBadReply);
    EXPECT_EQ(zxtest::runErrorOf(c()).detail, "frame version 7 is not 1");
    EXPECT_EQ(zxtest::sendBlock(c(), pairInputs, {Row{"b", "2"}}), 0);
    EXPECT_EQ(peer.connections(), 2);
}

// Needs no opened connection: the refusal comes from the call itself, and its text is read from
// the run side's error.
TEST_F(WirelineConnectorTest, IntegratedAuthenticationIsNotAvailable) {
    EXPECT_EQ(c()->useIntegratedAuth(c()), connectorNoIntegratedAuth);
    EXPECT_EQ(zxtest::runErrorOf(c()).message, "Integrated authentication is not available");
}

// Opening makes the connection, so an absent server is reported by infoOpen and not by the first
// request. The address is given without a scheme, a form the connector also takes.
TEST(WirelineConnectorPeer, ServerDownIsUnreachable) {
    ConnectorPointer connector = makeWirelineConnector();
    std::string url = "127.0.0.1:" + std::to_string(zxtest::unusedPort());
    EXPECT_EQ(connector->infoOpen(connector.get(), url.c_str(), 0), connectorUnreachable);
    EXPECT_NE(zxtest::infoErrorOf(connector.get()).detail.find("Connection refused"), std::string::npos);
}

// The URL names port 1, while the peer listens on the port passed as the argument. The fixture
// passes 0 instead, which leaves the URL's port in force. Reading the version proves that the peer
// was reached.
TEST(WirelineConnectorPeer, PortArgumentReplacesTheUrlsPort) {
    zxtest::WirelinePeer peer;
    ConnectorPointer connector = makeWirelineConnector();
    ASSERT_EQ(connector->infoOpen(connector.get(), "http://127.0.0.1:1", peer.port()), 0);
    int32_t major = 0, minor = 0;
    EXPECT_EQ(connector->infoGetServerVersion(connector.get(), nullptr, nullptr, &major, &minor, nullptr), 0);
}

// Without credentials the first request travels with the hello: this peer
// sends its welcome only once a frame after the hello has come, which a
// connector waiting for the welcome first would never send (its time-out
// would end the wait, and the version would fail).
class WirelineHelloTest : public WirelineConnectorTest {
protected:
    WirelineHelloTest() : WirelineConnectorTest(zxtest::WirelinePeerOptions{"", "", false, true}) {}
};

// The second request checks the order of replies: the welcome and the version reply must both have
// been taken off the connection, or the describe call would read the wrong frame.
TEST_F(WirelineHelloTest, TheFirstRequestGoesWithTheHelloWithoutWaitingForTheWelcome) {
    ASSERT_EQ(openInfo(), 0);
    ASSERT_EQ(readVersion(), 0) << zxtest::infoErrorOf(c()).detail;
    EXPECT_EQ(version, (zxprotocol::ServerVersion{9, 1}));
    int32_t inputs = 0, outputs = 0;
    ASSERT_EQ(c()->infoGetColumnCounts(c(), "pairs", &inputs, &outputs), 0) << "the session stays in step";
    EXPECT_EQ(inputs, 2);
    openRun();
    ASSERT_EQ(zxtest::sendBlock(c(), pairInputs, {Row{"ann", "1"}}), 0);
    EXPECT_EQ(zxtest::resultsOf(c(), 2), (Rows{{"ann", "1"}}));
    // The peer reads exactly one frame before its welcome, so the list holds the version request
    // alone; the later requests came after it.
    EXPECT_EQ(peer.framesBeforeWelcome(), (std::vector<zxprotocol::FrameType>{zxprotocol::FrameType::versionRequest}));
    EXPECT_EQ(peer.connections(), 1);
}

// ---- With users: SCRAM ----

class WirelineScramTest : public WirelineConnectorTest {
protected:
    WirelineScramTest() : WirelineConnectorTest(zxtest::WirelinePeerOptions{"ann", "s3cret-Pass", false}) {}
};

// Gives the run side the same credentials as the information side, which must not cost a second
// SCRAM exchange. The search covers the header and payload of the frames the peer read, so the
// password would be found if it had travelled in plain text.
TEST_F(WirelineScramTest, RightPasswordOpensASessionWithoutSendingIt) {
    ASSERT_EQ(openInfo("ann", "s3cret-Pass"), 0);
    ASSERT_EQ(readVersion(), 0) << zxtest::infoErrorOf(c()).detail;
    openRun();
    c()->runSetCredentials(c(), "ann", "s3cret-Pass");
    ASSERT_EQ(zxtest::sendBlock(c(), pairInputs, {Row{"a", "1"}}), 0);
    EXPECT_EQ(peer.connections(), 1) << "the same credentials keep the session";
    EXPECT_EQ(peer.received().find("s3cret-Pass"), std::string::npos);
}

TEST_F(WirelineScramTest, WrongPasswordIsRefusedAtTheFirstRequest) {
    ASSERT_EQ(openInfo("ann", "wrong"), 0) << "opening only connects";
    // The peer refuses with a 401 frame during the exchange. The caller sees connectorRefused
    // instead of that number, together with the peer's own detail text.
    EXPECT_EQ(readVersion(), connectorRefused);
    EXPECT_EQ(zxtest::infoErrorOf(c()).detail, "the user name or password is wrong");
}

// As with a wrong password, opening succeeds and the refusal shows at the first request.
TEST_F(WirelineScramTest, NoCredentialsAreRefused) {
    ASSERT_EQ(openInfo(), 0);
    EXPECT_EQ(readVersion(), connectorRefused);
}

// The peer ends a session it has refused, so the corrected credentials need a fresh exchange on
// connection 2.
TEST_F(WirelineScramTest, OtherCredentialsStartANewSession) {
    ASSERT_EQ(openInfo("ann", "wrong"), 0);
    EXPECT_EQ(readVersion(), connectorRefused);
    c()->infoSetCredentials(c(), "ann", "s3cret-Pass");
    EXPECT_EQ(readVersion(), 0);
    EXPECT_EQ(peer.connections(), 2);
}

class WirelineForgedSignatureTest : public WirelineConnectorTest {
protected:
    // The password the test uses is the right one, so the client's proof is accepted and the
    // server's signature is the only thing wrong.
    WirelineForgedSignatureTest() : WirelineConnectorTest(zxtest::WirelinePeerOptions{"ann", "pw", true}) {}
};

// SCRAM proves both sides: after accepting the client's proof the server must sign the exchange
// with what it derived from the password. The welcome arrives here with a made-up signature, and
// the connector must give up the session before sending its request.
TEST_F(WirelineForgedSignatureTest, ServerThatCannotProveItKnowsTheVerifierIsNotTrusted) {
    ASSERT_EQ(openInfo("ann", "pw"), 0);
    EXPECT_EQ(readVersion(), connectorRefused);
    EXPECT_EQ(zxtest::infoErrorOf(c()).message, "The server did not prove that it knows the password");
    EXPECT_EQ(zxtest::infoErrorOf(c()).detail,
              "the SCRAM exchange failed on the server's side: its SCRAM signature does not verify; "
              "no request is sent to it");
}

}  // namespace
